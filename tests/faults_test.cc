// Faults a command that rewrites people's files must survive, driven as a
// user meets them: the import killed at any moment, a disk that fills up,
// inputs that may not be written, an output that is a link or a directory,
// and many imports at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rom/rom.h"
#include "rom/testing/sample_rom.h"
#include "tests/support/test_support.h"
#include "texture/testing/png_test_files.h"
#include "texture/texture.h"

// Runs the import and convert programs as separate processes on throwaway directories and checks
// what they leave on disk. make_edited_image builds the ROM and PNG files that the import tests
// start from. import waits for the program and keeps its output, while Child leaves it running so
// that a test can kill it or start many together. Watch reports the file events the program
// causes, and Mount supplies file systems that are full or read-only. A watch has to be added
// before the program starts, since earlier events are not recorded.
extern char **environ;

namespace {

using namespace rivtex::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

// The sanitizers make every run several times slower; their images are
// smaller so that the suite stays quick.
#ifdef RIVTEX_UNDER_ASAN
constexpr uint32_t kKilledImageBlocks = 150;
constexpr uint32_t kKilledImageSize = 16u << 20;
constexpr uint32_t kImageBlocks = 12;
#else
constexpr uint32_t kKilledImageBlocks = 400;
constexpr uint32_t kKilledImageSize = 64u << 20;
constexpr uint32_t kImageBlocks = 36;
#endif
constexpr uint32_t kImageSize = 0x800000;

// Polls until done() or a minute has passed; false then.
template <class Done>
bool wait_until(Done done) {
    // The steady clock is not moved by changes to the system time, so the limit really is a
    // minute.
    const clock_type::time_point give_up = clock_type::now() + std::chrono::minutes(1);
    // The condition is tested before the time, so it runs at least once. The loop yields instead
    // of sleeping because the states waited for, such as a half-written file, may last only
    // briefly.
    while (!done()) {
        if (clock_type::now() > give_up)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A command started in the background, its output thrown away, with extra
// environment variables.
class Child {
  public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
        // The extra variables go ahead of the inherited ones, so a lookup that stops at the first
        // match finds the test's RIVTEX_THREADS even if the caller's environment sets it too.
        std::vector<std::string> variables = env;
        for (char **e = environ; *e; ++e)
            variables.emplace_back(*e);
        // These arrays hold pointers into the strings of argv and variables. They are filled once
        // both vectors are complete, because a vector that grows may move its strings; each array
        // ends with a null pointer, as posix_spawn requires.
        std::vector<char *> args, envp;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &v : variables)
            envp.push_back(const_cast<char *>(v.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn does not search PATH, so args[0] must be a path to the executable. It
        // returns an error number on failure, and pid_ is then set back to -1 because its value is
        // unspecified.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A test that leaves early through a failed ASSERT still ends and reaps its child here, so no
    // process goes on writing into the test's directory.
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    // Valid only between a successful start and wait(): with pid_ at -1, kill would signal every
    // process it may reach. A child that has already exited keeps its process number until it is
    // reaped, so the signal cannot hit another process.
    void kill_now() { kill(pid_, SIGKILL); }
    // The exit status, or -1 when a signal ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // The number may be reused once the child is reaped. Forgetting it keeps the destructor
        // from signalling a stranger.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// Whole files by plain reads and writes: the streams of the test helpers
// take most of a second for an image of 64 MiB, far more under the thread
// sanitizer.
Bytes read_image(const std::string &path) {
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        throw std::runtime_error("cannot read " + path);
    bytes.resize(static_cast<size_t>(status.st_size));
    // One read may return less than was asked for, so the loop goes on until the size reported by
    // fstat is reached. A result of 0 before that means the file became shorter, which ends in the
    // exception below.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    if (done != bytes.size())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void write_image(const std::string &path, const Bytes &bytes) {
    // Truncates and rewrites the file in place, so a link or an open descriptor to it sees the new
    // bytes.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    // The order of the tests matters: close runs only on a valid descriptor, and it runs even when
    // the loop stopped short. Its own result counts too, since some file systems report a write
    // error only then.
    if (fd < 0 || close(fd) != 0 || done != bytes.size())
        throw std::runtime_error("cannot write " + path);
}

ProcessResult import(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {RIVTEX_IMPORT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// Names in dir, sorted.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare the result with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

// Temporary files are known by the marker in their names, as in .out.z64.rivtex- followed by a
// suffix.
std::vector<std::string> temporaries_in(const std::string &dir) {
    std::vector<std::string> found;
    for (const std::string &name : names_in(dir)) {
        if (name.find(".rivtex-") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// An image of the sample layout with every texture's PNG file made one flat
// colour of its palette: each one changes and packs smaller, so an import
// reads, matches, packs and writes all of them.
struct EditedImage {
    std::string rom, karts;
    Bytes bytes;
};

EditedImage make_edited_image(const TempDir &dir, uint32_t blocks, uint32_t image_size) {
    EditedImage made;
    made.rom = dir.file("rom.z64");
    made.karts = dir.file("karts");
    rivtex::sample::rom_image image;
    std::string error;
    if (!rivtex::sample::build_rom({blocks, image_size, 3}, &image, &error))
        throw std::runtime_error(error);
    made.bytes = image.bytes;
    write_image(made.rom, made.bytes);
    fs::create_directory(made.karts);
    const rivtex::rom::catalogue c = rivtex::rom::read_catalogue(
        made.bytes.data(), static_cast<uint32_t>(made.bytes.size()), rivtex::sample::kWheelPalette);
    std::vector<std::pair<uint32_t, Bytes>> flat;  // one file per palette
    for (const rivtex::rom::texture_block &block : c.blocks) {
        auto known = std::find_if(flat.begin(), flat.end(),
                                  [&](const auto &f) { return f.first == block.palette_offset; });
        if (known == flat.end()) {
            const ci_palette palette =
                rivtex::rom::block_palette(made.bytes.data(), block, rivtex::sample::kWheelPalette);
            // One pixel stays transparent (entry 0), as in every kart: a
            // picture with none would be warned about.
            Bytes indices(64 * 64, 1);
            indices[0] = 0;
            std::unique_ptr<rgba_pixel, decltype(&std::free)> pixels(
                ci8_to_rgba(indices.data(), &palette, 64, 64, 16), &std::free);
            const std::string path = dir.file("flat.png");
            if (save_rgba_png(pixels.get(), 64, 64, path.c_str()) != 0)
                throw std::runtime_error("cannot write " + path);
            flat.emplace_back(block.palette_offset, read_file(path));
            fs::remove(path);
            known = flat.end() - 1;
        }
        write_file(made.karts + "/" + hex(block.offset) + ".png", known->second);
    }
    return made;
}

// Somewhere the test may mount file systems, as root: a mount namespace of
// the test process's own where it can make one (so that nothing outlives the
// process), else the machine's, unmounted by the destructor either way.
class Mount {
  public:
    Mount(const std::string &at, const std::string &options) : at_(at) {
        // A static runs this once in the process, so later mounts share the first one's namespace.
        // Marking the tree private keeps mounts from spreading back to the machine. Failure is
        // accepted, since mounting may still work without the namespace.
        static const bool private_namespace = [] {
            return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                   mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        (void)private_namespace;
        fs::create_directories(at_);
        // Failure is kept as a reason instead of thrown, so that a test can skip itself and say
        // why.
        if (geteuid() != 0) {
            why_ = "mounting a file system needs root";
        } else if (mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~Mount() {
        // A lazy unmount succeeds even while a file on it is still open. It has to come before the
        // directory is removed, so a Mount must be declared after the TempDir that holds it.
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    bool ok() const { return mounted_; }
    const std::string &why() const { return why_; }
    // Remounting keeps the contents, so files the test needs must be written first. It fails while
    // a file there is open for writing.
    bool make_read_only() {
        return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::string at_;
    std::string why_;
    bool mounted_ = false;
};

// Events on watched files and directories, read when asked.
class Watch {
  public:
    // Non-blocking, so that take() returns when the queue is empty instead of waiting for an
    // event.
    Watch() : fd_(inotify_init1(IN_NONBLOCK)) {}
    ~Watch() {
        if (fd_ >= 0)
            close(fd_);
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    // The watch descriptor is dropped: all watches share one queue, and a test tells their events
    // apart by name and mask.
    bool add(const std::string &path, uint32_t mask) {
        return fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), mask) >= 0;
    }
    struct event {
        uint32_t mask;
        std::string name;
    };
    // Empties the queue, so each event is returned by one call only.
    std::vector<event> take() {
        std::vector<event> events;
        // The alignment is needed because the bytes are read as inotify_event below. 4096 bytes
        // have room for an event with the longest file name, without which read would fail.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = read(fd_, buffer, sizeof buffer);
            if (length <= 0)
                return events;
            for (ssize_t at = 0; at < length;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                // An event on a watched file itself has length 0 and no name. Otherwise the name
                // is padded with null bytes, and the string stops at the first of them.
                events.push_back({e->mask, e->len ? std::string(e->name) : std::string()});
                // Records vary in size: a 16-byte header with a name padded to 16 bytes moves the
                // position on by 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

  private:
    int fd_;
};

TEST(KilledImport, OutRomIsWhatItWasOrTheWholeNewImage) {
    TempDir dir;
    const EditedImage image = make_edited_image(dir, kKilledImageBlocks, kKilledImageSize);
    const std::string out = dir.file("out.z64");
    const std::string reference = dir.file("reference.z64");
    // One thread makes the run's duration more even, so that a share of it falls at about the same
    // stage each time.
    const std::vector<std::string> env = {"RIVTEX_THREADS=1"};
    const std::vector<std::string> argv = {RIVTEX_IMPORT_EXE, "-d", image.karts, "-o", out,
                                           image.rom};

    // The finished import, and how long it takes here.
    const clock_type::time_point start = clock_type::now();
    {
        Child whole({RIVTEX_IMPORT_EXE, "-d", image.karts, "-o", reference, image.rom}, env);
        ASSERT_TRUE(whole.started());
        ASSERT_EQ(whole.wait(), 0);
    }
    const auto took = clock_type::now() - start;
    const Bytes imported = read_image(reference);
    ASSERT_EQ(imported.size(), image.bytes.size());
    // If the import changed nothing, the comparisons after each kill could not tell the old image
    // from the new.
    ASSERT_NE(imported, image.bytes);

    // OUT_ROM holds an earlier image; the kills come while PNG files are read
    // and textures packed, when the temporary file appears, half-way through
    // its writing and once it is whole.
    write_image(out, image.bytes);
    enum class moment { after_delay, temporary_created, temporary_half, temporary_whole };
    const struct {
        moment when;
        double share;  // of the whole run, for after_delay
    } kills[] = {{moment::after_delay, 0.05},    {moment::after_delay, 0.25},
                 {moment::after_delay, 0.5},     {moment::after_delay, 0.7},
                 {moment::temporary_created, 0}, {moment::temporary_half, 0},
                 {moment::temporary_whole, 0}};
    int killed_before_rename = 0;
    for (const auto &k : kills) {
        // A new watch for each kill, added before the child starts: it cannot miss the temporary
        // file's creation and holds no events from earlier rounds.
        Watch watch;
        ASSERT_TRUE(watch.add(dir.path().string(), IN_CREATE));
        Child child(argv, env);
        ASSERT_TRUE(child.started());
        if (k.when == moment::after_delay) {
            // The delay is a share of the measured run: at 0.25, a run of 2 seconds is killed
            // after about 500 ms.
            std::this_thread::sleep_for(
                std::chrono::duration_cast<std::chrono::microseconds>(took * k.share));
        } else {
            std::string temporary;
            ASSERT_TRUE(wait_until([&] {
                for (const Watch::event &e : watch.take()) {
                    // rfind with position 0 tests for a prefix, so other files created in the
                    // directory are ignored.
                    if (e.name.rfind(".out.z64.rivtex-", 0) == 0)
                        temporary = dir.file(e.name);
                }
                return !temporary.empty();
            })) << "no temporary file appeared";
            // For a 64 MiB image the half-way kill waits for 32 MiB. A wanted size of 0 is met as
            // soon as the file exists.
            const uintmax_t wanted = k.when == moment::temporary_created ? 0
                                     : k.when == moment::temporary_half  ? imported.size() / 2
                                                                         : imported.size();
            // A file renamed away meanwhile counts as done.
            ASSERT_TRUE(wait_until([&] {
                // The error code version does not throw when the file disappears, which happens
                // here if the import renames it between two polls.
                std::error_code gone;
                const uintmax_t size = fs::file_size(temporary, gone);
                return gone || size >= wanted;
            }));
        }
        child.kill_now();
        const int status = child.wait();
        const Bytes now = read_image(out);
        // Whatever the moment, OUT_ROM is one image or the other, whole.
        if (now == image.bytes) {
            ++killed_before_rename;
        } else {
            EXPECT_TRUE(now == imported) << "OUT_ROM is neither image after a kill";
        }
        // Either the signal ended the child, or it had already finished with status 0, and then
        // the new image must be in place. A kill between the rename and the exit gives -1 with the
        // new image, which is allowed.
        EXPECT_TRUE(status == -1 || (status == 0 && now == imported));
        // A kill at the whole size is left out, because the rename may happen before the signal
        // arrives.
        if (k.when == moment::temporary_created || k.when == moment::temporary_half) {
            EXPECT_TRUE(now == image.bytes) << "a kill before the rename changed OUT_ROM";
        }
        // The next round has to start from the old image again, or a late kill would hide what the
        // following ones do.
        if (now != image.bytes)
            write_image(out, image.bytes);
    }
    // At most two of the seven kills may come after the rename; with more, the run would say
    // little about interrupted imports.
    EXPECT_GE(killed_before_rename, 5);

    // Stale temporary files are left alone, and the next import succeeds.
    const std::vector<std::string> stale = temporaries_in(dir.path().string());
    // SIGKILL cannot be handled, so an import killed between creating its temporary file and
    // renaming it has no chance to remove it.
    EXPECT_FALSE(stale.empty());
    const ProcessResult again = import({"-d", image.karts, "-o", out, image.rom});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(read_image(out) == imported);
    // The list must be the same, not just as long: the new import removes no older file and leaves
    // none of its own.
    EXPECT_EQ(temporaries_in(dir.path().string()), stale);
}

// A 4 MiB file system: room for OUT_ROM as it was, none for the new image.
class FullDisk : public ::testing::Test {
  protected:
    TempDir dir;
    std::string small = dir.file("small");
    Mount disk{small, "size=4m,mode=0755"};
    std::string out = small + "/out.z64";
    Bytes old = Bytes(1 << 20, 0x5A);

    void SetUp() override {
        // Skipping comes before the write, which would otherwise land in an ordinary directory
        // with plenty of room.
        if (!disk.ok())
            GTEST_SKIP() << disk.why();
        write_image(out, old);
    }

    // Checks that a failed run gives one line naming the output and the system's reason, that
    // OUT_ROM keeps its bytes, and that neither a temporary file nor a new output stays on the
    // disk.
    void expect_nothing_changed(const ProcessResult &r, const std::string &path,
                                const std::string &what) {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("\"" + path + "\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_TRUE(read_image(out) == old) << what;
        EXPECT_EQ(names_in(small), std::vector<std::string>{"out.z64"}) << what;
    }
};

TEST_F(FullDisk, TheImportFailsAndLeavesOutRomAsItWas) {
    // The inputs are built in dir, outside the small disk, so only the output can run out of
    // space.
    const EditedImage image = make_edited_image(dir, kImageBlocks, kImageSize);
    const ProcessResult over = import({"-d", image.karts, "-o", out, image.rom});
    expect_nothing_changed(over, out, "over an existing OUT_ROM");
    EXPECT_EQ(over.err.rfind("Error writing \"" + out + "\": cannot write the temporary file: ", 0),
              0u)
        << over.err;
    const std::string fresh = small + "/fresh.z64";
    const ProcessResult beside = import({"-d", image.karts, "-o", fresh, image.rom});
    expect_nothing_changed(beside, fresh, "a new OUT_ROM");
}

// rivtex-convert writes through the same kind of temporary file; the test
// runs once its executable is built.
TEST_F(FullDisk, ConvertFailsAndLeavesItsOutputAsItWas) {
    if (access(RIVTEX_CONVERT_EXE, X_OK) != 0)
        GTEST_SKIP() << "rivtex-convert is not built (" << RIVTEX_CONVERT_EXE << ")";
    // 1024 x 1024 pixels of noise: 4 MiB as RGBA32 texels, about as much as
    // a PNG file.
    std::mt19937 random(7);
    png_image_data noise;
    noise.width = noise.height = 1024;
    noise.color_type = PNG_COLOR_TYPE_RGBA;
    noise.samples.resize(size_t{1024} * 1024 * 4);
    for (uint8_t &b : noise.samples)
        b = static_cast<uint8_t>(random());
    const std::string png = dir.file("noise.png"), raw = dir.file("noise.bin");
    ASSERT_TRUE(write_png_file(png, noise));
    write_image(raw, noise.samples);
    const struct {
        std::vector<std::string> args;
        const char *what;
    } cases[] = {
        {{"to-raw", "-f", "rgba32", png, out}, "to-raw"},
        {{"to-png", "-f", "rgba32", "-W", "1024", "-H", "1024", raw, out}, "to-png"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {RIVTEX_CONVERT_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        expect_nothing_changed(run_process(argv), out, c.what);
    }
}

TEST(ReadOnlyInput, IsNeverOpenedForWriting) {
    TempDir dir;
    const EditedImage image = make_edited_image(dir, kImageBlocks, kImageSize);
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    const std::string rom = locked + "/rom.z64";
    fs::rename(image.rom, rom);
    // The image is moved in before the modes change, since a directory without write permission
    // takes no new entries from an ordinary user.
    ASSERT_EQ(chmod(rom.c_str(), 0444), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(stat(rom.c_str(), &before), 0);

    // Opened for reading and closed, and nothing else: no write, no change of
    // attributes, nothing created beside it.
    Watch watch;
    // The watches start after the chmod calls, whose attribute changes would otherwise be counted
    // against the import.
    ASSERT_TRUE(watch.add(rom, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_ATTRIB));
    ASSERT_TRUE(watch.add(locked, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO));
    const std::string out = dir.file("out.z64");
    const ProcessResult r = import({"-d", image.karts, "-o", out, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    bool read = false;
    // The events are taken before the test reads the image itself, because that read would also
    // close it without writing and make the check below pass by itself.
    for (const Watch::event &e : watch.take()) {
        EXPECT_EQ(e.mask & ~IN_ISDIR, IN_CLOSE_NOWRITE) << std::hex << e.mask << " " << e.name;
        // An event without a name comes from the watch on the file, not from the one on its
        // directory.
        read = read || (e.mask == IN_CLOSE_NOWRITE && e.name.empty());
    }
    EXPECT_TRUE(read) << "the watch saw the image read";
    struct stat after {};
    ASSERT_EQ(stat(rom.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(read_image(rom) == image.bytes);
    // Shows that the import had real work to do and did not just copy its input.
    EXPECT_FALSE(read_image(out) == image.bytes);
}

TEST(ReadOnlyInput, WritingOverItInADirectoryThatMayNotBeWrittenIsRefused) {
    // Root is not held by permissions: for root the directory is a read-only
    // file system.
    TempDir dir;
    const EditedImage image = make_edited_image(dir, kImageBlocks, kImageSize);
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    const std::string rom = locked + "/rom.z64";
    fs::rename(image.rom, rom);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    std::string expected_reason = std::strerror(EACCES);
    // Declared after dir, so it is unmounted before the directory that holds it is removed.
    std::unique_ptr<Mount> read_only;
    std::string target = rom;
    if (geteuid() == 0) {
        // 16 MiB is room for the 8 MiB image and more, so the failure cannot come from a full
        // disk. The image has to be written before the remount.
        read_only = std::make_unique<Mount>(dir.file("read-only"), "size=16m");
        if (!read_only->ok())
            GTEST_SKIP() << "as root, " << read_only->why();
        target = dir.file("read-only") + "/rom.z64";
        write_image(target, image.bytes);
        ASSERT_TRUE(read_only->make_read_only());
        expected_reason = std::strerror(EROFS);
    }
    // Input and output are the same path. The expected message places the failure at creating the
    // temporary file, before anything replaces the image.
    const ProcessResult over = import({"-d", image.karts, "-o", target, target});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "Error writing \"" + target +
                            "\": cannot create a temporary file beside it: " + expected_reason +
                            "\n");
    EXPECT_TRUE(read_image(target) == image.bytes);
}

class OutRomKinds : public ::testing::Test {
  protected:
    TempDir dir;
    EditedImage image = make_edited_image(dir, kImageBlocks, kImageSize);
    Bytes imported;

    // A normal import to a new path supplies the expected bytes. Its file is removed so that the
    // tests start with only their inputs in dir.
    void SetUp() override {
        const std::string reference = dir.file("reference.z64");
        const ProcessResult r = import({"-d", image.karts, "-o", reference, image.rom});
        ASSERT_EQ(r.status, 0) << r.err;
        imported = read_image(reference);
        fs::remove(reference);
    }
};

TEST_F(OutRomKinds, ALinkStaysALinkAndItsTargetIsReplacedBesideIt) {
    // links/out.z64 -> ../targets/hop.z64 -> image.z64: the temporary file is
    // made in targets/, the file at the end is renamed over, the links stay.
    const std::string links = dir.file("links"), targets = dir.file("targets");
    fs::create_directory(links);
    fs::create_directory(targets);
    const std::string final_target = targets + "/image.z64";
    write_image(final_target, image.bytes);
    // A relative link is resolved from the directory that holds it, so this one names a file in
    // targets and the next climbs out of links.
    fs::create_symlink("image.z64", targets + "/hop.z64");
    const std::string link = links + "/out.z64";
    fs::create_symlink("../targets/hop.z64", link);
    // The old file, still open, must keep its bytes: replaced, not rewritten.
    const int old_file = open(final_target.c_str(), O_RDONLY);
    ASSERT_GE(old_file, 0);

    Watch watch;
    ASSERT_TRUE(watch.add(links, IN_CREATE | IN_MOVED_TO | IN_DELETE));
    ASSERT_TRUE(watch.add(targets, IN_CREATE | IN_MOVED_TO));
    const ProcessResult r = import({"-d", image.karts, "-o", link, image.rom});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../targets/hop.z64");
    EXPECT_TRUE(fs::is_symlink(targets + "/hop.z64"));
    EXPECT_TRUE(read_image(final_target) == imported);
    Bytes kept(image.bytes.size());
    // A rename leaves the old file reachable through this descriptor with its bytes intact;
    // writing in place would show the new ones here.
    EXPECT_EQ(pread(old_file, kept.data(), kept.size(), 0), static_cast<ssize_t>(kept.size()));
    close(old_file);
    EXPECT_TRUE(kept == image.bytes);

    std::vector<std::string> in_targets;
    for (const Watch::event &e : watch.take()) {
        // Only targets/ sees anything: the temporary file made and moved.
        EXPECT_NE(e.name, "out.z64");
        in_targets.push_back(e.name);
    }
    // The two events are the temporary file's creation and the arrival of the final name. The
    // departure of the temporary name is not in the mask, so it does not appear.
    ASSERT_EQ(in_targets.size(), 2u);
    EXPECT_EQ(in_targets[0].rfind(".image.z64.rivtex-", 0), 0u) << in_targets[0];
    EXPECT_EQ(in_targets[1], "image.z64");
    EXPECT_EQ(names_in(targets), (std::vector<std::string>{"hop.z64", "image.z64"}));

    // A link to nothing yet gets its file; a loop of links is an error.
    const std::string dangling = links + "/new.z64";
    fs::create_symlink("../targets/new.z64", dangling);
    ASSERT_EQ(import({"-d", image.karts, "-o", dangling, image.rom}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_TRUE(read_image(targets + "/new.z64") == imported);
    fs::create_symlink("loop-b", links + "/loop-a");
    fs::create_symlink("loop-a", links + "/loop-b");
    const ProcessResult loop = import({"-d", image.karts, "-o", links + "/loop-a", image.rom});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.err, "Error writing \"" + links +
                            "/loop-a\": cannot follow its links: " + std::strerror(ELOOP) + "\n");
}

TEST_F(OutRomKinds, ADirectoryIsAnError) {
    const std::string directory = dir.file("a directory");
    fs::create_directory(directory);
    const std::string link = dir.file("to a directory");
    fs::create_symlink("a directory", link);
    // The message has to quote the path as given, also for the link, and not the directory it
    // leads to.
    for (const std::string &path : {directory, link}) {
        const ProcessResult r = import({"-d", image.karts, "-o", path, image.rom});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "Error writing \"" + path +
                             "\": cannot replace: " + std::strerror(EISDIR) + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(fs::is_empty(directory));
    EXPECT_TRUE(temporaries_in(dir.path().string()).empty());
}

TEST_F(OutRomKinds, SixteenAtOnceAllSucceedAlike) {
    // Sixteen outputs side by side, then sixteen imports into one output.
    const std::vector<std::string> env = {"RIVTEX_THREADS=1"};
    // In the second round the renames replace one another. All sixteen produce the same bytes, so
    // whichever comes last leaves the expected image.
    for (const bool one_output : {false, true}) {
        std::vector<std::unique_ptr<Child>> children;
        std::vector<std::string> outs;
        for (int i = 0; i < 16; ++i) {
            outs.push_back(
                dir.file(one_output ? "shared.z64" : "out" + std::to_string(i) + ".z64"));
            children.push_back(std::make_unique<Child>(
                std::vector<std::string>{RIVTEX_IMPORT_EXE, "-d", image.karts, "-o", outs.back(),
                                         image.rom},
                env));
            ASSERT_TRUE(children.back()->started());
        }
        // Waiting begins only after all sixteen have started, so that they can overlap; waiting
        // inside the first loop would run them one by one.
        for (auto &child : children)
            EXPECT_EQ(child->wait(), 0) << (one_output ? "one output" : "sixteen outputs");
        for (const std::string &out : outs)
            EXPECT_TRUE(read_image(out) == imported) << out;
        EXPECT_TRUE(temporaries_in(dir.path().string()).empty());
    }
}

}  // namespace
