#include "dumper/extract.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rom/layout.h"
#include "rom/rom.h"
#include "texture/texture.h"
#include "util/ordered_work.h"
#include "util/report.h"
#include "util/util.h"

namespace rivtex {

namespace {

constexpr int kFailure = 1;

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

// Refuses, before anything is written, a ROM image that some read of the run
// would overrun and an output directory whose file names would not fit.
bool check_limits(const dump_options &options, uint32_t rom_size) {
    if (std::strlen(options.png_dir) > kMaxPngDirLength) {
        report_error("PNG directory is too long: at most %d characters\n", kMaxPngDirLength);
        return false;
    }
    return rom::check_rom_limits(options.rom_path, rom_size, options.wheel_pal);
}

enum class output { written, not_written, no_colours };

// Colours one texture and writes its PNG file. A file that cannot be written
// does not stop the run; colours that cannot be made do.
output write_texture(const dump_options &options, const png_writer *writer, uint32_t offset,
                     const uint8_t *indices, const ci_palette &palette) {
    char name[16];
    std::snprintf(name, sizeof name, "/%X.png", static_cast<unsigned>(offset));
    const std::string path = options.png_dir + std::string(name);
    if (verbose)
        report_progress("Converting 0x%X bytes from raw CI to RGBA\n", kTextureSize);
    std::unique_ptr<rgba_pixel[], free_deleter> image(
        ci8_to_rgba(indices, &palette, kTextureWidth, kTextureHeight, 16));
    if (!image)
        return output::no_colours;
    if (verbose)
        report_progress("Writing out PNG \"%s\"\n", path.c_str());
    const int written =
        writer ? writer->write(writer->context, image.get(), path.c_str())
               : save_rgba_png(image.get(), kTextureWidth, kTextureHeight, path.c_str());
    if (written != 0) {
        report_error("Error writing PNG \"%s\"\n", path.c_str());
        return output::not_written;
    }
    return output::written;
}

// One texture on its way to its file; the messages of its steps wait in its
// log to come out in scan order.
struct texture_job {
    uint32_t offset = 0;
    bool to_write = false;  // false: only messages (the block that ends the run)
    std::array<uint8_t, kTextureSize> indices;
    ci_palette palette;
    message_log log;
    output result = output::written;
};

}  // namespace

int extract_textures(const dump_options &options) {
    const std::optional<unsigned> workers = worker_count();
    if (!workers)
        return kFailure;
    if (verbose) {
        report_progress("Arguments: \"%s\" \"%s\" 0x%X\n", options.rom_path, options.png_dir,
                        static_cast<unsigned>(options.wheel_pal));
        report_progress("Loading \"%s\"\n", options.rom_path);
    }
    rom::rom_image image;
    if (!rom::read_rom_file(options.rom_path, &image))
        return kFailure;
    if (verbose) {
        report_progress("Loaded 0x%lX bytes from \"%s\"\n", static_cast<unsigned long>(image.size),
                        options.rom_path);
    }
    return extract_from_rom(options, image.bytes.get(), image.size, *workers);
}

int extract_from_rom(const dump_options &options, uint8_t *rom, uint32_t rom_size, unsigned workers,
                     const png_writer *writer) {
    if (rom::needs_swap(rom::to_big_endian(rom, rom_size)) && verbose)
        report_progress("Converting ROM image to big-endian\n");
    if (!check_limits(options, rom_size))
        return kFailure;

    ensure_directory(options.png_dir);

    if (verbose) {
        report_progress("Allocating palettes from C: 0x%X W: 0x%X\n", character_palettes[0],
                        static_cast<unsigned>(options.wheel_pal));
    }
    rom::block_scan scan(rom, rom_size, options.wheel_pal);
    bool write_failed = false;
    std::atomic<bool> no_colours = false;
    bool found = false;
    bool bad_block = false;

    // The scan and inflation stay here, in order; colouring, encoding and
    // writing go to the workers.
    ordered_work<texture_job> pool(
        workers,
        [&options, writer](texture_job &job) {
            if (!job.to_write)
                return;
            const capture_reports capture(&job.log);
            job.result =
                write_texture(options, writer, job.offset, job.indices.data(), job.palette);
        },
        [&](texture_job &job) {
            job.log.write();
            if (job.to_write && job.result == output::not_written)
                write_failed = true;
            if (job.to_write && job.result == output::no_colours)
                no_colours = true;
        });
    while (!no_colours && scan.next_mark()) {
        found = true;
        texture_job job;
        job.offset = scan.offset();
        {
            const capture_reports capture(&job.log);
            if (verbose)
                report_progress("Inflating MIO0 block 0x%X\n", static_cast<unsigned>(job.offset));
            rom::texture_block block;
            uint32_t raw_size = 0;
            const rom::block_status status = scan.read_block(job.indices.data(), &block, &raw_size);
            if (status != rom::block_status::ok) {
                rom::report_block_error(status, job.offset, raw_size);
                bad_block = true;
            } else {
                job.to_write = true;
                job.palette = scan.palette();
            }
        }
        pool.submit(std::move(job));
        if (bad_block)
            break;
    }
    pool.finish();
    if (bad_block || no_colours)
        return kFailure;
    // An empty directory and no word is what users of such tools complain of.
    if (!found)
        report_error("No textures found in \"%s\"\n", options.rom_path);
    return write_failed ? kFailure : 0;
}

int dump_textures(const dump_options &options) {
    const int status = extract_textures(options);
    if (status != 0)
        std::exit(status);
    return 0;
}

}  // namespace rivtex
