// The one place that knows the operating system: files, folders, paths, the
// console and the processors. platform_posix.cc and platform_windows.cc give
// the same functions the same results; everything else calls these. Paths are
// UTF-8 on both (Windows takes them as UTF-16 at its API).
#ifndef RIVTEX_PLATFORM_H
#define RIVTEX_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rivtex {

// Arguments as UTF-8 (on Windows, read again from the UTF-16 command line),
// standard output and error in binary mode, and a console that shows UTF-8.
// The first thing each command's main does.
void start_program(int *argc, char ***argv);

// fopen for a UTF-8 path; "b" modes are bytes on every system.
std::FILE *open_file(const char *path, const char *mode);

// The length of an open file, found by seeking to its end (where it is left);
// -1 when it has none. seek_to: to a position from the start; false on failure.
// 64-bit on every system.
int64_t stream_size(std::FILE *file);
bool seek_to(std::FILE *file, int64_t position);

// The size of an open regular file from its status, without moving it; -1
// for anything else (a pipe, a device) or when there is no status.
int64_t regular_file_size(std::FILE *file);

enum class path_kind { missing, file, directory, other };
struct path_status {
    path_kind kind = path_kind::missing;
    int64_t size = 0;
    int error = 0;  // errno for a missing path
};
// What is at path, following symbolic links.
path_status status_of(const char *path);

// One directory level; false with errno set.
bool make_directory(const char *path);

// Every missing level of a directory path; true when a directory stands at
// path afterwards, else false with the reason in *why.
bool make_directories(const char *path, std::string *why);

// Creates the file or keeps its contents, and sets its times to now; 0 or -1.
int touch_file(const char *path);

// Removes a file; false with errno set.
bool remove_file(const char *path);

// The whole of a file, any size, read to its end (a pipe too); 0, or the
// errno of the failure (EISDIR for a directory).
int read_file_bytes(const char *path, std::vector<uint8_t> *bytes);

// The names in a directory in the system's order, "." and ".." included
// where the system gives them.
class directory_reader {
  public:
    directory_reader();
    ~directory_reader();
    directory_reader(const directory_reader &) = delete;
    directory_reader &operator=(const directory_reader &) = delete;
    // false with errno set when dir cannot be listed.
    bool open(const char *dir);
    // The next name, or null at the end.
    const char *next();
    // 0 when the listing closes normally.
    int close();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// The system's text for an errno value.
std::string error_text(int error);

// The processors this process may run on (its affinity mask), at least 1.
unsigned processor_count();

// The path from the root (drive) down, for a command that works from any
// folder; the path as given when it cannot be had.
std::string absolute_path(const std::string &path);

// Where the last component of path starts ('/' on every system, '\\' and a
// drive's ':' too on Windows).
size_t leaf_start(const std::string &path);

// One word of a command line for this system's shell (sh; cmd.exe on
// Windows), quoted only where the shell needs it.
std::string shell_word(const std::string &text);

}  // namespace rivtex

#endif
