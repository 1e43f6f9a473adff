// The files an import writes: OUT_ROM, the patch, or both.
#ifndef RIVTEX_IMPORT_OUTPUTS_H
#define RIVTEX_IMPORT_OUTPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "import/options.h"

namespace rivtex::import {

// The summary's words for them: ` into "out.z64" and "mod.bps"`, one of the
// two, or nothing.
std::string outputs_named(const import_options &options);

// Writes the new image (size bytes in the order XELO_ROM is stored in) to
// OUT_ROM and the patch from as_read, XELO_ROM's bytes as read, to it. Both
// temporary files are written whole before either is renamed, the patch
// first, so a failure before the renames changes nothing; false after a
// line on standard error.
bool write_outputs(const import_options &options, const uint8_t *image, uint32_t size,
                   const std::vector<uint8_t> &as_read);

}  // namespace rivtex::import

#endif
