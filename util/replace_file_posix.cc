/*
 * Builds the new contents in a hidden file beside the target and renames it into place, so that
 * another program opening the target finds the old contents or the new ones. The steps must run in
 * order: open follows links and creates the file with its final mode, fill_pending_file reopens it
 * by name to write, and commit flushes and renames. They share temporary_, which is non-empty
 * while there is a file to remove. Failures are reported through fail, with the errno value of the
 * step that went wrong.
 */
#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "util/report.h"

namespace rivtex {

namespace {

// A chain of 40 links is still followed; one of 41 ends in ELOOP.
constexpr int kMaxLinks = 40;

// Gives "." for "x", "/" for "/x" and "a" for "a/x", so the result is never empty and a name can
// be appended after a slash.
std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a rename must replace: path itself, or what its chain of symbolic
// links ends at (which need not exist yet). Empty with errno set on failure.
std::string final_target(const std::string &path) {
    std::string target = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat status;
        // lstat looks at the link and not at what it names. A missing file ends the chain too, so
        // a dangling link leads to the file that is to be created.
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return target;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t length = readlink(target.c_str(), link.data(), PATH_MAX);
        if (length < 0)
            return {};
        std::string next(link.data(), static_cast<size_t>(length));
        // A relative link counts from the folder that holds it: "/d/link.bin" naming "real/t.bin"
        // leads to "/d/real/t.bin".
        if (next[0] != '/')
            next = directory_of(target).append("/").append(next);
        target = std::move(next);
    }
    errno = ELOOP;
    return {};
}

bool fail(const std::string &path, const char *what, int error) {
    report_error("Error writing \"%s\": %s: %s\n", path.c_str(), what, std::strerror(error));
    return false;
}

}  // namespace

bool pending_file::open(const char *path) {
    path_ = path;
    target_ = final_target(path_);
    if (target_.empty())
        return fail(path_, "cannot follow its links", errno);
    mode_t mode = 0;
    struct stat status;
    if (stat(target_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return fail(path_, "cannot replace", EISDIR);
        mode = status.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so the old value is put straight back. A mask of
        // 022 gives a new file the mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const size_t slash = target_.rfind('/');
    const std::string leaf = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The file goes in the target's own folder because a rename cannot cross file systems. For
    // "/d/out.bin" the pattern is "/d/.out.bin.rivtex-XXXXXX", and mkstemp overwrites the X's with
    // the name it chose.
    std::string pattern = directory_of(target_) + "/." + leaf + ".rivtex-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        return fail(path_, "cannot create a temporary file beside it", errno);
    temporary_ = pattern;
    // mkstemp creates the file for its owner only, so the mode is set explicitly; fchmod is not
    // subject to the umask.
    const bool moded = fchmod(fd, mode) == 0;
    const int error = errno;
    close(fd);
    if (!moded) {
        unlink(temporary_.c_str());
        temporary_.clear();
        return fail(path_, "cannot set the temporary file's mode", error);
    }
    return true;
}

pending_file::~pending_file() {
    if (!temporary_.empty())
        unlink(temporary_.c_str());
}

bool pending_file::commit() {
    const int fd = ::open(temporary_.c_str(), O_RDONLY);
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    const bool synced = fd >= 0 && fsync(fd) == 0;
    int error = errno;
    if (fd >= 0)
        close(fd);
    if (synced && rename(temporary_.c_str(), target_.c_str()) == 0) {
        // The temporary name no longer exists, so the destructor must not try to remove it.
        temporary_.clear();
        // The rename itself reaches the disk with the directory.
        const int dir = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            // The result is ignored because the target has already been replaced by now.
            fsync(dir);
            close(dir);
        }
        return true;
    }
    // Only when the flush worked is the failure the rename's; otherwise error keeps the value
    // saved before close could change it.
    if (synced)
        error = errno;
    unlink(temporary_.c_str());
    temporary_.clear();
    return fail(path_, synced ? "cannot rename the temporary file over it" : "cannot flush it",
                error);
}

bool fill_pending_file(const pending_file &file, const char *path, const uint8_t *data,
                       size_t size) {
    const int fd = ::open(file.temporary_path().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return fail(path, "cannot open the temporary file", errno);
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop goes on from done, and an interrupted
        // call is simply repeated. A result of 0 sets no errno and is reported as a full disk
        // instead of looping for ever.
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            close(fd);
            return fail(path, "cannot write the temporary file", error);
        }
        done += static_cast<size_t>(written);
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (close(fd) != 0)
        return fail(path, "cannot write the temporary file", errno);
    return true;
}

}  // namespace rivtex
