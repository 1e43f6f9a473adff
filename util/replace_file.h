// Output files that appear whole or not at all: the bytes go to a temporary
// file beside the target, which is flushed to disk and renamed over it.
#ifndef RIVTEX_REPLACE_FILE_H
#define RIVTEX_REPLACE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rivtex {

// A temporary file waiting to replace its target. When the target is a
// symbolic link, the file it finally names is replaced and the link stays a
// link. Destroying the object without commit removes the temporary file.
class pending_file {
  public:
    // Creates the temporary file; false after one line on standard error
    // naming path (a directory, an unwritable directory, a loop of links).
    bool open(const char *path);
    ~pending_file();

    // Where to write the contents: an empty file, open for no one else.
    const std::string &temporary_path() const { return temporary_; }

    // Flushes the temporary file to disk and renames it over the target;
    // false after one line on standard error, with the temporary file gone
    // and the target as it was.
    bool commit();

  private:
    std::string path_;       // as the caller named it, for messages
    std::string target_;     // what the rename replaces
    std::string temporary_;  // empty once committed or removed
};

// Writes size bytes as the whole of the file's temporary file; false after
// one line on standard error naming path.
bool fill_pending_file(const pending_file &file, const char *path, const uint8_t *data,
                       size_t size);

// Writes size bytes as the whole of path through a pending_file; false after
// one line on standard error, leaving whatever path held.
bool replace_file(const char *path, const uint8_t *data, size_t size);

}  // namespace rivtex

#endif
