// The check before writing: the new image must scan back to what the
// import intends.
#ifndef RIVTEX_IMPORT_CHECK_H
#define RIVTEX_IMPORT_CHECK_H

#include <cstdint>
#include <vector>

#include "import/plan.h"

namespace rivtex::import {

// A changed room must not reach into the palettes the textures are coloured
// through, or the colours would change with it.
bool rooms_clear_of_palettes(const import_plan &plan, uint32_t wheel_pal);

// Puts the changed blocks and the rewritten palettes into the image.
void write_into_image(import_plan *plan);

// Scans the rewritten image as the dump will and checks that it finds the
// same blocks, each inflating to the intended indices through the same
// palette, whose bytes are the intended ones: a changed block must be the
// very block that was checked to inflate to its new indices, and every
// block's indices must have the fingerprint of the ones intended.
bool scans_as_intended(const import_plan &plan, uint32_t wheel_pal);

// The rewritten palettes whose new bytes hold a "MIO0" mark where the scan
// looks and the old bytes held none.
std::vector<uint32_t> palettes_with_new_marks(const import_plan &plan);

}  // namespace rivtex::import

#endif
