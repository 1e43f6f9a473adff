// The commands with file names in any language, paths as each system's users
// type them, outputs that must not be replaced, and standard output as bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rom/testing/sample_rom.h"
#include "tests/support/test_support.h"
#include "util/platform.h"
#include "util/replace_file.h"
#include "util/util.h"

namespace {

using namespace rivtex::testing;
using Bytes = std::vector<uint8_t>;

const std::string kFolder = "\xC3\x84rger";                           // Ärger
const std::string kRom = "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x88.z64";  // カート.z64
const std::string kPngs =
    "\xE3\x83\x86\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3";  // テクスチャ
const std::string kNewRom = "\xE6\x96\xB0.z64";                      // 新.z64

ProcessResult run(const char *exe, std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    return run_process(args);
}

// The names the directory holds, "." and ".." aside, sorted.
std::vector<std::string> names_in(const std::string &dir) {
    rivtex::directory_reader reader;
    std::vector<std::string> names;
    if (reader.open(dir.c_str())) {
        while (const char *name = reader.next()) {
            if (std::string(name) != "." && std::string(name) != "..")
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes whole_file(const std::string &path) {
    uint8_t *data = nullptr;
    const int32_t size = read_whole_file(path.c_str(), &data);
    Bytes bytes(data, data + std::max(size, 0));
    release_buffer(&data);
    return bytes;
}

// The sample image as カート.z64 in the folder Ärger, named through the
// platform layer (the test's own helpers take names in the system's code
// page on Windows).
class FileNames : public ::testing::Test {
  protected:
    TempDir dir;
    std::string base = dir.path().string();
    std::string folder = base + "/" + kFolder;
    std::string rom = folder + "/" + kRom;
    std::string pngs = base + "/" + kPngs;
    Bytes sample;

    void SetUp() override {
        rivtex::sample::rom_image image;
        std::string error;
        ASSERT_TRUE(rivtex::sample::build_rom({}, &image, &error)) << error;
        sample = image.bytes;
        ASSERT_TRUE(rivtex::make_directory(folder.c_str()));
        ASSERT_TRUE(rivtex::replace_file(rom.c_str(), sample.data(), sample.size()));
    }
};

TEST_F(FileNames, DumpImportAndListTakeNamesInAnyLanguage) {
    const ProcessResult dump = run(RIVTEX_EXE, {"-v", "-d", pngs, rom});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("Loading \"" + rom + "\"\n"), std::string::npos) << dump.out;
    const std::vector<std::string> dumped = names_in(pngs);
    ASSERT_EQ(dumped.size(), 36u);

    const std::string out = folder + "/" + kNewRom;
    const ProcessResult import = run(RIVTEX_IMPORT_EXE, {"-d", pngs, "-o", out, rom});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.out,
              "Imported 0 textures into \"" + out + "\" (36 unchanged, 0 without a PNG file)\n");
    EXPECT_TRUE(whole_file(out) == sample);

    const ProcessResult json = run(RIVTEX_LIST_EXE, {"-j", rom});
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON doubles the backslashes of a Windows folder; the names stand as they are.
    EXPECT_NE(json.out.find("/" + kFolder + "/" + kRom + "\""), std::string::npos) << json.out;
    const ProcessResult gallery = run(RIVTEX_LIST_EXE, {"-g", pngs, rom});
    ASSERT_EQ(gallery.status, 0) << gallery.err;
    EXPECT_NE(gallery.out.find("ROM \"" + rom + "\""), std::string::npos) << gallery.out;
    EXPECT_NE(gallery.out.find("\n" + pngs + "/index.html\n"), std::string::npos) << gallery.out;
    EXPECT_GT(file_size_of((pngs + "/index.html").c_str()), 0);
}

// The gallery's next command is for the system's shell: sh words in single
// quotes on POSIX, cmd.exe's double quotes round absolute Windows paths.
TEST_F(FileNames, TheGalleryCommandIsForTheSystemsShell) {
    const std::string karts = base + "/my karts";
    ASSERT_EQ(run(RIVTEX_EXE, {"-d", karts, rom}).status, 0);
    const ProcessResult r = run(RIVTEX_LIST_EXE, {"-g", karts, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes page = whole_file(karts + "/index.html");
    const std::string text(page.begin(), page.end());
    const std::string dir = rivtex::absolute_path(karts);
    const std::string quoted = kOnWindows ? "&quot;" + dir + "&quot;" : "&#39;" + dir + "&#39;";
    EXPECT_NE(text.find("data-next-command=\"\">rivtex-import -d " + quoted + " -o "),
              std::string::npos)
        << text.substr(text.find("data-next-command"), 400);
    if (kOnWindows) {
        EXPECT_EQ(dir.find('/'), std::string::npos) << dir;
        EXPECT_EQ(dir[1], ':') << dir;
    }
}

// Tables, JSON and progress are the same bytes on every system: no "\r\n".
TEST_F(FileNames, StandardOutputIsBytes) {
    const ProcessResult json = run(RIVTEX_LIST_EXE, {"-j", rom});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.substr(0, 2), "{\n");
    EXPECT_EQ(json.out.find('\r'), std::string::npos);
    const ProcessResult dump = run(RIVTEX_EXE, {"-v", "-d", pngs, rom});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out.find('\r'), std::string::npos);
    EXPECT_EQ(dump.out.substr(0, 10), "Arguments:");
}

TEST_F(FileNames, BackslashesAndDrivesOnWindows) {
    if (!kOnWindows)
        GTEST_SKIP() << "a backslash is an ordinary character of a POSIX file name";
    const std::string windows_base = rivtex::absolute_path(base);  // C:\...
    ASSERT_EQ(windows_base.find('/'), std::string::npos) << windows_base;
    const ProcessResult dump = run(RIVTEX_EXE, {"-d", windows_base + "\\" + kPngs,
                                                windows_base + "\\" + kFolder + "\\" + kRom});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(names_in(pngs).size(), 36u);
    const ProcessResult mixed =
        run(RIVTEX_LIST_EXE, {windows_base + "/" + kFolder + "\\..\\" + kFolder + "/" + kRom});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_NE(mixed.out.find("36 textures"), std::string::npos) << mixed.out;
}

// A read-only output and one another program holds open stay as they are,
// with one line naming them and no temporary file beside them.
TEST_F(FileNames, AnOutputThatMustStayStays) {
    if (!kOnWindows)
        GTEST_SKIP() << "POSIX replaces a read-only or open file by rename";
    ASSERT_EQ(run(RIVTEX_EXE, {"-d", pngs, rom}).status, 0);
    const Bytes old_bytes = {'o', 'l', 'd'};
    const std::string read_only = folder + "/read-only.z64", busy = folder + "/busy.z64";
    for (const std::string &path : {read_only, busy})
        ASSERT_TRUE(rivtex::replace_file(path.c_str(), old_bytes.data(), old_bytes.size()));
    ASSERT_TRUE(make_read_only(read_only));
    std::optional<held_open> hold;
    hold.emplace(busy);
    ASSERT_TRUE(hold->held());
    const std::vector<std::string> before = names_in(folder);
    for (const std::string &path : {read_only, busy}) {
        const ProcessResult r = run(RIVTEX_IMPORT_EXE, {"-d", pngs, "-o", path, rom});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find("Error writing \"" + path + "\": cannot replace: "), 0u) << r.err;
    }
    hold.reset();
    for (const std::string &path : {read_only, busy})
        EXPECT_TRUE(whole_file(path) == old_bytes) << path;
    EXPECT_EQ(names_in(folder), before);
    make_read_only(read_only, false);
}

}  // namespace
