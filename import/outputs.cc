/*
 * Builds the patch in memory, fills a pending file for each output asked for, and commits them at
 * the end. With an in-memory image, the new bytes go to its write callback instead of a file.
 * dry_run is not consulted here, so keeping a dry run from writing falls to the caller.
 */
#include "import/outputs.h"

#include <cstdlib>
#include <memory>

#include "patch/patch.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::import {

namespace {

struct free_deleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

}  // namespace

std::string outputs_named(const import_options &options) {
    std::string named;
    for (const std::string *path : {&options.out_rom, &options.bps_path}) {
        // The joining word depends on what is already named, so a patch alone also starts with "
        // into ".
        if (!path->empty())
            named += (named.empty() ? " into \"" : " and \"") + *path + "\"";
    }
    return named;
}

bool write_outputs(const import_options &options, const uint8_t *image, uint32_t size,
                   const std::vector<uint8_t> &as_read) {
    const image_in_memory *memory = options.in_memory;
    pending_file rom_file, patch_file;
    if (!options.bps_path.empty()) {
        uint8_t *bytes = nullptr;
        size_t patch_size = 0;
        if (bps_create(as_read.data(), as_read.size(), image, size, &bytes, &patch_size) !=
            BPS_OK) {
            report_error("Error allocating memory for the patch \"%s\"\n",
                         options.bps_path.c_str());
            return false;
        }
        // Takes ownership at once, so the buffer is freed on the early return as well as at the
        // end of the block.
        const std::unique_ptr<uint8_t, free_deleter> patch(bytes);
        if (!patch_file.open(options.bps_path.c_str()) ||
            !fill_pending_file(patch_file, options.bps_path.c_str(), patch.get(), patch_size)) {
            return false;
        }
    }
    const bool to_file = !options.out_rom.empty() && !memory;
    if (to_file && (!rom_file.open(options.out_rom.c_str()) ||
                    !fill_pending_file(rom_file, options.out_rom.c_str(), image, size))) {
        return false;
    }
    // The patch is still right when OUT_ROM cannot follow it, even when
    // OUT_ROM names XELO_ROM, which it would have replaced.
    if (!options.bps_path.empty() && !patch_file.commit())
        return false;
    // The callback runs even when out_rom is empty, and its result becomes the result of the whole
    // call.
    if (memory)
        return memory->write(memory->context, image, size);
    return !to_file || rom_file.commit();
}

}  // namespace rivtex::import
