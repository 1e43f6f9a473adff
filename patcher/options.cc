#include "patcher/options.h"

#include <getopt.h>

#include <cstring>

#include "util/report.h"

namespace rivtex::patcher {

namespace {

struct command_form {
    const char *name;
    command what;
    int files;
    const char *needs;
};

constexpr command_form kCommands[] = {
    {"apply", command::apply, 3, "apply needs SOURCE, PATCH and OUT"},
    {"create", command::create, 3, "create needs SOURCE, TARGET and PATCH"},
    {"info", command::info, 1, "info needs PATCH"},
};

constexpr int kVersion = 256;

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
        " apply       apply PATCH to SOURCE and write the result to OUT; a SOURCE in\n"
        "             another byte order than the patch's is converted, and OUT\n"
        "             written in SOURCE's order\n"
        " create      write the patch that turns SOURCE into TARGET to PATCH\n"
        " info        show PATCH's sizes, CRC32s, metadata and actions\n"
        "\n"
        "Options:\n"
        " -h, --help  show this help\n"
        "     --version\n"
        "             show the version\n",
        stream);
    std::fflush(stream);
}

parse_result read_patch_options(int argc, char **argv, patch_options *options) {
    static const option kLong[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0;  // a fresh scan, also when called again
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "h", kLong, nullptr);
        if (c == -1)
            break;
        if (c == 'h')
            return parse_result::help;
        if (c == kVersion)
            return parse_result::version;
        // A short option stays in its argument, which may hold others.
        if (optopt != 0)
            report_error("Unknown option \"-%c\"\n", optopt);
        else
            report_error("Unknown option \"%s\"\n", argv[optind - 1]);
        return parse_result::bad;
    }
    if (optind >= argc) {
        report_error("No command given: apply, create or info\n");
        return parse_result::bad;
    }
    const char *name = argv[optind++];
    const command_form *form = nullptr;
    for (const command_form &f : kCommands) {
        if (std::strcmp(f.name, name) == 0)
            form = &f;
    }
    if (!form) {
        report_error("Unknown command \"%s\": apply, create or info\n", name);
        return parse_result::bad;
    }
    if (argc - optind != form->files) {
        report_error("%s\n", form->needs);
        return parse_result::bad;
    }
    options->what = form->what;
    for (int i = 0; i < form->files; ++i)
        options->files[i] = argv[optind + i];
    return parse_result::run;
}

}  // namespace rivtex::patcher
