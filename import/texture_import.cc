/*
 * Turns one texture's picture into a new compressed block, or finds that nothing has to change.
 * import_texture runs the whole path: read_texture unpacks the present indices and picks the
 * picture, matched turns pixels into palette indices, and packed compresses these and brings them
 * under the block's room if it can. The steps share a texture_result whose outcome starts as
 * failed, so an early return needs no further marking. The ROM bytes are only read here; the new
 * block is left in the result for the caller to store.
 */
#include "import/texture_import.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fit/fit.h"
#include "import/own_colour.h"
#include "mio0/block_extent.h"
#include "mio0/mio0.h"
#include "texture/texture.h"
#include "texture/texture_internal.h"
#include "util/report.h"

namespace rivtex::import {

namespace {

// Gives each pixel a palette index. Pixels without an exact entry are an error with job.exact and
// otherwise only a warning, in which case the indices of the nearest colours stand.
bool matched(const texture_job &job, const ci_palette &palette, const rgba_pixel *pixels,
             const uint8_t *current, std::vector<uint8_t> *indices) {
    indices->resize(kTextureSize);
    ci_match match;
    if (rgba_to_ci8(pixels, &palette, kTextureWidth, kTextureHeight, current, indices->data(),
                    &match) != 0) {
        return false;
    }
    if (match.inexact == 0)
        return true;
    if (job.exact) {
        // Pixels lie row by row, 64 to a row, so a first mismatch at (3, 2) is element 2 * 64 + 3
        // = 131.
        const rgba_pixel &p = pixels[match.first_y * kTextureWidth + match.first_x];
        report_error(
            "%s: %u %s not in the palette; the first, at (%d, %d), is "
            "#%02X%02X%02X%02X\n",
            job.name.c_str(), static_cast<unsigned>(match.inexact),
            match.inexact == 1 ? "pixel is" : "pixels are", match.first_x, match.first_y, p.red,
            p.green, p.blue, p.alpha);
        return false;
    }
    report_error(
        "Warning: %s: %u %s not in the palette and take%s the nearest colour "
        "(squared distance up to %u)\n",
        job.name.c_str(), static_cast<unsigned>(match.inexact),
        match.inexact == 1 ? "pixel is" : "pixels are", match.inexact == 1 ? "s" : "",
        static_cast<unsigned>(match.max_error));
    return true;
}

void warn_fitted(const texture_job &job, const fit_stats &stats) {
    // Stays "inf" when the error is 0, which would otherwise be a division by zero below.
    char psnr[16] = "inf";
    if (stats.error > 0) {
        // The largest possible squared error: 255 squared for each of three channels of each
        // opaque pixel. With 4096 opaque pixels and a total error of 4096, the ratio is 195075 and
        // the text reads 52.9.
        const double peak = 255.0 * 255.0 * 3.0 * stats.opaque;
        std::snprintf(psnr, sizeof psnr, "%.1f",
                      10.0 * std::log10(peak / static_cast<double>(stats.error)));
    }
    report_error(
        "Warning: %s: fitted into its room of %u bytes: %u pixel%s changed, largest squared "
        "distance %u, PSNR %s dB\n",
        job.name.c_str(), static_cast<unsigned>(job.block.room),
        static_cast<unsigned>(stats.changed), stats.changed == 1 ? "" : "s",
        static_cast<unsigned>(stats.max_distance), psnr);
}

// Over the room: indices of entries of the same colours, then with -f the
// nearest to the own colours. The block's length, -1 when none fits, -2
// when the fit failed.
int32_t refitted(const texture_job &job, const ci_palette &palette,
                 const std::vector<uint8_t> &indices, const uint16_t *own, uint8_t *out,
                 uint8_t *block, packing *how) {
    std::array<uint16_t, 256> entries;
    for (unsigned i = 0; i < 256; ++i)
        entries[i] = entry_texel(palette, i);
    std::vector<uint16_t> target(kTextureSize);
    // The target is the texel that each pixel shows with its matched index, so the first attempt
    // asks for the same picture by way of other indices.
    for (uint32_t k = 0; k < kTextureSize; ++k)
        target[k] = entries[indices[k]];
    const fit_input input = {indices.data(), target.data(), entries.data(),
                             static_cast<int32_t>(kTextureSize),
                             static_cast<int32_t>(job.block.room)};
    // Duplicate entries give this attempt its freedom: where two entries hold the same texel,
    // either index paints the same pixel.
    int32_t length = fit_equal_colours(&input, out, block);
    if (length >= 0)
        *how = packing::exchanged;
    // Only -1, no block fits, leads on to the lossy fit. A success or another failure is returned
    // as it is, and so is -1 when fitting is off or there are no own colours.
    if (length != -1 || !job.fit || !own)
        return length;
    // A pixel whose kind no entry has took the nearest entry of the other
    // kind, which the fit keeps.
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        // Bit 0 of a texel tells opaque from transparent. With own 0xF801 and target 0xF800 the
        // kinds differ and the target stays; with own 0xF801 and target 0xF841 it becomes 0xF801.
        if ((own[k] & 1) == (target[k] & 1))
            target[k] = own[k];
    }
    // input points at the target's storage, so the values just written are what this call sees.
    // Resizing target in between would leave that pointer dangling.
    length = fit_indices(&input, out, block);
    if (length < 0)
        return length;
    *how = packing::fitted;
    fit_stats stats;
    // Measures against the updated target, so the warning states the distance from the picture's
    // own colours, not from the matched entries.
    fit_measure(&input, out, &stats);
    warn_fitted(job, stats);
    return length;
}

// The greedy block when it fits the room, else the smallest block there is,
// else one of other indices (refitted).
bool packed(const texture_job &job, const ci_palette &palette, const std::vector<uint8_t> &indices,
            const uint16_t *own, texture_result *result) {
    // Sized for the worst case of a whole texture, so every attempt below can write its block into
    // the same buffer.
    std::vector<uint8_t> block(MIO0_MAX_BLOCK_SIZE(kTextureSize));
    int32_t length =
        mio0_compress(indices.data(), static_cast<int32_t>(kTextureSize), block.data());
    // The sign is tested before the cast, because a negative length would turn into a huge
    // unsigned one and look like a block over its room.
    if (length >= 0 && static_cast<uint32_t>(length) > job.block.room) {
        length = mio0_compress_smallest(indices.data(), static_cast<int32_t>(kTextureSize),
                                        block.data());
    }
    if (length < 0)
        return false;
    // Follows whichever indices the block encodes. After a refit it points to the replaced ones,
    // which the check and the fingerprint below must use instead of the matched ones.
    const uint8_t *chosen = indices.data();
    std::vector<uint8_t> other;
    result->how = packing::packed;
    if (static_cast<uint32_t>(length) > job.block.room) {
        other.resize(kTextureSize);
        // Kept for the message, as length is overwritten by the refit. A smallest block of 1500
        // bytes with a room of 1400 is reported as 100 over.
        const int32_t smallest = length;
        length = refitted(job, palette, indices, own, other.data(), block.data(), &result->how);
        if (length == -1) {
            report_error("%s: packed texture is %u bytes, room is %u (%u over)\n", job.name.c_str(),
                         static_cast<unsigned>(smallest), static_cast<unsigned>(job.block.room),
                         static_cast<unsigned>(smallest - job.block.room));
            // Lets a caller tell "too big" from the other failures, which leave this false.
            result->over_room = true;
            return false;
        }
        if (length < 0) {
            report_error("%s: the texture could not be fitted into its room\n", job.name.c_str());
            return false;
        }
        chosen = other.data();
    }
    // The block must give the indices back before it may go into the image.
    uint8_t back[kTextureSize];
    // Does two jobs at once: it proves the round trip and fills in packed_length and
    // packed_extent. Those two may therefore be set even when the check fails, and hold only with
    // a true return.
    if (mio0_inflate_extent(block.data(), static_cast<uint32_t>(length), back,
                            &result->packed_length,
                            &result->packed_extent) != static_cast<int32_t>(kTextureSize) ||
        std::memcmp(back, chosen, kTextureSize) != 0) {
        report_error("%s: the packed texture does not inflate back to its indices\n",
                     job.name.c_str());
        return false;
    }
    // The buffer is larger than the block, so only its first length bytes are taken.
    result->packed.assign(block.begin(), block.begin() + length);
    result->new_fingerprint = rom::indices_fingerprint(chosen, kTextureSize);
    return true;
}

}  // namespace

void warn_if_made_opaque(const std::string &name, const rgba_pixel *pixels, const uint8_t *current,
                         const ci_palette &palette) {
    // Counts pixels whose present entry has bit 0 clear, that is, those transparent in the image
    // now. The loop gives up at the first pixel with alpha below 128: one such pixel shows that
    // the file still carries transparency.
    uint32_t made_opaque = 0;
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        if (pixels[k].alpha < 128)
            return;
        made_opaque += entry_texel(palette, current[k]) & 1 ? 0 : 1;
    }
    if (made_opaque > 0) {
        report_error(
            "Warning: %s: no pixel is transparent, and %u %s transparent in the texture %s "
            "opaque (saved without alpha?)\n",
            name.c_str(), static_cast<unsigned>(made_opaque), made_opaque == 1 ? "pixel" : "pixels",
            made_opaque == 1 ? "becomes" : "become");
    }
}

namespace {

// The first pixel whose own colours differ, or -1.
int first_difference(const rgba_pixel *a, const rgba_pixel *b) {
    // The result counts pixels row by row; the caller splits it again, so 131 becomes (131 % 64,
    // 131 / 64) = (3, 2).
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        if (own_colour_of(a[k]) != own_colour_of(b[k]))
            return static_cast<int>(k);
    }
    return -1;
}

// The texture's file, when it has one; false after a message.
bool read_file_pixels(const texture_job &job, pixel_buffer *pixels) {
    int32_t width = 0, height = 0;
    // Separates "no file", which is fine and leaves *pixels empty, from a file that could not be
    // read, which is a failure.
    bool absent = false;
    pixels->reset(texture_detail::load_png_any_rgba_if_present(
        job.path.c_str(), &absent, &width, &height, texture_detail::wide_samples::own_colour));
    if (absent)
        return true;
    if (!*pixels)
        return false;
    if (width != kTextureWidth || height != kTextureHeight) {
        report_error("%s: image is %d x %d, textures are %d x %d\n", job.name.c_str(), width,
                     height, kTextureWidth, kTextureHeight);
        return false;
    }
    return true;
}

// Copies the cell into a buffer of its own, so the rest of the import treats it like a file's
// pixels and the shared sheet stays untouched. Empty when the allocation fails.
pixel_buffer cell_pixels(const sheet_cell &cell) {
    pixel_buffer pixels(static_cast<rgba_pixel *>(std::malloc(kTextureSize * sizeof(rgba_pixel))));
    if (!pixels)
        return pixels;
    // A cell's rows are a whole sheet width apart. With a sheet 256 pixels wide and first = 64,
    // row 2 starts at 64 + 2 * 256 = 576.
    for (uint32_t y = 0; y < kTextureHeight; ++y) {
        std::memcpy(pixels.get() + y * kTextureWidth,
                    cell.sheet + cell.first + size_t{y} * cell.sheet_width,
                    kTextureWidth * sizeof(rgba_pixel));
    }
    return pixels;
}

// Of a file and a cell, the one that is the texture's image: an untouched
// copy gives way to the edit beside it. False after a message when both are
// edited and differ.
bool choose_image(texture_job *job, const uint8_t *current, pixel_buffer *file, pixel_buffer *cell,
                  pixel_buffer *chosen) {
    // The palette as the image holds it, not job->palette: an untouched copy shows the colours
    // from before any change to the palette file.
    const ci_palette palette = rom::block_palette(job->rom, job->block, job->wheel_pal);
    // The name changes together with the pixels, so later messages point to the picture that was
    // really used.
    const auto take_cell = [&] {
        *chosen = std::move(*cell);
        job->name = job->cell->name;
        return true;
    };
    if (!*file)
        return take_cell();
    // An untouched file yields without a look at the cell. If the cell is untouched too, the
    // choice makes no difference to the own colours.
    if (same_own_colours(file->get(), current, palette))
        return take_cell();
    // An untouched cell yields to the file without comparing the two. Only two edits can conflict,
    // and two edits with equal own colours count as one, taken from the file.
    if (!same_own_colours(cell->get(), current, palette)) {
        const int at = first_difference(file->get(), cell->get());
        if (at >= 0) {
            report_error(
                "%s and %s are both edited and differ, first at (%d, %d): keep one edit, or make "
                "them the same\n",
                job->name.c_str(), job->cell->name.c_str(), at % kTextureWidth, at / kTextureWidth);
            return false;
        }
    }
    *chosen = std::move(*file);
    return true;
}

}  // namespace

// True with the result still failed means that a picture was read and the caller must set the
// outcome once its own work is done. True with no_file means there is nothing to do.
bool read_texture(texture_job *job, uint8_t *current, pixel_buffer *pixels,
                  texture_result *result) {
    result->result = outcome::failed;
    // The catalogue read the block already; only an image changed since
    // fails here.
    if (!rom::read_indices(job->rom, job->rom_size, job->block, current)) {
        rom::report_block_error(rom::block_status::corrupt, job->block.offset, 0);
        return false;
    }
    // Recorded before any file is opened, so it holds even for a texture without a picture or with
    // a refused one.
    result->old_fingerprint = rom::indices_fingerprint(current, kTextureSize);
    result->indices_read = true;
    pixel_buffer file;
    if (!read_file_pixels(*job, &file))
        return false;
    if (job->cell) {
        pixel_buffer cell = cell_pixels(*job->cell);
        if (!cell) {
            report_error("%s: cannot allocate its pixels\n", job->cell->name.c_str());
            return false;
        }
        if (!choose_image(job, current, &file, &cell, pixels))
            return false;
    } else {
        *pixels = std::move(file);
    }
    if (!*pixels) {
        result->result = outcome::no_file;
        return true;
    }
    warn_if_made_opaque(job->name, pixels->get(), current,
                        rom::block_palette(job->rom, job->block, job->wheel_pal));
    return true;
}

// The 256 own colours are worked out once, so each of the 4096 pixels costs just a lookup. The
// comparison goes by colour and not by index, so duplicate entries do not count as an edit.
bool same_own_colours(const rgba_pixel *pixels, const uint8_t *indices, const ci_palette &palette) {
    std::array<uint16_t, 256> dumped;
    for (unsigned i = 0; i < 256; ++i)
        dumped[i] = entry_own_colour(palette, i);
    for (uint32_t k = 0; k < kTextureSize; ++k) {
        if (own_colour_of(pixels[k]) != dumped[indices[k]])
            return false;
    }
    return true;
}

// The way into packed for callers that worked out the indices themselves. It leaves result->result
// alone, and a null own skips the lossy fit even when job.fit is set.
bool pack_texture(const texture_job &job, const ci_palette &palette,
                  const std::vector<uint8_t> &indices, const uint16_t *own,
                  texture_result *result) {
    return packed(job, palette, indices, own, result);
}

texture_result import_texture(texture_job *input) {
    texture_result result;
    uint8_t current[kTextureSize];
    pixel_buffer pixels;
    if (!read_texture(input, current, &pixels, &result) || result.result == outcome::no_file)
        return result;
    // Taken after read_texture, which may have renamed the job; from here on the job is only read.
    const texture_job &job = *input;
    // Tested before the matching and against the image's own palette. An untouched dump thus keeps
    // its indices and takes on the new colours, where matching its old colours to a changed
    // palette could pick other entries.
    if (job.by_own_colours &&
        same_own_colours(pixels.get(), current,
                         rom::block_palette(job.rom, job.block, job.wheel_pal))) {
        result.result = outcome::unchanged;
        return result;
    }
    const ci_palette palette =
        job.palette ? *job.palette : rom::block_palette(job.rom, job.block, job.wheel_pal);
    std::vector<uint8_t> indices;
    if (!matched(job, palette, pixels.get(), current, &indices))
        return result;
    // Equal indices mean that the block already there is right, so it is not packed again, even if
    // some pixels matched only approximately.
    if (std::memcmp(indices.data(), current, kTextureSize) == 0) {
        result.result = outcome::unchanged;
        return result;
    }
    std::vector<uint16_t> own;
    if (job.fit) {
        own.resize(kTextureSize);
        for (uint32_t k = 0; k < kTextureSize; ++k)
            own[k] = own_colour_of(pixels[k]);
    }
    // The fit may run on every thread at once: what it does not need goes first.
    pixels.reset();
    if (!packed(job, palette, indices, own.empty() ? nullptr : own.data(), &result))
        return result;
    result.result = outcome::changed;
    return result;
}

}  // namespace rivtex::import
