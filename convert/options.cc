/*
 * Turns the command line into a convert_options in two stages. First each argument is read by
 * itself: the command from argv[1], then options and the two file names through option_reader,
 * with the letter of each option appended to a string. Once the arguments are used up, that string
 * and the filled fields are checked against each other and against the command. The checks come
 * last because options may precede the values they depend on, such as -i before -f.
 */
#include "convert/options.h"

#include <cstring>
#include <optional>

#include "util/number.h"
#include "util/report.h"

namespace rivtex::convert {

namespace {

// The names are what -f is compared with, and they are repeated by hand in the message of
// read_value and in the usage text, so a new format has to be added in all three places.
constexpr texel_format kFormats[] = {
    {"rgba16", texel_kind::rgba, 16}, {"rgba32", texel_kind::rgba, 32},
    {"ia16", texel_kind::ia, 16},     {"ia8", texel_kind::ia, 8},
    {"ia4", texel_kind::ia, 4},       {"ia1", texel_kind::ia, 1},
    {"i8", texel_kind::i, 8},         {"i4", texel_kind::i, 4},
    {"ci8", texel_kind::ci, 8},       {"ci4", texel_kind::ci, 4},
};

// The options, those that take a value, and which command each belongs to.
constexpr char kOptionLetters[] = "fWHompPix";
// Has to hold the same letters as those followed by a colon in the option string below. A value
// option left out here would be taken for a flag, and its value would not be read.
constexpr char kValueOptions[] = "fWHopP";
// Letters in neither this list nor the next, f m p P, are accepted by both commands.
constexpr char kToPngOnly[] = "WHoi";
constexpr char kToRawOnly[] = "x";

// option must not be 0, since strchr also finds the terminating null of the set.
bool has(const char *set, char option) {
    return std::strchr(set, option) != nullptr;
}

// Stores the value of one option from kValueOptions. f and p take text; W, H, o and P share the
// number path at the end, where P is the fallback of the chain, so a new numeric option needs its
// own branch there.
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
        // Kept apart from palette_file, which to-png later fills in by itself; only this flag
        // tells whether -p was used.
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
    // Goes through the letters in the order they were given, so the message names the first one
    // that belongs to the other command.
    for (char option : given) {
        if (to_png ? has(kToRawOnly, option) : has(kToPngOnly, option)) {
            report_error("Option -%c is not an option of %s\n", option,
                         to_png ? "to-png" : "to-raw");
            return false;
        }
    }
    // Has to precede the lines below, which dereference format.
    if (!options->format) {
        report_error("No format given: -f FORMAT\n");
        return false;
    }
    // Looks at whether the options were given and not at their values: -W 0 passes here and is
    // refused by the size check of to-png.
    if (to_png && (!has(given.c_str(), 'W') || !has(given.c_str(), 'H'))) {
        report_error("to-png needs the size: -W WIDTH -H HEIGHT\n");
        return false;
    }
    const bool ci = options->format->kind == texel_kind::ci;
    // Only to-png gets here with indexed set, as the loop above has already refused -i for to-raw.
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
    // Can be done only now that IN is known. palette_given stays false, which lets run_to_png take
    // the palette from the input it has already loaded; the name is then used for messages.
    if (to_png && !options->palette_given)
        options->palette_file = options->in;
    return true;
}

}  // namespace

// Compares the whole name, case included, so "CI8" is not found. The result points into the static
// table: it stays valid for the whole run and must not be freed.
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
        " -f, --format=FORMAT           rgba16 rgba32 ia16 ia8 ia4 ia1 i8 i4 ci8 ci4\n"
        " -W, --width=WIDTH             texture width in texels (to-png)\n"
        " -H, --height=HEIGHT           texture height in texels (to-png)\n"
        " -o, --offset=OFFSET           offset of the texels in IN (to-png; default: 0)\n"
        " -m, --mio0                    to-png: a MIO0 block at OFFSET holds the texels;\n"
        "                               to-raw: write OUT as one MIO0 block\n"
        " -p, --palette=PALETTE_FILE    file holding the palette of a ci format (to-png\n"
        "                               default: IN; to-raw: colours of a PNG file that is\n"
        "                               not indexed are matched)\n"
        " -P, --palette-offset=PALETTE_OFFSET\n"
        "                               offset of the palette in PALETTE_FILE (default: 0)\n"
        " -i, --indexed                 write an indexed PNG file (to-png, ci formats)\n"
        " -x, --exact                   a colour that is not in the palette is an error\n"
        "                               (to-raw)\n"
        " -h, --help                    show this help\n"
        "     --version                 show the version\n"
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
    // Help and version are recognised here in place of a command; after a command they come
    // through option_reader instead.
    if (command == "-h" || command == "--help")
        return parse_result::help;
    if (command == "--version")
        return parse_result::version;
    if (command != "to-png" && command != "to-raw") {
        report_error("Unknown command \"%s\": to-png or to-raw\n", argv[1]);
        return parse_result::bad;
    }
    // The test above leaves just the two command names, so whatever is not to-png is to-raw.
    options->mode = command == "to-png" ? direction::to_png : direction::to_raw;
    option_reader reader("rivtex-convert", argc, argv, "f:W:H:o:mp:P:ix",
                         {
                             {"format", required_argument, nullptr, 'f'},
                             {"width", required_argument, nullptr, 'W'},
                             {"height", required_argument, nullptr, 'H'},
                             {"offset", required_argument, nullptr, 'o'},
                             {"mio0", no_argument, nullptr, 'm'},
                             {"palette", required_argument, nullptr, 'p'},
                             {"palette-offset", required_argument, nullptr, 'P'},
                             {"indexed", no_argument, nullptr, 'i'},
                             {"exact", no_argument, nullptr, 'x'},
                         },
                         2);
    // Letters in order of appearance, repeats included. When an option is repeated its later value
    // overwrites the earlier one.
    std::string given;
    int files = 0;
    for (int code; (code = reader.next()) != option_reader::kEnd;) {
        if (code == option_reader::kOperand) {
            // The first operand becomes IN and the second OUT; a third ends the run before
            // anything is opened.
            if (files == 2) {
                report_error("Only two files may be given: \"%s\"\n", reader.value());
                return parse_result::bad;
            }
            (files++ == 0 ? options->in : options->out) = reader.value();
            continue;
        }
        // The range test comes first because the cast to char could fold a larger code onto a
        // valid letter: 0x157 would become 0x57, 'W'.
        if (code > 0x7F || !has(kOptionLetters, static_cast<char>(code)))
            return option_reader::stop(code);
        const auto letter = static_cast<char>(code);
        given += letter;
        // What is left after the value options is m, i and x, which the chain below sets as flags,
        // with x as its fallback.
        if (has(kValueOptions, letter)) {
            if (!read_value(letter, reader.value(), options))
                return parse_result::bad;
            continue;
        }
        (letter == 'm' ? options->mio0 : letter == 'i' ? options->indexed : options->exact) = true;
    }
    // Checked before options_agree, which may copy IN into palette_file.
    if (files != 2) {
        report_error(options->mode == direction::to_png ? "to-png needs IN and OUT.png\n"
                                                        : "to-raw needs IN.png and OUT\n");
        return parse_result::bad;
    }
    return options_agree(given, options) ? parse_result::run : parse_result::bad;
}

}  // namespace rivtex::convert
