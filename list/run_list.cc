#include "list/run_list.h"

#include <cstdio>
#include <string>

#include "list/gallery.h"
#include "list/inventory.h"
#include "list/json.h"
#include "list/sheets.h"
#include "list/table.h"
#include "util/report.h"

namespace rivtex::list {

namespace {

constexpr int kFailure = 1;

// A listing that cannot reach its reader (a full disk, a closed pipe) is a
// failure, not a success.
bool print(const std::string &text) {
    // fwrite may only fill the buffer, so a full disk can first show up in fflush; both results
    // count.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) {
        report_error("Error writing to standard output\n");
        return false;
    }
    return true;
}

}  // namespace

int run_list(const list_options &options) {
    if (options.gallery_dir && !check_gallery_dir(*options.gallery_dir))
        return kFailure;
    inventory listing;
    if (!read_inventory(options.rom_path, options.wheel_pal, &listing))
        return kFailure;
    const bool complete = listing.status == rom::block_status::ok;

    if (!options.json && !print(format_table(listing)))
        return kFailure;
    if (!complete) {
        rom::report_block_error(listing.status, listing.error_offset, listing.error_raw_size);
        return kFailure;
    }
    // Before the gallery, which links to the sheets in its folder.
    if (options.sheets_dir && !write_sheets(listing, *options.sheets_dir))
        return kFailure;
    if (options.gallery_dir && !write_gallery(listing, *options.gallery_dir))
        return kFailure;
    if (options.json)
        return print(format_json(listing)) ? 0 : kFailure;
    if (options.gallery_dir && !print(gallery_path(*options.gallery_dir) + "\n"))
        return kFailure;
    return 0;
}

}  // namespace rivtex::list
