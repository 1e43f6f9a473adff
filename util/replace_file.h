// Output files that are never seen half-written.
#ifndef RIVTEX_REPLACE_FILE_H
#define RIVTEX_REPLACE_FILE_H

#include <cstddef>
#include <cstdint>

namespace rivtex {

// Writes size bytes as the whole of path: to a new temporary file in path's
// directory, flushed to the disk, then renamed over path, with the
// permissions a newly created file gets. True when done; otherwise one line
// "Error writing \"<path>\": <reason>" on standard error, the temporary file
// removed and whatever was at path left as it was.
bool replace_file(const char *path, const uint8_t *data, size_t size);

}  // namespace rivtex

#endif
