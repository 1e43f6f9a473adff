/*
 * Runs the three steps of a pending_file in order, stopping at the first failure; its destructor
 * then removes any temporary file left.
 */
#include "util/replace_file.h"

namespace rivtex {

bool replace_file(const char *path, const uint8_t *data, size_t size) {
    pending_file file;
    return file.open(path) && fill_pending_file(file, path, data, size) && file.commit();
}

}  // namespace rivtex
