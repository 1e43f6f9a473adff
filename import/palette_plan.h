// -p: the character palettes rewritten for the textures coloured through
// them. Three steps per palette: each texture read and matched by its own
// colours (on any thread), the palette planned, each changed texture given
// its entries and packed (on any thread).
#ifndef RIVTEX_IMPORT_PALETTE_PLAN_H
#define RIVTEX_IMPORT_PALETTE_PLAN_H

#include "import/plan.h"

namespace rivtex::import {

// Reads the texture's file; an absent or unchanged one keeps its indices
// (and their entries); a changed one is matched by own colours against the
// palette as its file leaves it, noting the colours no entry gives.
void read_for_palette(planned_texture *texture, const planned_palette &palette);

// Gives the free entries the colours the textures need; false
// (palette->failed) after a message when, with exact, they do not fit.
// Writes the -v line and the warning on merged colours.
bool plan_palette(import_plan *plan, planned_palette *palette, bool exact, bool verbose);

// The changed texture's new indices through the planned palette, packed.
void finish_for_palette(planned_texture *texture, const planned_palette &palette);

}  // namespace rivtex::import

#endif
