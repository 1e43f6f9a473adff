// The dump on any number of threads: the same files, the same lines in the
// same order, the same status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rom/testing/sample_rom.h"
#include "tests/support/png_oracle.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs the dump and import programs with RIVTEX_THREADS at 1 and at 8 and checks that status,
// output text and written files agree. The fixture builds a sample ROM image before each test; the
// tests spoil copies of it or files dumped from it and run the programs as separate processes. The
// thread count reaches those processes through this process's environment, so it has to be set
// before each run that depends on it. Paths that differ between two runs are replaced by fixed
// words before the texts are compared.
struct DumpRun {
    ProcessResult result;
    std::map<std::string, Bytes> files;
};

class Threads : public ::testing::Test {
  protected:
    TempDir dir;
    rivtex::sample::rom_image sample;

    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so the tests may index
        // `sample.blocks` unchecked. They reach up to block 170.
        ASSERT_TRUE(rivtex::sample::build_rom({200, 0x800000, 3}, &sample, &error)) << error;
    }
    // The environment belongs to the whole process. Without this the last count set would carry
    // over into the next test, whose first dump may set none of its own.
    void TearDown() override { set_environment("RIVTEX_THREADS", nullptr); }

    // Dumps the image into a fresh directory; `prepare` may plant obstacles.
    DumpRun dump_on(const char *threads, const Bytes &image,
                    void (*prepare)(const std::string &, const rivtex::sample::rom_image &)) {
        // The count in both names keeps the two runs of a case apart. The next case uses the same
        // names again, which is why the caller removes the output directory after each run.
        const std::string rom = dir.file(std::string("rom-") + threads + ".z64");
        const std::string out = dir.file(std::string("karts-") + threads);
        write_file(rom, image);
        fs::create_directory(out);
        // Obstacles need the directory to exist and have to be there before the program starts.
        prepare(out, sample);
        set_environment("RIVTEX_THREADS", threads);
        DumpRun run;
        run.result = run_rivtex({"-v", "-d", out, rom});
        // The iteration order is unspecified, but the map sorts by name. Directories planted as
        // obstacles are not regular files and so stay out of the result.
        for (const auto &entry : fs::directory_iterator(out)) {
            if (entry.is_regular_file())
                run.files[entry.path().filename().string()] = read_file(entry.path().string());
        }
        // The names of the output differ by the directory; nothing else may.
        for (std::string *text : {&run.result.out, &run.result.err}) {
            // Each pass removes one occurrence and searches again from the start. It ends because
            // the replacement does not contain the path.
            for (size_t at; (at = text->find(out)) != std::string::npos;)
                text->replace(at, out.size(), "OUT");
            for (size_t at; (at = text->find(rom)) != std::string::npos;)
                text->replace(at, rom.size(), "ROM");
        }
        return run;
    }
};

void nothing(const std::string &, const rivtex::sample::rom_image &) {}

// Two files that cannot be written: directories in their place.
void block_two_files(const std::string &out, const rivtex::sample::rom_image &image) {
    // The name is the one the dump gives the texture, so the directory takes the place of the
    // output file. Both blocks come before block 170, so they are also met in the case with a bad
    // block.
    for (size_t n : {size_t{5}, size_t{150}})
        fs::create_directory(out + "/" + hex(image.blocks[n].offset) + ".png");
}

TEST_F(Threads, OneAndEightGiveTheSameRun) {
    Bytes bad = sample.bytes;
    // A MIO0 header holds the unpacked size in bytes 4 to 7, high byte first. 0x08 in byte 6 makes
    // that 0x00000800, half of the 4096 bytes a 64 x 64 texture of one-byte indices takes.
    bad[sample.blocks[170].offset + 6] = 0x08;  // declares 0x800 bytes
    const struct {
        const char *name;
        // A reference, so the table copies no image; `sample.bytes` and `bad` both outlive it.
        const Bytes &image;
        void (*prepare)(const std::string &, const rivtex::sample::rom_image &);
        int status;
    } cases[] = {
        {"complete", sample.bytes, nothing, 0},
        {"unwritable files", sample.bytes, block_two_files, 1},
        {"a bad block", bad, block_two_files, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DumpRun one = dump_on("1", c.image, c.prepare);
        // Files left here would be collected again by the next case's run on the same count.
        fs::remove_all(dir.file("karts-1"));
        const DumpRun eight = dump_on("8", c.image, c.prepare);
        fs::remove_all(dir.file("karts-8"));
        EXPECT_EQ(one.result.status, c.status) << one.result.err;
        EXPECT_EQ(eight.result.status, one.result.status);
        EXPECT_EQ(eight.result.out, one.result.out);
        EXPECT_EQ(eight.result.err, one.result.err);
        // Compared inside EXPECT_TRUE, so a failure does not print the contents of the files.
        EXPECT_TRUE(eight.files == one.files);
        // Two runs that wrote nothing would also be equal, hence the lower bound. With block 170
        // bad and two names blocked, 168 files are expected.
        EXPECT_GT(one.files.size(), 100u);
    }
}

TEST_F(Threads, TheFilesBeforeABadBlockAndNoneAfter) {
    Bytes bad = sample.bytes;
    bad[sample.blocks[100].offset + 6] = 0x08;
    // On eight threads, work on blocks after the bad one may already be under way when it is
    // found; none of it may show up as a file.
    const DumpRun run = dump_on("8", bad, nothing);
    EXPECT_EQ(run.result.status, 1);
    // Exactly 100 files, together with the 100 names looked up below, leaves no room for a file
    // from block 100 or later.
    EXPECT_EQ(run.files.size(), 100u);
    for (size_t n = 0; n < 100; ++n)
        EXPECT_EQ(run.files.count(hex(sample.blocks[n].offset) + ".png"), 1u);
}

TEST_F(Threads, TheImportIsTheSameOnOneAndEight) {
    const std::string rom = dir.file("rom.z64");
    const std::string karts = dir.file("karts");
    write_file(rom, sample.bytes);
    ASSERT_EQ(run_rivtex({"-d", karts, rom}).status, 0);
    // One texture loses its file and one file is added that is no PNG and that the dump did not
    // write. The first round still expects status 0.
    fs::remove(karts + "/" + hex(sample.blocks[7].offset) + ".png");
    write_text(karts + "/ABC.png", "stray");
    const auto import = [&](const char *threads, const std::string &out) {
        set_environment("RIVTEX_THREADS", threads);
        ProcessResult r = run_process({RIVTEX_IMPORT_EXE, "-v", "-d", karts, "-o", out, rom});
        // Only standard output has the path replaced; the error text is compared as it comes.
        for (size_t at; (at = r.out.find(out)) != std::string::npos;)
            r.out.replace(at, out.size(), "OUT");
        return r;
    };
    // The complete round has to go first, because the files damaged in the second round are not
    // restored.
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "with failures" : "complete");
        if (broken) {
            write_text(karts + "/" + hex(sample.blocks[20].offset) + ".png", "text");
            write_text(karts + "/" + hex(sample.blocks[150].offset) + ".png", "");
        }
        const ProcessResult one = import("1", dir.file("one.z64"));
        const ProcessResult eight = import("8", dir.file("eight.z64"));
        EXPECT_EQ(one.status, broken ? 1 : 0) << one.err;
        EXPECT_EQ(eight.status, one.status);
        EXPECT_EQ(eight.out, one.out);
        EXPECT_EQ(eight.err, one.err);
        // A failed import must leave no output ROM behind.
        EXPECT_EQ(fs::exists(dir.file("eight.z64")), !broken);
        if (!broken) {
            EXPECT_TRUE(read_file(dir.file("eight.z64")) == read_file(dir.file("one.z64")));
            // Without the removal, the second round would find these files and its check for a
            // missing output would fail.
            fs::remove(dir.file("one.z64"));
            fs::remove(dir.file("eight.z64"));
        }
    }
}

// With -p: recoloured textures that fit their palettes and some that must
// be merged, and a palette file.
TEST_F(Threads, TheImportWithPalettesIsTheSameOnOneAndEight) {
    const std::string rom = dir.file("rom.z64");
    const std::string karts = dir.file("karts");
    write_file(rom, sample.bytes);
    ASSERT_EQ(run_rivtex({"-d", karts, rom}).status, 0);
    for (size_t n = 0; n < sample.blocks.size(); n += 3) {
        const std::string file = karts + "/" + hex(sample.blocks[n].offset) + ".png";
        const decoded_png png = decode_png_rgba(file);
        ASSERT_TRUE(png.ok);
        png_image_data image;
        image.width = image.height = 64;
        image.color_type = 6;  // RGBA
        image.samples = png.rgba;
        for (size_t k = 0; k < image.samples.size(); k += 4) {
            // Exchanging red and blue maps colours one to one, so an even block keeps its number
            // of colours. An odd block gets a red ramp over the columns instead: for n = 3 and k =
            // 260 the pixel is 65, its column 1, and its red 1 * 4 + 3 = 7. Sums over 255 wrap in
            // the cast.
            if (n % 2 == 0)
                std::swap(image.samples[k], image.samples[k + 2]);
            else
                image.samples[k] = static_cast<uint8_t>(k / 4 % 64 * 4 + n);
        }
        ASSERT_TRUE(write_png_file(file, image));
    }
    png_image_data palette;
    palette.width = 16;
    palette.height = 12;
    palette.color_type = 2;  // RGB
    // 16 x 12 makes 192 entries, all different because red counts from 0 to 191.
    for (int k = 0; k < 192; ++k)
        palette.samples.insert(palette.samples.end(), {static_cast<uint8_t>(k), 40, 200});
    ASSERT_TRUE(write_png_file(karts + "/palette-309DC8.png", palette));
    std::vector<ProcessResult> runs;
    for (const char *threads : {"1", "8"}) {
        set_environment("RIVTEX_THREADS", threads);
        const std::string out_rom = dir.file(std::string("out-") + threads);
        runs.push_back(
            run_process({RIVTEX_IMPORT_EXE, "-p", "-v", "-d", karts, "-o", out_rom, rom}));
        std::string &out = runs.back().out;
        // Only the first mention is replaced, and the output has to contain one: with none, `find`
        // gives npos and `replace` throws.
        out.replace(out.find(out_rom), out_rom.size(), "OUT");
    }
    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    // Shows that the textures did cause a palette warning; otherwise the two runs could agree
    // without having had anything to warn about.
    EXPECT_NE(runs[0].err.find("Warning: palette"), std::string::npos) << runs[0].err;
    EXPECT_NE(runs[0].out.find("palette-309DC8.png: "), std::string::npos);
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_TRUE(read_file(dir.file("out-1")) == read_file(dir.file("out-8")));
}

TEST_F(Threads, ACountThatIsNoPositiveNumberIsRefused) {
    // Values below and above the range, a word, the empty string, and a number with text after it,
    // which must not be read as 4.
    for (const char *value : {"0", "-2", "many", "", "4x", "1025"}) {
        if (kOnWindows && *value == '\0')
            continue;  // setting a variable to "" removes it there
        set_environment("RIVTEX_THREADS", value);
        // Neither the directory nor the ROM exists. As the error text must be exactly the message
        // about the variable, the count has to be refused before a missing ROM is reported.
        const ProcessResult r = run_rivtex({"-d", dir.file("none"), dir.file("none.z64")});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_EQ(r.err, std::string("RIVTEX_THREADS must be a number of threads from 1 to 1024, "
                                     "not \"") +
                             value + "\"\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
