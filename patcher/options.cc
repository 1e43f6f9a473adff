/*
 * Reads the command line of rivtex-patch into patch_options. The first argument picks a row of
 * kCommands, and that row then fixes how many file operands must follow and what is said when the
 * count is wrong. Later arguments go through option_reader, whose codes other than operands end
 * the reading at once. The caller may use the options only when the result is run.
 */
#include "patcher/options.h"

#include <string>

#include "util/report.h"

namespace rivtex::patcher {

namespace {

struct command_form {
    const char *name;
    command what;
    int files;
    const char *needs;
};

// No files count may exceed 3, the size of patch_options::files. The command names are also
// spelled out in the usage text and in two error messages below.
constexpr command_form kCommands[] = {
    {"apply", command::apply, 3, "apply needs SOURCE, PATCH and OUT"},
    {"create", command::create, 3, "create needs SOURCE, TARGET and PATCH"},
    {"info", command::info, 1, "info needs PATCH"},
};

}  // namespace

void print_patch_usage(std::FILE *stream) {
    std::fputs(
        "Usage: rivtex-patch apply SOURCE PATCH OUT\n"
        "       rivtex-patch create SOURCE TARGET PATCH\n"
        "       rivtex-patch info PATCH\n"
        "\n"
        "rivtex-patch v0.1: makes and applies BPS patches of ROM images\n"
        "\n"
        "Commands:\n"
        " apply          apply PATCH to SOURCE and write the result to OUT; a SOURCE\n"
        "                in another byte order than the patch's is converted, and\n"
        "                OUT written in SOURCE's order\n"
        " create         write the patch that turns SOURCE into TARGET to PATCH\n"
        " info           show PATCH's sizes, CRC32s, metadata and actions\n"
        "\n"
        "Options:\n"
        " -h, --help     show this help\n"
        "     --version  show the version\n",
        stream);
    std::fflush(stream);
}

parse_result read_patch_options(int argc, const char *const *argv, patch_options *options) {
    if (argc < 2) {
        report_error("No command given: apply, create or info\n");
        return parse_result::bad;
    }
    const std::string name = argv[1];
    // These are tested by hand because the reader below starts at index 2, past the command's
    // place.
    if (name == "-h" || name == "--help")
        return parse_result::help;
    if (name == "--version")
        return parse_result::version;
    const command_form *form = nullptr;
    for (const command_form &f : kCommands) {
        if (name == f.name)
            form = &f;
    }
    if (!form) {
        report_error("Unknown command \"%s\": apply, create or info\n", argv[1]);
        return parse_result::bad;
    }
    option_reader reader("rivtex-patch", argc, argv, "", {}, 2);
    int files = 0;
    for (int code; (code = reader.next()) != option_reader::kEnd;) {
        if (code != option_reader::kOperand)
            return option_reader::stop(code);
        // Tested before storing, so a surplus operand never lands outside files: "create a b c d"
        // stops at d.
        if (files == form->files) {
            report_error("%s\n", form->needs);
            return parse_result::bad;
        }
        options->files[files++] = reader.value();
    }
    if (files != form->files) {
        report_error("%s\n", form->needs);
        return parse_result::bad;
    }
    options->what = form->what;
    return parse_result::run;
}

}  // namespace rivtex::patcher
