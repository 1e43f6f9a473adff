// windows.h first: the others build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/platform.h"
#include "util/windows_text.h"

// mingw runs the destructors of thread_local objects from a thread-exit hook
// that must come before the one that frees thread-local storage, or they
// run on freed memory; the hooks run in the order they were first set, so
// this sets the destructors' hook before anything is thread-local.
extern "C" int __cxa_thread_atexit(void (*)(void *), void *, void *);  // NOLINT
extern "C" void *__dso_handle;                                         // NOLINT

namespace {

// Only the act of registering a destructor matters, so the one registered does nothing.
void nothing(void *) {}
// The initializer is a call, so it runs while the program's static objects are set up, before
// main. The value itself is never read.
[[maybe_unused]] const int destructors_first = __cxa_thread_atexit(nothing, nullptr, &__dso_handle);

}  // namespace

namespace rivtex {

namespace {

// Zero means that there is nothing to restore; it is set only after the switch to UTF-8 has
// succeeded.
UINT console_code_page = 0;

// An exit handler takes no arguments, hence the variable above. The code page belongs to the
// console, which outlives the program, so without this the user's shell would keep the changed
// one.
void restore_console() {
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
}

// The CRT's errno for what GetLastError says.
int errno_of(DWORD error) {
    // No case yields 0, so a caller that passes the result on can't turn a failure into success. A
    // file held open elsewhere, for instance, gives ERROR_SHARING_VIOLATION and so EACCES.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EINVAL;
    }
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

// Replaces the arguments given to main with ones made from the wide command line, since the narrow
// ones can lose characters that the system code page lacks. The vectors are static because argv
// points into them after the return. If the command line cannot be split, argc and argv stay as
// they were.
void start_program(int *argc, char ***argv) {
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        texts.clear();
        for (int i = 0; i < count; ++i)
            texts.push_back(narrow_text(wide[i]));
        LocalFree(wide);
        pointers.clear();
        // Pointers are taken only once texts is complete: a growing vector moves its strings, and
        // a short string keeps its characters inside itself. The null at the end keeps argv[argc]
        // null, as C programs expect.
        for (std::string &text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
        *argc = count;
        *argv = pointers.data();
    }
    // In text mode the CRT would turn "\n" into "\r\n" on output and alter input likewise, which
    // would damage binary data sent through a pipe.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT before = GetConsoleOutputCP();
    // The code page reads as 0 when there is no console, and then nothing is changed or
    // registered.
    if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        console_code_page = before;
        std::atexit(restore_console);
    }
}

std::FILE *open_file(const char *path, const char *mode) {
    return _wfopen(wide_text(path).c_str(), wide_text(mode).c_str());
}

// Leaves the stream at its end, so a caller that wants to read must seek first. The 64-bit calls
// are needed because long has 32 bits on Windows.
int64_t stream_size(std::FILE *file) {
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    return _ftelli64(file);
}

bool seek_to(std::FILE *file, int64_t position) {
    return _fseeki64(file, position, SEEK_SET) == 0;
}

// Asks about the open file itself, so unlike stream_size it does not move the position; a pipe or
// a console gives -1.
int64_t regular_file_size(std::FILE *file) {
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    return status.st_size;
}

path_status status_of(const char *path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide_text(path).c_str(), GetFileExInfoStandard, &data))
        return {path_kind::missing, 0, errno_of(GetLastError())};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {path_kind::directory, 0, 0};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return {path_kind::other, 0, 0};
    // The high half is widened before the shift, which would otherwise overflow 32 bits: high 1
    // and low 5 give 4294967301.
    const int64_t size =
        static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    return {path_kind::file, size, 0};
}

bool make_directory(const char *path) {
    if (CreateDirectoryW(wide_text(path).c_str(), nullptr))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool make_directories(const char *path, std::string *why) {
    const std::filesystem::path wide(wide_text(path));
    std::error_code error;
    std::filesystem::create_directories(wide, error);
    // create_directories also returns false when the directory was already there, so its result is
    // ignored and this check decides. The reason is written only on failure.
    if (!error && std::filesystem::is_directory(wide, error))
        return true;
    *why = error ? error.message() : "not a directory";
    return false;
}

int touch_file(const char *path) {
    // OPEN_ALWAYS creates a missing file and leaves the contents of an existing one alone.
    const HANDLE file = CreateFileW(wide_text(path).c_str(), FILE_WRITE_ATTRIBUTES | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Opening an existing file does not renew its times, so they are set here; the null leaves the
    // creation time unchanged. Both results are collected before the return so that the handle is
    // closed even if this fails.
    const bool times_set = SetFileTime(file, nullptr, &now, &now);
    const bool closed = CloseHandle(file);
    return times_set && closed ? 0 : -1;
}

bool remove_file(const char *path) {
    if (DeleteFileW(wide_text(path).c_str()))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

// Returns 0 or an errno value. Directories are ruled out first because opening one would fail with
// a less telling error.
int read_file_bytes(const char *path, std::vector<uint8_t> *bytes) {
    const path_status status = status_of(path);
    if (status.kind == path_kind::directory)
        return EISDIR;
    struct closer {
        void operator()(std::FILE *file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, closer> file(open_file(path, "rb"));
    if (!file)
        return errno;
    // The size is only a first guess, since the file may change while it is read and a device or
    // pipe has none; the end of the file decides.
    bytes->assign(status.kind == path_kind::file ? static_cast<size_t>(status.size) : 0, 0);
    size_t done = 0;
    for (;;) {
        // A full buffer grows by 65536 bytes at first and later by half. A 5-byte file fills its 5
        // bytes without reaching the end, so the buffer grows to 65541, the next read gets 0 and
        // the final resize cuts it back to 5.
        if (done == bytes->size())
            bytes->resize(done + (done < 65536 ? 65536 : done / 2));
        const size_t got = std::fread(bytes->data() + done, 1, bytes->size() - done, file.get());
        done += got;
        if (got == 0 || done < bytes->size()) {
            // EIO stands in when errno was not set, since 0 would mean success.
            if (std::ferror(file.get()))
                return errno != 0 ? errno : EIO;
            if (std::feof(file.get()))
                break;
        }
    }
    bytes->resize(done);
    return 0;
}

// FindFirstFileW delivers the first entry together with the handle, so pending keeps that entry
// for the first call of next. name owns the text that next returns.
struct directory_reader::state {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found;
    bool pending = false;  // found holds a name not yet given
    std::string name;
};

directory_reader::directory_reader() : state_(std::make_unique<state>()) {}

directory_reader::~directory_reader() {
    close();
}

bool directory_reader::open(const char *dir) {
    close();
    std::wstring pattern = wide_text(dir);
    if (pattern.empty()) {
        errno = ENOENT;
        return false;
    }
    // After a bare "C:" no separator is added: "C:*" lists the current folder of that drive,
    // whereas "C:\*" would list its root.
    if (!is_separator(pattern.back()) && pattern.back() != L':')
        pattern += L'\\';
    pattern += L'*';
    state_->find = FindFirstFileW(pattern.c_str(), &state_->found);
    if (state_->find != INVALID_HANDLE_VALUE) {
        state_->pending = true;
        return true;
    }
    // The error is saved at once because status_of makes system calls that may overwrite it. A
    // folder without entries counts as open but has no handle, so next returns null straight away.
    const DWORD error = GetLastError();
    // An existing folder without a single entry (a drive's empty root).
    if (error == ERROR_FILE_NOT_FOUND && status_of(dir).kind == path_kind::directory)
        return true;
    errno = errno_of(error);
    return false;
}

// The returned text lasts until the next call that succeeds or until the reader is destroyed. Null
// stands for the end of the listing and for an error alike.
const char *directory_reader::next() {
    if (!state_->pending) {
        if (state_->find == INVALID_HANDLE_VALUE || !FindNextFileW(state_->find, &state_->found))
            return nullptr;
    }
    state_->pending = false;
    state_->name = narrow_text(state_->found.cFileName);
    return state_->name.c_str();
}

// May be called repeatedly; open and the destructor rely on that. Clearing pending keeps a
// leftover name from being given out after the close.
int directory_reader::close() {
    state_->pending = false;
    if (state_->find == INVALID_HANDLE_VALUE)
        return 0;
    const bool closed = FindClose(state_->find);
    state_->find = INVALID_HANDLE_VALUE;
    return closed ? 0 : -1;
}

std::string error_text(int error) {
    return std::strerror(error);
}

unsigned processor_count() {
    DWORD_PTR process = 0, system = 0;
    // Each set bit is one processor this process may use, so a mask of binary 1011 gives 3. The
    // mask can be 0 for a process that spans processor groups, and then the system's own count is
    // used.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::string absolute_path(const std::string &path) {
    const std::wstring wide = wide_text(path.c_str());
    // With no buffer the call returns the size including the terminating null, and on success the
    // second call returns the length without it: 5 and then 4 for "C:\a". A length that reaches
    // size means that the path grew in between, for example through a change of the current
    // folder.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring whole(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, whole.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    whole.resize(length);
    // "C:\dir\" names the folder "C:\dir"; a root keeps its separator.
    while (whole.size() > 3 && is_separator(whole.back()))
        whole.pop_back();
    return narrow_text(whole.c_str());
}

size_t leaf_start(const std::string &path) {
    const size_t separator = path.find_last_of("/\\");
    size_t start = separator == std::string::npos ? 0 : separator + 1;
    if (start == 0 && path.size() >= 2 && path[1] == ':')
        start = 2;  // "C:name"
    return start;
}

// cmd.exe gives characters other than these a meaning of their own, so a
// word holding any of them is double-quoted; backslashes before the closing
// quote are doubled so that the program's own parsing keeps them.
std::string shell_word(const std::string &text) {
    // An empty word is not plain: it must become a pair of quotes or it would vanish from the
    // command line.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_.\\/:-") == std::string::npos;
    if (plain)
        return text;
    // For "C:\my dir\" this counts 1, so one more backslash is added and the word ends in two
    // before the closing quote. A single one would escape that quote.
    size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\')
        ++trailing;
    return "\"" + text + std::string(trailing, '\\') + "\"";
}

}  // namespace rivtex
