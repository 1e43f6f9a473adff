#include "import/import.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/outputs.h"
#include "import/texture_import.h"
#include "rom/rom.h"
#include "util/ordered_work.h"
#include "util/report.h"

namespace rivtex::import {

namespace {

constexpr int kFailure = 1;
constexpr size_t kMaxPathLength = 259;
constexpr size_t kMaxPngDirLength = 248;

struct dir_closer {
    void operator()(DIR *dir) const { closedir(dir); }
};

bool check_paths(const import_options &options) {
    const struct {
        const std::string &value;
        size_t most;
        const char *what;
    } paths[] = {{options.rom_path, kMaxPathLength, "ROM path"},
                 {options.out_rom, kMaxPathLength, "OUT_ROM path"},
                 {options.png_dir, kMaxPngDirLength, "PNG directory"}};
    for (const auto &p : paths) {
        if (p.value.size() > p.most) {
            report_error("%s is too long: at most %u characters\n", p.what,
                         static_cast<unsigned>(p.most));
            return false;
        }
    }
    return true;
}

std::string png_name(uint32_t offset) {
    char name[16];
    std::snprintf(name, sizeof name, "%X.png", static_cast<unsigned>(offset));
    return name;
}

// The offset a "<hex digits>.png" name stands for; nothing for other names
// and for values beyond 32 bits.
std::optional<uint32_t> hex_name_offset(const char *name) {
    const size_t length = std::strlen(name);
    if (length < 5 || length > 12 || std::strcmp(name + length - 4, ".png") != 0)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i + 4 < length; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(name[i]))
                                                       ? name[i] - '0'
                                                       : std::toupper(name[i]) - 'A' + 10);
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Files of PNG_DIR that look like textures but are not read: a hex name of no
// block, or a block's offset spelled otherwise than the dump names it.
void warn_about_strays(DIR *dir, const rom::catalogue &found) {
    std::vector<uint32_t> offsets;  // ascending, as the scan finds them
    for (const rom::texture_block &block : found.blocks)
        offsets.push_back(block.offset);
    std::map<uint32_t, std::vector<std::string>> strays;
    while (const dirent *entry = readdir(dir)) {
        const std::optional<uint32_t> offset = hex_name_offset(entry->d_name);
        if (!offset)
            continue;
        const bool is_block = std::binary_search(offsets.begin(), offsets.end(), *offset);
        if (!is_block || png_name(*offset) != entry->d_name)
            strays[*offset].push_back(entry->d_name);
    }
    for (auto &[offset, names] : strays) {
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            if (png_name(offset) == name) {
                report_error("Warning: %s: no texture at 0x%X\n", name.c_str(),
                             static_cast<unsigned>(offset));
            } else {
                report_error("Warning: %s: not read; the texture at 0x%X is read from %s\n",
                             name.c_str(), static_cast<unsigned>(offset), png_name(offset).c_str());
            }
        }
    }
}

struct planned_texture {
    rom::texture_block block;
    texture_result result;
};

// Scans the rewritten image as the dump will and checks that it finds the
// same blocks, each inflating to the intended indices through the same
// palette: a changed block must be the very block that was checked to
// inflate to its new indices, and every block's indices must have the
// fingerprint of the ones intended.
bool scans_as_intended(const uint8_t *rom, uint32_t rom_size, uint32_t wheel_pal, unsigned workers,
                       const std::vector<planned_texture> &plan) {
    std::vector<uint64_t> fingerprints;
    const rom::catalogue found =
        rom::read_catalogue(rom, rom_size, wheel_pal, workers, &fingerprints);
    if (found.status != rom::block_status::ok || found.blocks.size() != plan.size())
        return false;
    for (size_t i = 0; i < plan.size(); ++i) {
        const rom::texture_block &block = found.blocks[i];
        const texture_result &r = plan[i].result;
        const bool changed = r.result == outcome::changed;
        if (block.offset != plan[i].block.offset ||
            block.palette_offset != plan[i].block.palette_offset ||
            (changed && std::memcmp(rom + block.offset, r.packed.data(), r.packed.size()) != 0) ||
            fingerprints[i] != (changed ? r.new_fingerprint : r.old_fingerprint)) {
            return false;
        }
    }
    return true;
}

// A changed room must not reach into the palettes the textures are coloured
// through, or the colours would change with it.
bool rooms_clear_of_palettes(const std::vector<planned_texture> &plan, uint32_t wheel_pal) {
    for (const planned_texture &p : plan) {
        if (p.result.result != outcome::changed)
            continue;
        const uint64_t begin = p.block.offset, end = begin + p.block.room;
        auto overlaps = [&](uint64_t at, uint64_t size) { return at < end && begin < at + size; };
        if (overlaps(wheel_pal, kWheelPaletteSize))
            return false;
        for (const uint32_t palette : character_palettes) {
            if (overlaps(palette, kCharacterPaletteSize))
                return false;
        }
    }
    return true;
}

const char *plural(size_t count) {
    return count == 1 ? "" : "s";
}

}  // namespace

int run_import(const import_options &options) {
    const std::optional<unsigned> workers = worker_count();
    if (!workers || !check_paths(options))
        return kFailure;
    rom::rom_image image;
    const image_in_memory *memory = options.in_memory;
    if (memory) {
        image.size = memory->size;
    } else if (!rom::read_rom_file(options.rom_path.c_str(), &image)) {
        return kFailure;
    }
    uint8_t *rom = memory ? memory->bytes : image.bytes.get();
    std::vector<uint8_t> as_read;  // what a patch is made from
    if (!options.bps_path.empty() && !options.dry_run)
        as_read.assign(rom, rom + image.size);
    const rom::byte_order stored = rom::to_big_endian(rom, image.size);
    if (!rom::check_rom_limits(options.rom_path.c_str(), image.size, options.wheel_pal))
        return kFailure;

    const std::unique_ptr<DIR, dir_closer> dir(opendir(options.png_dir.c_str()));
    if (!dir) {
        report_error("PNG directory \"%s\" cannot be read: %s\n", options.png_dir.c_str(),
                     std::strerror(errno));
        return kFailure;
    }
    const rom::catalogue found = rom::read_catalogue(rom, image.size, options.wheel_pal, *workers);
    if (found.status != rom::block_status::ok) {
        rom::report_block_error(found.status, found.error_offset, found.error_raw_size);
        return kFailure;
    }
    warn_about_strays(dir.get(), found);

    std::vector<planned_texture> plan(found.blocks.size());
    size_t changed = 0, unchanged = 0, without_file = 0, failed = 0;
    // A few textures a job, so that handing jobs over costs little beside
    // the work; each texture keeps its own messages.
    constexpr size_t kTexturesPerJob = 8;
    struct job_in_flight {
        size_t first = 0;
        std::vector<texture_job> textures;
        std::vector<message_log> logs;
    };
    const auto report = [&](const texture_job &job, const texture_result &r) {
        const char *name = job.name.c_str();
        switch (r.result) {
            case outcome::no_file:
                ++without_file;
                if (options.verbose)
                    report_progress("%s: no file\n", name);
                break;
            case outcome::unchanged:
                ++unchanged;
                if (options.verbose)
                    report_progress("%s: unchanged\n", name);
                break;
            case outcome::changed:
                ++changed;
                if (options.verbose) {
                    report_progress("%s: %u bytes, room %u\n", name,
                                    static_cast<unsigned>(r.packed.size()),
                                    static_cast<unsigned>(job.block.room));
                }
                break;
            case outcome::failed:
                ++failed;
                break;
        }
    };
    // Reading, matching and packing go to the workers; the reports come out
    // in scan order.
    ordered_work<job_in_flight> pool(
        *workers,
        [&plan](job_in_flight &j) {
            for (size_t k = 0; k < j.textures.size(); ++k) {
                const capture_reports capture(&j.logs[k]);
                plan[j.first + k].result = import_texture(j.textures[k]);
            }
        },
        [&](job_in_flight &j) {
            for (size_t k = 0; k < j.textures.size(); ++k) {
                j.logs[k].write();
                report(j.textures[k], plan[j.first + k].result);
            }
        });
    for (size_t first = 0; first < plan.size(); first += kTexturesPerJob) {
        job_in_flight j;
        j.first = first;
        for (size_t i = first; i < std::min(plan.size(), first + kTexturesPerJob); ++i) {
            texture_job job;
            job.rom = rom;
            job.rom_size = image.size;
            job.wheel_pal = options.wheel_pal;
            job.block = found.blocks[i];
            job.name = png_name(job.block.offset);
            job.path = options.png_dir + "/" + job.name;
            job.exact = options.exact;
            plan[i].block = job.block;
            j.textures.push_back(std::move(job));
        }
        j.logs.resize(j.textures.size());
        pool.submit(std::move(j));
    }
    pool.finish();
    if (failed > 0) {
        report_error("Nothing written: %u texture%s could not be imported\n",
                     static_cast<unsigned>(failed), plural(failed));
        return kFailure;
    }

    if (!rooms_clear_of_palettes(plan, options.wheel_pal)) {
        report_error("Nothing written: a changed texture's room overlaps a palette\n");
        return kFailure;
    }
    for (const planned_texture &p : plan) {
        if (p.result.result != outcome::changed)
            continue;
        std::memset(rom + p.block.offset, 0, p.block.room);
        std::memcpy(rom + p.block.offset, p.result.packed.data(), p.result.packed.size());
    }
    if (!scans_as_intended(rom, image.size, options.wheel_pal, *workers, plan)) {
        report_error(
            "Nothing written: the new image does not scan back to the intended "
            "textures\n");
        return kFailure;
    }

    const std::string into = outputs_named(options);
    if (!options.dry_run) {
        rom::swap_byte_order(rom, image.size, stored);
        if (!write_outputs(options, rom, image.size, as_read))
            return kFailure;
    }
    report_progress("%s %u texture%s%s (%u unchanged, %u without a PNG file)\n",
                    options.dry_run ? "Would import" : "Imported", static_cast<unsigned>(changed),
                    plural(changed), into.c_str(), static_cast<unsigned>(unchanged),
                    static_cast<unsigned>(without_file));
    return 0;
}

}  // namespace rivtex::import
