// Faults a tool that rewrites people's files must survive: a killed run, a
// full disk, read-only inputs, links and many runs at once. OUT_ROM is
// always either what it was or the whole new image.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture.h"

extern char **environ;

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

ProcessResult run_import(std::vector<std::string> args) {
    args.insert(args.begin(), RIVTEX_IMPORT_EXE);
    return run_process(args);
}

// Files in dir whose name starts as the import's temporary files do.
std::vector<std::string> temporary_files(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".rivtex-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// An image whose every texture is edited in PNG_DIR: other colours, the
// same packed lengths, so every block is rewritten.
struct EditedImage {
    std::string rom;
    std::string karts;
    Bytes bytes;

    EditedImage(const TempDir &dir, const rivtex::sample::rom_options &options) {
        rom = dir.file("rom.z64");
        karts = dir.file("karts");
        rivtex::sample::rom_image image;
        std::string error;
        EXPECT_TRUE(rivtex::sample::build_rom(options, &image, &error)) << error;
        rivtex::sample::give_distinct_palettes(&image.bytes);
        bytes = image.bytes;
        write_file(rom, bytes);
        fs::create_directory(karts);
        const auto size = static_cast<uint32_t>(bytes.size());
        const rivtex::rom::catalogue c =
            rivtex::rom::read_catalogue(bytes.data(), size, rivtex::sample::kWheelPalette);
        for (const rivtex::rom::texture_block &block : c.blocks) {
            Bytes indices(4096);
            rivtex::rom::read_indices(bytes.data(), size, block, indices.data());
            for (uint8_t &index : indices)
                index = rivtex::sample::other_index(index);
            const ci_palette palette =
                rivtex::rom::block_palette(bytes.data(), block, rivtex::sample::kWheelPalette);
            rgba_pixel *pixels = ci8_to_rgba(indices.data(), &palette, 64, 64, 16);
            save_rgba_png(pixels, 64, 64, (karts + "/" + hex(block.offset) + ".png").c_str());
            std::free(pixels);
        }
    }
};

TEST(Faults, AKilledImportLeavesTheOutputAsItWas) {
    TempDir dir;
    const EditedImage image(dir, {600, 64 * 1024 * 1024, 2});
    const std::string out = dir.file("out.z64");
    const Bytes before(4096, 0xA5);
    write_file(out, before);
    const std::vector<std::string> args = {RIVTEX_IMPORT_EXE, "-d", image.karts, "-o", out,
                                           image.rom};
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    setenv("RIVTEX_THREADS", "1", 1);  // the slowest run gives the most places to die in

    // After growing delays (reading the files, packing), and the moment a
    // temporary file appears (writing it).
    for (const int delay_ms : {5, 40, 120, 250, -1}) {
        SCOPED_TRACE(delay_ms);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        if (delay_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        } else {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const size_t stale = temporary_files(dir.path()).size();
            while (temporary_files(dir.path()).size() == stale &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(read_file(out) == before) << "OUT_ROM changed";
    }
    unsetenv("RIVTEX_THREADS");
    EXPECT_FALSE(temporary_files(dir.path()).empty()) << "no run was killed while writing";
    // Stale temporary files are no obstacle to the next run.
    const ProcessResult r = run_import({"-d", image.karts, "-o", out, image.rom});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes written = read_file(out);
    EXPECT_EQ(written.size(), image.bytes.size());
    EXPECT_FALSE(written == image.bytes);
}

// A tmpfs of a few MiB, mounted for the test when it runs as root.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path &where, const char *size) : path_(where) {
        fs::create_directory(path_);
        if (geteuid() != 0) {
            reason_ = "mounting a small file system needs root";
            return;
        }
        const std::string options = std::string("size=") + size;
        if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &reason() const { return reason_; }

  private:
    fs::path path_;
    bool mounted_ = false;
    std::string reason_;
};

TEST(Faults, AFullDiskFailsCleanly) {
    TempDir dir;
    const SmallDisk disk(dir.path() / "small", "2m");
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    const std::string small = (dir.path() / "small").string();
    const Bytes before(512 * 1024, 0x5A);

    // The import: an 8 MiB image does not fit.
    const EditedImage image(dir, {36, 0x800000, 4});
    const std::string out = small + "/out.z64";
    write_file(out, before);
    const ProcessResult r = run_import({"-d", image.karts, "-o", out, image.rom});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error writing \"" + out + "\": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(out) == before);

    // The converter: 4 MiB of RGBA32 texels do not fit either.
    png_image_data big;
    big.width = big.height = 1024;
    big.color_type = 6;  // RGBA
    big.samples.assign(1024 * 1024 * 4, 0x7F);
    const std::string png = dir.file("big.png");
    ASSERT_TRUE(write_png_file(png, big));
    const std::string raw = small + "/big.bin";
    write_file(raw, before);
    const ProcessResult c = run_process({RIVTEX_CONVERT_EXE, "to-raw", "-f", "rgba32", png, raw});
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("No space left on device"), std::string::npos) << c.err;
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
    EXPECT_TRUE(read_file(raw) == before);
    EXPECT_TRUE(temporary_files(small).empty());
}

TEST(Faults, ReadOnlyInputsAreOnlyRead) {
    TempDir dir;
    const fs::path shelf = dir.path() / "shelf";
    fs::create_directory(shelf);
    const EditedImage image(dir, {36, 0x800000, 5});
    const std::string rom = (shelf / "rom.z64").string();
    fs::copy_file(image.rom, rom);
    ASSERT_EQ(chmod(rom.c_str(), 0444), 0);
    ASSERT_EQ(chmod(shelf.c_str(), 0555), 0);
    // As root, permissions do not bind: a read-only bind mount does.
    const bool as_root = geteuid() == 0;
    bool read_only_mount = false;
    if (as_root && mount(shelf.c_str(), shelf.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        read_only_mount =
            mount(nullptr, shelf.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        if (!read_only_mount)
            umount2(shelf.c_str(), MNT_DETACH);
    }
    struct stat before;
    ASSERT_EQ(stat(rom.c_str(), &before), 0);

    const ProcessResult r = run_import({"-d", image.karts, "-o", dir.file("out.z64"), rom});
    EXPECT_EQ(r.status, 0) << r.err;
    if (!as_root || read_only_mount) {
        // Written over itself: refused, the image as it was.
        const ProcessResult self = run_import({"-d", image.karts, "-o", rom, rom});
        EXPECT_EQ(self.status, 1);
        EXPECT_EQ(
            self.err.rfind("Error writing \"" + rom + "\": cannot create a temporary file", 0), 0u)
            << self.err;
    }
    struct stat after;
    ASSERT_EQ(stat(rom.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(read_file(rom) == image.bytes);
    if (read_only_mount)
        umount2(shelf.c_str(), MNT_DETACH);
    chmod(shelf.c_str(), 0755);
}

TEST(Faults, LinksStayLinksAndDirectoriesAreRefused) {
    TempDir dir;
    const EditedImage image(dir, {36, 0x800000, 6});
    fs::create_directory(dir.path() / "real");
    const std::string target = dir.file("real/target.z64");
    write_file(target, {1, 2, 3});
    fs::create_symlink("real/target.z64", dir.path() / "link.z64");
    const ProcessResult r = run_import({"-d", image.karts, "-o", dir.file("link.z64"), image.rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.z64"));
    EXPECT_EQ(read_file(target).size(), image.bytes.size());
    EXPECT_TRUE(temporary_files(dir.path() / "real").empty());
    EXPECT_TRUE(temporary_files(dir.path()).empty());

    fs::create_directory(dir.path() / "taken");
    const ProcessResult d = run_import({"-d", image.karts, "-o", dir.file("taken"), image.rom});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.err,
              "Error writing \"" + dir.file("taken") + "\": cannot replace: Is a directory\n");
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
}

TEST(Faults, SixteenImportsAtOnce) {
    TempDir dir;
    const EditedImage image(dir, {120, 0x800000, 7});
    std::vector<ProcessResult> results(16);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < results.size(); ++i) {
        runs.emplace_back([&, i] {
            results[i] = run_import(
                {"-d", image.karts, "-o", dir.file("out" + std::to_string(i) + ".z64"), image.rom});
        });
    }
    for (std::thread &run : runs)
        run.join();
    const Bytes first = read_file(dir.file("out0.z64"));
    EXPECT_EQ(first.size(), image.bytes.size());
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << i << ": " << results[i].err;
        EXPECT_TRUE(read_file(dir.file("out" + std::to_string(i) + ".z64")) == first) << i;
    }
}

}  // namespace
