// The GNU-style command lines of the companion commands: what every one of
// them answers alike, and the forms an argument may take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/options.h"
#include "import/options.h"
#include "tests/support/test_support.h"

namespace {

using namespace rivtex::testing;

// Checks command-line reading at two levels. The first test starts the four executables from a
// table and compares exit status, standard output and standard error, taking each command's own
// --help text as the yardstick for its later answers. The other two tests call the option readers
// of import and convert directly with tables of argument lists, compare the parse result, and look
// at the filled options when that result is run.
struct Command {
    std::string name;
    std::string exe;
    std::vector<std::string> before;  // what comes before the options (a subcommand)
    std::string value_option;         // a short option that needs a value
    std::string value_long;           // and its long form
};

// value_option and value_long must name one option that needs a value, since the test leaves the
// value out and expects the complaint. rivtex-convert takes its subcommand ahead of the options,
// so it alone has a word in before.
const Command kCommands[] = {
    {"rivtex-import", RIVTEX_IMPORT_EXE, {}, "d", "png-dir"},
    {"rivtex-list", RIVTEX_LIST_EXE, {}, "g", "gallery"},
    {"rivtex-convert", RIVTEX_CONVERT_EXE, {"to-raw"}, "f", "format"},
    {"mio0", MIO0_EXE, {}, "o", "offset"},
};

// Joins executable, subcommand and options in that order: {"--help"} for rivtex-convert starts the
// executable with to-raw --help, while for mio0 it is just --help.
ProcessResult run(const Command &command, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {command.exe};
    argv.insert(argv.end(), command.before.begin(), command.before.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

TEST(CommandLines, HelpVersionAndBadOptionsAlike) {
    for (const Command &command : kCommands) {
        SCOPED_TRACE(command.name);
        const ProcessResult help = run(command, {"--help"});
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 can match at the very start only, so this is a starts-with test.
        // The space after the name keeps a longer name from passing.
        EXPECT_EQ(help.out.rfind("Usage: " + command.name + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos);
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(run(command, {"-h"}).out, help.out);

        // Goes round run() so that --version is the first argument even for rivtex-convert, which
        // must answer it without a subcommand.
        const ProcessResult version = run_process({command.exe, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, command.name + " " RIVTEX_VERSION "\n");
        EXPECT_EQ(version.err, "");

        // getopt's own line, naming the command, then the usage.
        const struct {
            // The value option stands last in its rows, because getopt would take a following
            // argument as the value and find nothing missing.
            std::vector<std::string> args;
            std::string line;
        } bad[] = {
            {{"--frobnicate", "a", "b"}, "unrecognized option '--frobnicate'"},
            {{"-%", "a", "b"}, "invalid option -- '%'"},
            {{"a", "-" + command.value_option},
             "option requires an argument -- '" + command.value_option + "'"},
            {{"a", "--" + command.value_long},
             "option '--" + command.value_long + "' requires an argument"},
            {{"--help=me", "a"}, "option '--help' doesn't allow an argument"},
        };
        for (const auto &c : bad) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            const ProcessResult r = run(command, c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The message begins with the bare name from the table, although the process was
            // started through command.exe. For mio0 the missing value gives "mio0: option requires
            // an argument -- 'o'", a newline, and then the same text --help prints, this time on
            // standard error.
            EXPECT_EQ(r.err, command.name + ": " + c.line + "\n" + help.out);
        }
    }
}

TEST(ImportOptions, TheFormsOfAnArgument) {
    using rivtex::parse_result;
    const struct {
        // Arguments are read from left to right, and the first that settles the result wins: -nh
        // before an unknown -q is help, but -q before -h is bad. An option that needs a value
        // takes the next argument whatever it looks like, so in -nd -x the directory is "-x" and
        // exact stays false.
        std::vector<const char *> args;
        parse_result result;
        // The members from here on have defaults, so rows that end in bad, help or version can
        // stop after the result. Rows that run spell out what the reader fills in by itself:
        // "karts" without -d and 0x1BBEEC without -w.
        std::string png_dir = {}, out_rom = {}, rom = {};
        uint32_t wheel = 0;
        bool dry_run = false, exact = false, verbose = false;
    } cases[] = {
        {{"-nxv", "rom"}, parse_result::run, "karts", "", "rom", 0x1BBEEC, true, true, true},
        {{"rom", "-dpngs", "-oout", "-w0x10"},
         parse_result::run,
         "pngs",
         "out",
         "rom",
         0x10,
         false,
         false,
         false},
        {{"--png-dir=pngs", "--output", "out", "--wheel-palette=16", "--verbose", "rom"},
         parse_result::run,
         "pngs",
         "out",
         "rom",
         0x10,
         false,
         false,
         true},
        {{"--dry", "--ex", "rom"},
         parse_result::run,
         "karts",
         "",
         "rom",
         0x1BBEEC,
         true,
         true,
         false},
        {{"-nd", "-x", "rom"}, parse_result::run, "-x", "", "rom", 0x1BBEEC, true, false, false},
        {{"-n", "--", "-rom"},
         parse_result::run,
         "karts",
         "",
         "-rom",
         0x1BBEEC,
         true,
         false,
         false},
        {{"-n", "-"}, parse_result::run, "karts", "", "-", 0x1BBEEC, true, false, false},
        {{"-n", "rom", "--", "-v"}, parse_result::bad},
        {{"-nh", "-q"}, parse_result::help},
        {{"-q", "-h"}, parse_result::bad},
        {{"rom", "--version"}, parse_result::version},
        {{"-o", "out", "rom", "--output"}, parse_result::bad},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // getopt skips the first element as the program's name, so the real arguments start at
        // index 1. No null pointer closes the list; its length is passed as the count.
        std::vector<const char *> argv = {"rivtex-import"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Fresh options for each row, so that a value left by an earlier row can't satisfy a later
        // one.
        rivtex::import::import_options options;
        const parse_result result = rivtex::import::read_import_options(
            static_cast<int>(argv.size()), argv.data(), &options);
        // A wrong result ends the whole test here, and the rows after it are not tried.
        ASSERT_EQ(result, c.result);
        if (result != parse_result::run)
            continue;
        EXPECT_EQ(options.png_dir, c.png_dir);
        EXPECT_EQ(options.out_rom, c.out_rom);
        EXPECT_EQ(options.rom_path, c.rom);
        EXPECT_EQ(options.wheel_pal, c.wheel);
        EXPECT_EQ(options.dry_run, c.dry_run);
        EXPECT_EQ(options.exact, c.exact);
        EXPECT_EQ(options.verbose, c.verbose);
    }
}

TEST(ConvertOptions, TheFormsOfAnArgument) {
    using rivtex::parse_result;
    const struct {
        // The reader sees the subcommand as the first argument. In -mxfci8 the letters m and x are
        // flags and f takes the rest, "ci8", as its value.
        std::vector<const char *> args;
        parse_result result;
        // Without -p a to-png row expects palette_file to be the input path, even for i8, which
        // has no palette.
        std::string format = {}, in = {}, out = {}, palette_file = {};
        uint32_t width = 0, height = 0, offset = 0, palette_offset = 0;
        bool mio0 = false, indexed = false, exact = false;
    } cases[] = {
        {{"to-raw", "-mxfci8", "-pgame.z64", "-P0x20", "in.png", "out"},
         parse_result::run,
         "ci8",
         "in.png",
         "out",
         "game.z64",
         0,
         0,
         0,
         0x20,
         true,
         false,
         true},
        {{"to-png", "in", "--format=ci4", "--width", "8", "--height=4", "--offset=0x10",
          "--palette-offset", "32", "--indexed", "--mio0", "out.png"},
         parse_result::run,
         "ci4",
         "in",
         "out.png",
         "in",
         8,
         4,
         0x10,
         32,
         true,
         true,
         false},
        {{"to-png", "-f", "i8", "-W4", "-H", "4", "--", "-in", "-out"},
         parse_result::run,
         "i8",
         "-in",
         "-out",
         "-in",
         4,
         4,
         0,
         0,
         false,
         false,
         false},
        {{"to-png", "-f", "i8", "-W", "4", "-H", "4", "--palette", "p", "in", "out"},
         parse_result::bad},  // -p with a format that is not ci
        {{"to-raw", "-f", "i8", "in", "out", "--", "third"}, parse_result::bad},
        {{"to-png", "-f", "ci8", "-mh", "-q"}, parse_result::help},
        {{"to-raw", "--version", "-q"}, parse_result::version},
        {{"-f", "ci8", "to-raw", "in", "out"}, parse_result::bad},  // the command comes first
        {{"--help", "bogus"}, parse_result::help},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<const char *> argv = {"rivtex-convert"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        rivtex::convert::convert_options options;
        const parse_result result = rivtex::convert::read_convert_options(
            static_cast<int>(argv.size()), argv.data(), &options);
        ASSERT_EQ(result, c.result);
        if (result != parse_result::run)
            continue;
        // format is a pointer, so it is followed only after the result is known to be run.
        EXPECT_EQ(options.format->name, c.format);
        EXPECT_EQ(options.in, c.in);
        EXPECT_EQ(options.out, c.out);
        EXPECT_EQ(options.palette_file, c.palette_file);
        EXPECT_EQ(options.width, c.width);
        EXPECT_EQ(options.height, c.height);
        EXPECT_EQ(options.offset, c.offset);
        EXPECT_EQ(options.palette_offset, c.palette_offset);
        EXPECT_EQ(options.mio0, c.mio0);
        EXPECT_EQ(options.indexed, c.indexed);
        EXPECT_EQ(options.exact, c.exact);
    }
}

}  // namespace
