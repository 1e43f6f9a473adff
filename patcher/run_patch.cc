/*
 * Carries out the three commands of rivtex-patch on whole files held in memory. Applying and
 * describing both start with read_whole_patch, which accepts a patch only when its header parses
 * and its own CRC32 matches, so later steps can rely on the header's sizes and CRC32s. Applying
 * also accepts a ROM image stored in another byte order than the patch expects: the source is
 * reordered, patched, and the result brought back to the order the file had. Output is written
 * only after the patch library reports success, and run_patch turns an allocation failure into an
 * ordinary failure status.
 */
#include "patcher/run_patch.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "patch/bps_format.h"
#include "patch/patch.h"
#include "rom/rom.h"
#include "util/platform.h"
#include "util/replace_file.h"
#include "util/report.h"

namespace rivtex::patcher {

namespace {

constexpr int kFailure = 1;

// The buffers from bps_create and bps_apply come from malloc, so they must be released with free,
// not delete.
struct free_deleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using malloc_bytes = std::unique_ptr<uint8_t, free_deleter>;

// The whole file; false after one line naming it. A directory is refused
// rather than read as an empty file.
bool read_file(const std::string &path, std::vector<uint8_t> *bytes) {
    const int error = read_file_bytes(path.c_str(), bytes);
    if (error != 0)
        report_error("Error reading \"%s\": %s\n", path.c_str(), error_text(error).c_str());
    return error == 0;
}

// Returns unsigned so that the result can go straight to a %08X conversion.
unsigned crc32_of(const std::vector<uint8_t> &bytes) {
    return patch::crc32_of(bytes.data(), bytes.size());
}

// The patch's header and footer, its own CRC32 checked: false after one
// line saying it is no patch or a damaged one.
bool read_whole_patch(const std::string &path, const std::vector<uint8_t> &bytes,
                      patch::patch_header *header) {
    // The magic is looked at again only to choose the message: a file that starts with BPS1 is
    // called damaged, any other is called no patch. The size test comes first so that memcmp never
    // reads past a shorter file.
    if (patch::read_header(bytes.data(), bytes.size(), header) != BPS_OK) {
        const bool magic = bytes.size() >= 4 && std::memcmp(bytes.data(), "BPS1", 4) == 0;
        report_error(
            magic ? "\"%s\" is a damaged or truncated BPS patch\n" : "\"%s\" is not a BPS patch\n",
            path.c_str());
        return false;
    }
    // A patch's last 4 bytes hold its own CRC32, which covers everything before them. The
    // subtraction cannot wrap, because read_header has already required the 12-byte footer.
    const unsigned crc = patch::crc32_of(bytes.data(), bytes.size() - 4);
    if (crc != header->patch_crc) {
        report_error(
            "\"%s\" is a damaged or truncated BPS patch: its CRC32 is %08X, it records "
            "%08X\n",
            path.c_str(), crc, static_cast<unsigned>(header->patch_crc));
        return false;
    }
    return true;
}

// The sizes are compared first, so a source of the wrong length is turned down without computing
// its CRC32.
bool source_matches(const std::vector<uint8_t> &source, const patch::patch_header &header) {
    return source.size() == header.source_size && crc32_of(source) == header.source_crc;
}

// Brings an image stored in order `from` into order `to`, or back.
void reorder(std::vector<uint8_t> *bytes, rom::byte_order from, rom::byte_order to) {
    // Goes by way of big-endian: the first swap undoes `from`, the second applies `to`, and a swap
    // for big_endian does nothing. From byte_swapped to word_swapped, 37 80 40 12 becomes 80 37 12
    // 40 and then 40 12 37 80.
    rom::swap_byte_order(bytes->data(), bytes->size(), from);
    rom::swap_byte_order(bytes->data(), bytes->size(), to);
}

// The order the patch's source is in when SOURCE is a ROM image stored
// otherwise: SOURCE is left in that order. Unknown when no order matches,
// with SOURCE as it was.
rom::byte_order find_patch_order(std::vector<uint8_t> *source, rom::byte_order stored,
                                 const patch::patch_header &header) {
    // Reordering never changes the length, so a source of another size cannot match in any order.
    if (stored == rom::byte_order::unknown || source->size() != header.source_size)
        return rom::byte_order::unknown;
    for (const rom::byte_order order : {rom::byte_order::big_endian, rom::byte_order::byte_swapped,
                                        rom::byte_order::word_swapped}) {
        // The caller has already found that the stored order does not match, which leaves two
        // orders to try.
        if (order == stored)
            continue;
        reorder(source, stored, order);
        if (crc32_of(*source) == header.source_crc)
            return order;
        // Undone before the next try, since reorder expects the bytes in the stored order. It also
        // lets the caller's error message give the CRC32 of the file as it is on disk.
        reorder(source, order, stored);
    }
    return rom::byte_order::unknown;
}

// Has no default case; BPS_OK and values outside the enum end at the last return.
const char *failure_of(bps_result result) {
    switch (result) {
        case BPS_BAD_PATCH:
            return "the patch is damaged: an action reaches outside the source or the target";
        case BPS_WRONG_SOURCE:
            return "the patch is for another source";
        case BPS_BAD_TARGET:
            return "the result does not have the CRC32 the patch records";
        case BPS_BAD_CHECKSUM:
            return "the patch is damaged: its CRC32 does not match";
        case BPS_NO_MEMORY:
            return "out of memory";
        case BPS_OK:
            break;
    }
    return "unknown failure";
}

}  // namespace

int run_apply(const std::string &source_path, const std::string &patch_path,
              const std::string &out_path) {
    std::vector<uint8_t> source, patch;
    patch::patch_header header;
    if (!read_file(source_path, &source) || !read_file(patch_path, &patch) ||
        !read_whole_patch(patch_path, patch, &header)) {
        return kFailure;
    }
    // Must be taken before find_patch_order, which may change the order of the source in memory.
    const rom::byte_order stored = rom::stored_byte_order(source.data(), source.size());
    // Stays equal to stored, even when that is unknown, if the source matches as it is; the result
    // is then written without any swap.
    rom::byte_order applied_in = stored;
    if (!source_matches(source, header)) {
        applied_in = find_patch_order(&source, stored, header);
        if (applied_in == rom::byte_order::unknown) {
            report_error(
                "Error applying \"%s\": it is for a source of %llu bytes with CRC32 %08X; "
                "\"%s\" has %zu bytes with CRC32 %08X\n",
                patch_path.c_str(), static_cast<unsigned long long>(header.source_size),
                static_cast<unsigned>(header.source_crc), source_path.c_str(), source.size(),
                crc32_of(source));
            return kFailure;
        }
    }
    uint8_t *out = nullptr;
    size_t out_size = 0;
    const bps_result result =
        bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &out_size);
    // Takes ownership before the result is looked at, so each return below frees the buffer; after
    // a failure the pointer is null and there is nothing to free.
    const malloc_bytes target(out);
    if (result != BPS_OK) {
        report_error("Error applying \"%s\" to \"%s\": %s\n", patch_path.c_str(),
                     source_path.c_str(), failure_of(result));
        return kFailure;
    }
    // The result is in the order the patch was made for. The first swap makes it big-endian, the
    // second gives it the order of the source file.
    if (applied_in != stored) {
        rom::swap_byte_order(target.get(), out_size, applied_in);
        rom::swap_byte_order(target.get(), out_size, stored);
    }
    if (!replace_file(out_path.c_str(), target.get(), out_size))
        return kFailure;
    // Told only once the file has been written, and on standard error although the status is 0.
    if (applied_in != stored) {
        report_error(
            "Note: \"%s\" is %s and the patch is for its %s form: applied to that form, the "
            "result is written %s\n",
            source_path.c_str(), rom::byte_order_name(stored), rom::byte_order_name(applied_in),
            rom::byte_order_name(stored));
    }
    return 0;
}

int run_create(const std::string &source_path, const std::string &target_path,
               const std::string &patch_path) {
    std::vector<uint8_t> source, target;
    if (!read_file(source_path, &source) || !read_file(target_path, &target))
        return kFailure;
    uint8_t *bytes = nullptr;
    size_t size = 0;
    const bps_result result =
        bps_create(source.data(), source.size(), target.data(), target.size(), &bytes, &size);
    // Owned from here on, so the buffer is freed whether or not replace_file succeeds.
    const malloc_bytes patch(bytes);
    if (result != BPS_OK) {
        report_error("Error creating \"%s\": %s\n", patch_path.c_str(), failure_of(result));
        return kFailure;
    }
    return replace_file(patch_path.c_str(), patch.get(), size) ? 0 : kFailure;
}

namespace {

// Metadata as one line: printable ASCII as it is, other bytes, quotes and
// backslashes as escapes, so no byte of the patch reaches the terminal raw.
std::string quoted(const uint8_t *bytes, size_t size) {
    std::string text = "\"";
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (b == '"' || b == '\\') {
            text += '\\';
            text += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            // Room for the four characters of an escape such as \x0A and the terminating null.
            // Bytes from 0x80 up also come here, as b is unsigned.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", b);
            text += escape;
        }
    }
    return text + "\"";
}

}  // namespace

int run_info(const std::string &patch_path) {
    std::vector<uint8_t> patch;
    patch::patch_header header;
    if (!read_file(patch_path, &patch) || !read_whole_patch(patch_path, patch, &header))
        return kFailure;
    // With null source and target the actions are only checked and counted, so describing a patch
    // needs no other file. This comes before any printing, so a patch with a bad action yields an
    // error line and no partial report.
    patch::action_counts counts;
    if (patch::run_actions(header, patch.data(), nullptr, nullptr, &counts) != BPS_OK) {
        report_error(
            "\"%s\" is a damaged BPS patch: an action reaches outside the source or "
            "the target\n",
            patch_path.c_str());
        return kFailure;
    }
    const std::string metadata =
        header.metadata_size == 0
            ? "none"
            : std::to_string(header.metadata_size) + " bytes, " +
                  quoted(patch.data() + header.metadata_at, header.metadata_size);
    const uint64_t total =
        counts.source_read + counts.target_read + counts.source_copy + counts.target_copy;
    report_progress(
        "BPS patch \"%s\": %zu bytes, CRC32 %08X\n"
        "Source: %llu bytes, CRC32 %08X\n"
        "Target: %llu bytes, CRC32 %08X\n"
        "Metadata: %s\n"
        "Actions: %llu (SourceRead %llu, TargetRead %llu, SourceCopy %llu, TargetCopy %llu)\n",
        patch_path.c_str(), patch.size(), static_cast<unsigned>(header.patch_crc),
        static_cast<unsigned long long>(header.source_size),
        static_cast<unsigned>(header.source_crc),
        static_cast<unsigned long long>(header.target_size),
        static_cast<unsigned>(header.target_crc), metadata.c_str(),
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(counts.source_read),
        static_cast<unsigned long long>(counts.target_read),
        static_cast<unsigned long long>(counts.source_copy),
        static_cast<unsigned long long>(counts.target_copy));
    // Buffered output may fail only when it is flushed, for instance on a full disk; ferror also
    // catches an error from an earlier write. Without this check a lost report would still end
    // with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report_error("Error writing to standard output\n");
        return kFailure;
    }
    return 0;
}

// Each case returns, so the last line is reached after an allocation failure or for a value that
// is no command. Vectors and malloc_bytes release their memory as the exception passes through the
// commands.
int run_patch(const patch_options &options) {
    try {
        switch (options.what) {
            case command::apply:
                return run_apply(options.files[0], options.files[1], options.files[2]);
            case command::create:
                return run_create(options.files[0], options.files[1], options.files[2]);
            case command::info:
                return run_info(options.files[0]);
        }
    } catch (const std::bad_alloc &) {
        report_error("Error allocating memory\n");
    }
    return kFailure;
}

}  // namespace rivtex::patcher
