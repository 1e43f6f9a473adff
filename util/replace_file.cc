#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/report.h"

namespace rivtex {

namespace {

// "dir/.name.XXXXXX" for "dir/name": hidden, and on the same file system so
// the rename cannot fail for that reason.
std::string temporary_pattern(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, leaf) + "." + path.substr(leaf) + ".XXXXXX";
}

bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// mkstemp makes the file 0600; a replaced file should look like any other.
mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool replace_file(const char *path, const uint8_t *data, size_t size) {
    std::string temp = temporary_pattern(path);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        report_error("Error writing \"%s\": %s\n", path, std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, creation_mode()) == 0 && write_all(fd, data, size) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        report_error("Error writing \"%s\": %s\n", path, std::strerror(error));
    }
    return ok;
}

}  // namespace rivtex
