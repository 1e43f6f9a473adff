/*
 * Implements the platform functions with POSIX calls, and with std::filesystem for nested
 * directories and absolute paths. They print nothing: a failure comes back as a return value, in
 * several cases with the reason left in errno. directory_reader alone keeps something between
 * calls, an open DIR that next reads from and close releases.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "util/platform.h"

namespace rivtex {

// POSIX passes the arguments as plain bytes and its streams have no separate text mode, so there
// is nothing to set up.
void start_program(int *, char ***) {}

std::FILE *open_file(const char *path, const char *mode) {
    return std::fopen(path, mode);
}

int64_t stream_size(std::FILE *file) {
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    return ftello(file);
}

bool seek_to(std::FILE *file, int64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t regular_file_size(std::FILE *file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return static_cast<int64_t>(status.st_size);
}

path_status status_of(const char *path) {
    struct stat status;
    // Any failure of stat counts as missing, also a folder on the way that may not be searched;
    // error tells the cases apart.
    if (stat(path, &status) != 0)
        return {path_kind::missing, 0, errno};
    const path_kind kind = S_ISREG(status.st_mode)   ? path_kind::file
                           : S_ISDIR(status.st_mode) ? path_kind::directory
                                                     : path_kind::other;
    return {kind, static_cast<int64_t>(status.st_size), 0};
}

bool make_directory(const char *path) {
    return mkdir(path, 0777) == 0;
}

bool make_directories(const char *path, std::string *why) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // The absence of an error is not enough: what stands at path must also be a directory.
    if (!error && std::filesystem::is_directory(path, error))
        return true;
    *why = error ? error.message() : "not a directory";
    return false;
}

int touch_file(const char *path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return -1;
    // Null means the current time. The file is closed below even when this fails.
    const int times_set = utime(path, nullptr);
    const int closed = ::close(fd);
    return times_set == 0 && closed == 0 ? 0 : -1;
}

bool remove_file(const char *path) {
    return unlink(path) == 0;
}

int read_file_bytes(const char *path, std::vector<uint8_t> *bytes) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return errno;
    // A return below copies errno before this destructor runs, so close cannot change the error
    // reported.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const closing{fd};
    struct stat status;
    if (fstat(fd, &status) != 0)
        return errno;
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    // The size is only a first guess: a pipe starts at 0, and a file may grow while it is read.
    bytes->assign(S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) : 0, 0);
    size_t done = 0;
    for (;;) {
        // A full buffer grows before the next read, because asking for 0 bytes would return 0 and
        // pass for the end. A file of 100000 bytes fills its buffer, grows it to 150000, reads 0
        // and is cut back to 100000.
        if (done == bytes->size())
            bytes->resize(done + (done < 65536 ? 65536 : done / 2));
        const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    bytes->resize(done);
    return 0;
}

struct directory_reader::state {
    DIR *dir = nullptr;
};

directory_reader::directory_reader() : state_(std::make_unique<state>()) {}

directory_reader::~directory_reader() {
    close();
}

bool directory_reader::open(const char *dir) {
    close();
    state_->dir = opendir(dir);
    return state_->dir != nullptr;
}

const char *directory_reader::next() {
    // The name lies in storage of the DIR and holds only until the following next or close.
    const dirent *entry = state_->dir ? readdir(state_->dir) : nullptr;
    return entry ? entry->d_name : nullptr;
}

int directory_reader::close() {
    if (!state_->dir)
        return 0;
    const int result = closedir(state_->dir);
    // Keeps a later close, such as the destructor's, from closing it twice.
    state_->dir = nullptr;
    return result;
}

std::string error_text(int error) {
    return std::strerror(error);
}

unsigned processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // Used when the mask cannot be read; this count may itself be 0 when unknown.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

std::string absolute_path(const std::string &path) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(path, error);
    if (error)
        return path;
    whole = whole.lexically_normal();
    // A trailing '/' leaves an empty last component: "/a/b/" becomes "/a/b", while "/" is its own
    // parent and stays.
    if (whole.has_parent_path() && !whole.has_filename())
        whole = whole.parent_path();
    return whole.string();
}

size_t leaf_start(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// As it stands when no shell treats any of its characters specially, else
// in single quotes.
std::string shell_word(const std::string &text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./+,:@%-") == std::string::npos;
    if (plain)
        return text;
    // Inside single quotes only the quote itself is special, so it is written by closing, escaping
    // and reopening: it's becomes 'it'\''s'. Empty text becomes '' and so remains a word.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace rivtex
