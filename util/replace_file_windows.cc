/*
 * Writes new contents to a hidden file beside the target and moves it over the target once it is
 * flushed. open reserves an unused name, fill_pending_file writes to it, and commit flushes and
 * moves, in that order; each reopens the file by name, so no handle stays open between the steps.
 * replace_obstacle is asked before any work, again before the move, and once more if the move
 * fails, to supply the reason for the message. temporary_ stays non-empty while there is a file to
 * delete.
 */
#include <windows.h>

#include <cstdio>
#include <memory>

#include "util/platform.h"
#include "util/replace_file.h"
#include "util/report.h"
#include "util/windows_text.h"

namespace rivtex {

namespace {

bool fail(const std::string &path, const char *what) {
    report_error("Error writing \"%s\": %s\n", path.c_str(), what);
    return false;
}

// Why the target cannot be replaced now, or null when nothing stands in the
// way. Windows refuses to move over a read-only file, but not every system
// that runs Windows programs does, so the attribute is looked at here; a
// file open in a program that shares no deletion is found by asking for it.
const char *replace_obstacle(const std::wstring &target) {
    // A target that does not exist is no obstacle. Other failures to read the attributes are
    // passed over too, and show up when the temporary file is created or moved.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "cannot replace: Is a directory";
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return "cannot replace: the file is read-only";
    // The probe shares everything and opens the file without changing it, so a sharing violation
    // can only come from how another handle was opened.
    const HANDLE probe =
        CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return "cannot replace: another program has the file open";
        if (error == ERROR_ACCESS_DENIED)
            return "cannot replace: Permission denied";
        // Other errors are left for the move itself to settle.
        return nullptr;
    }
    CloseHandle(probe);
    return nullptr;
}

}  // namespace

bool pending_file::open(const char *path) {
    path_ = path;
    target_ = path_;
    const std::wstring target = wide_text(target_.c_str());
    if (const char *obstacle = replace_obstacle(target))
        return fail(path_, obstacle);
    // The dot goes in front of the leaf, so the file stays in the target's folder: "C:\d\out.bin"
    // gives "C:\d\.out.bin.rivtex-" and then the suffix.
    const size_t start = leaf_start(target_);
    const std::string stem = target_.substr(0, start) + "." + target_.substr(start) + ".rivtex-";
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // The process id separates programs running at once, and the counter separates files made
        // by one program within the same clock tick. At most 16 hexadecimal digits are written,
        // which fits the buffer.
        std::snprintf(suffix, sizeof suffix, "%lx%x",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>((serial++ * 2654435761u) ^ GetTickCount()));
        const std::string candidate = stem + suffix;
        // CREATE_NEW fails if the name is taken, so a file that belongs to someone else is never
        // overwritten.
        const HANDLE file = CreateFileW(wide_text(candidate.c_str()).c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            temporary_ = candidate;
            return true;
        }
        const DWORD error = GetLastError();
        // Only a name already in use is worth another try; any other error would come back each
        // time, so it ends the loop at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            const char *why = error == ERROR_PATH_NOT_FOUND  ? "No such file or directory"
                              : error == ERROR_ACCESS_DENIED ? "Permission denied"
                                                             : "the system refused";
            return fail(path_,
                        ("cannot create a temporary file beside it: " + std::string(why)).c_str());
        }
    }
    return fail(path_, "cannot create a temporary file beside it: File exists");
}

pending_file::~pending_file() {
    if (!temporary_.empty())
        DeleteFileW(wide_text(temporary_.c_str()).c_str());
}

bool pending_file::commit() {
    const std::wstring temporary = wide_text(temporary_.c_str());
    const std::wstring target = wide_text(target_.c_str());
    // FlushFileBuffers needs a handle with write access. The handle shares nothing, so it has to
    // be closed before the move, which would fail otherwise.
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // Time has passed since open, and the target may have become read-only or been opened by
    // another program.
    const char *obstacle = flushed ? replace_obstacle(target) : "cannot flush it";
    if (!obstacle && MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        temporary_.clear();
        return true;
    }
    // The obstacle may have appeared between the check and the move, so it is looked for again to
    // give a precise reason.
    if (!obstacle)
        obstacle = replace_obstacle(target);
    DeleteFileW(temporary.c_str());
    temporary_.clear();
    return fail(path_, obstacle ? obstacle : "cannot rename the temporary file over it");
}

bool fill_pending_file(const pending_file &file, const char *path, const uint8_t *data,
                       size_t size) {
    std::FILE *out = open_file(file.temporary_path().c_str(), "wb");
    if (!out) {
        report_error("Error writing \"%s\": cannot open the temporary file\n", path);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, out) == size;
    // fclose stands first so that the stream is closed even after a short write. It also writes
    // out what is still buffered, so a full disk may show only here.
    if (std::fclose(out) != 0 || !written) {
        report_error("Error writing \"%s\": cannot write the temporary file\n", path);
        return false;
    }
    return true;
}

}  // namespace rivtex
