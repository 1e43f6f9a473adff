#include "convert/options.h"

#include <cstring>
#include <optional>

#include "util/number.h"
#include "util/report.h"

namespace rivtex::convert {

namespace {

constexpr texel_format kFormats[] = {
    {"rgba16", texel_kind::rgba, 16}, {"rgba32", texel_kind::rgba, 32},
    {"ia16", texel_kind::ia, 16},     {"ia8", texel_kind::ia, 8},
    {"ia4", texel_kind::ia, 4},       {"ia1", texel_kind::ia, 1},
    {"i8", texel_kind::i, 8},         {"i4", texel_kind::i, 4},
    {"ci8", texel_kind::ci, 8},       {"ci4", texel_kind::ci, 4},
};

// Options that take a value, and which command each belongs to.
constexpr char kValueOptions[] = "fWHopP";
constexpr char kToPngOnly[] = "WHoi";
constexpr char kToRawOnly[] = "x";

bool has(const char *set, char option) {
    return std::strchr(set, option) != nullptr;
}

bool read_value(char option, const char *text, convert_options *options) {
    if (option == 'f') {
        options->format = find_format(text);
        if (!options->format) {
            report_error(
                "Unknown format \"%s\": one of rgba16 rgba32 ia16 ia8 ia4 ia1 i8 i4 ci8 ci4\n",
                text);
            return false;
        }
        return true;
    }
    if (option == 'p') {
        options->palette_file = text;
        options->palette_given = true;
        return true;
    }
    const std::optional<uint32_t> number = parse_number(text);
    if (!number) {
        report_error("Option -%c needs a number from 0 to 0xFFFFFFFF: \"%s\"\n", option, text);
        return false;
    }
    (option == 'W'   ? options->width
     : option == 'H' ? options->height
     : option == 'o' ? options->offset
                     : options->palette_offset) = *number;
    return true;
}

// What the options given make of each other and of the command.
bool options_agree(const std::string &given, convert_options *options) {
    const bool to_png = options->mode == direction::to_png;
    for (char option : given) {
        if (to_png ? has(kToRawOnly, option) : has(kToPngOnly, option)) {
            report_error("Option -%c is not an option of %s\n", option,
                         to_png ? "to-png" : "to-raw");
            return false;
        }
    }
    if (!options->format) {
        report_error("No format given: -f FORMAT\n");
        return false;
    }
    if (to_png && (!has(given.c_str(), 'W') || !has(given.c_str(), 'H'))) {
        report_error("to-png needs the size: -W WIDTH -H HEIGHT\n");
        return false;
    }
    const bool ci = options->format->kind == texel_kind::ci;
    if (options->indexed && !ci) {
        report_error("-i writes indexed PNG files, for ci8 and ci4 only, not %s\n",
                     options->format->name);
        return false;
    }
    if (!ci && (has(given.c_str(), 'p') || has(given.c_str(), 'P'))) {
        report_error("-p and -P give a palette, for ci8 and ci4 only, not %s\n",
                     options->format->name);
        return false;
    }
    if (!to_png && has(given.c_str(), 'P') && !options->palette_given) {
        report_error("to-raw reads a palette only from a file named with -p\n");
        return false;
    }
    if (to_png && !options->palette_given)
        options->palette_file = options->in;
    return true;
}

}  // namespace

const texel_format *find_format(const char *name) {
    for (const texel_format &format : kFormats) {
        if (std::strcmp(format.name, name) == 0)
            return &format;
    }
    return nullptr;
}

void print_convert_usage(std::FILE *stream) {
    std::fputs(
        "Usage: rivtex-convert to-png -f FORMAT -W WIDTH -H HEIGHT [-o OFFSET] [-m] "
        "[-p PALETTE_FILE] [-P PALETTE_OFFSET] [-i] IN OUT.png\n"
        "       rivtex-convert to-raw -f FORMAT [-m] [-p PALETTE_FILE] [-P PALETTE_OFFSET] "
        "[-x] IN.png OUT\n"
        "\n"
        "rivtex-convert v0.1: converts textures between raw texels and PNG files\n"
        "\n"
        "Commands:\n"
        " to-png             texels of IN to the PNG file OUT.png\n"
        " to-raw             the PNG file IN.png to the texels of OUT, the whole file\n"
        "\n"
        "Options:\n"
        " -f FORMAT          rgba16 rgba32 ia16 ia8 ia4 ia1 i8 i4 ci8 ci4\n"
        " -W WIDTH           texture width in texels (to-png)\n"
        " -H HEIGHT          texture height in texels (to-png)\n"
        " -o OFFSET          offset of the texels in IN (to-png; default: 0)\n"
        " -m                 to-png: a MIO0 block at OFFSET holds the texels;\n"
        "                    to-raw: write OUT as one MIO0 block\n"
        " -p PALETTE_FILE    file holding the palette of a ci format (to-png default: IN;\n"
        "                    to-raw: colours of a PNG file that is not indexed are matched)\n"
        " -P PALETTE_OFFSET  offset of the palette in PALETTE_FILE (default: 0)\n"
        " -i                 write an indexed PNG file (to-png, ci formats)\n"
        " -x                 exact: a colour that is not in the palette is an error (to-raw)\n"
        " -h                 show this help\n"
        "\n"
        "Numbers are read as C reads them: 0x hexadecimal, a leading 0 octal, else decimal.\n",
        stream);
    std::fflush(stream);
}

parse_result read_convert_options(int argc, const char *const *argv, convert_options *options) {
    if (argc < 2) {
        report_error("No command given: to-png or to-raw\n");
        return parse_result::bad;
    }
    const std::string command = argv[1];
    if (command == "-h")
        return parse_result::help;
    if (command != "to-png" && command != "to-raw") {
        report_error("Unknown command \"%s\": to-png or to-raw\n", argv[1]);
        return parse_result::bad;
    }
    options->mode = command == "to-png" ? direction::to_png : direction::to_raw;
    std::string given;
    int files = 0;
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            if (files == 2) {
                report_error("Only two files may be given: \"%s\"\n", arg);
                return parse_result::bad;
            }
            (files++ == 0 ? options->in : options->out) = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_end = true;
            continue;
        }
        const char option = arg[1];
        if (std::strlen(arg) != 2 || !has("hmixfWHopP", option)) {
            report_error("Unknown option \"%s\"\n", arg);
            return parse_result::bad;
        }
        if (option == 'h')
            return parse_result::help;
        given += option;
        if (!has(kValueOptions, option)) {
            (option == 'm'   ? options->mio0
             : option == 'i' ? options->indexed
                             : options->exact) = true;
            continue;
        }
        if (++i >= argc) {
            report_error("Option %s needs a value\n", arg);
            return parse_result::bad;
        }
        if (!read_value(option, argv[i], options))
            return parse_result::bad;
    }
    if (files != 2) {
        report_error(options->mode == direction::to_png ? "to-png needs IN and OUT.png\n"
                                                        : "to-raw needs IN.png and OUT\n");
        return parse_result::bad;
    }
    return options_agree(given, options) ? parse_result::run : parse_result::bad;
}

}  // namespace rivtex::convert
