/*
 * Carries out the import on an image held in memory and leaves writing to the end. run_import
 * loads the image, scans it for texture blocks and makes a plan with an entry for each block and
 * for each run of blocks sharing a palette. Palette files, then sheets, then textures fill in that
 * plan, in this order because the later stages use the palettes and failure marks of the earlier
 * ones. Messages from the stages wait in logs until report_plan writes them in scan order. A
 * failure recorded there ends the run before the image is changed; otherwise the new bytes go in,
 * are scanned again and are written out.
 */
#include "import/import.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/check.h"
#include "import/names.h"
#include "import/outputs.h"
#include "import/palette_file.h"
#include "import/palette_plan.h"
#include "import/plan.h"
#include "import/sheet_file.h"
#include "import/texture_import.h"
#include "rom/rom.h"
#include "util/ordered_work.h"
#include "util/report.h"
#include "util/work_pool.h"

namespace rivtex::import {

namespace {

constexpr int kFailure = 1;
// The limits count the chars of the string, and the limit itself still passes: 259 is accepted and
// 260 refused.
constexpr size_t kMaxPathLength = 259;
constexpr size_t kMaxPngDirLength = 248;

// Runs before the image is loaded, so a path that is too long costs no file access. Only the first
// such path is reported.
bool check_paths(const import_options &options) {
    // The rows refer to the strings in options and copy nothing.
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

const char *plural(size_t count) {
    return count == 1 ? "" : "s";
}

// Runs body(i) for i in [0, count) on the pool's threads, each item's
// messages kept in its log, so that they can be written in order later.
void in_parallel(work_pool *pool, size_t count, const std::function<message_log *(size_t)> &log,
                 const std::function<void(size_t)> &body) {
    // The capture lasts for one item, so messages of items that share a thread stay apart. Callers
    // read the results straight after this call, so they count on every item being finished by
    // then.
    pool->run(count, [&](size_t i) {
        const capture_reports capture(log(i));
        body(i);
    });
}

// Every texture and every palette that colours one, in scan order.
import_plan make_plan(const import_options &options, uint8_t *rom, uint32_t rom_size,
                      unsigned workers, const rom::catalogue &found) {
    // The plan borrows options and rom, which must both outlive it. Writes through plan.rom later
    // change the loaded image itself.
    import_plan plan;
    plan.options = &options;
    plan.rom = rom;
    plan.rom_size = rom_size;
    plan.workers = workers;
    plan.textures.resize(found.blocks.size());
    for (size_t i = 0; i < found.blocks.size(); ++i) {
        texture_job &job = plan.textures[i].job;
        job.rom = rom;
        job.rom_size = rom_size;
        job.wheel_pal = options.wheel_pal;
        job.block = found.blocks[i];
        job.name = png_name(job.block.offset);
        job.path = options.png_dir + "/" + job.name;
        job.exact = options.exact;
        job.fit = options.fit;
        // Only the entry before is compared, so an entry stands for a run of neighbouring
        // textures, the range [first, first + count) that later stages walk. Palette offsets P, P,
        // Q give an entry with first 0 and count 2, then one with first 2 and count 1.
        if (plan.palettes.empty() || plan.palettes.back().offset != job.block.palette_offset) {
            planned_palette &p = plan.palettes.emplace_back();
            p.offset = job.block.palette_offset;
            p.first = i;
            // old_palette keeps the colours the image came with, while palette is the copy that
            // may be given new ones. The search for new marks compares the two.
            p.old_palette = rom::block_palette(rom, job.block, options.wheel_pal);
            p.palette = p.old_palette;
        }
        // The last entry is the right one in both cases: it was either just added or found to have
        // this block's palette offset.
        ++plan.palettes.back().count;
    }
    return plan;
}

// Works through the palettes one after another on the calling thread, with the messages of each
// going to its own log.
void read_palette_files(import_plan *plan) {
    const import_options &options = *plan->options;
    for (planned_palette &p : plan->palettes) {
        const capture_reports capture(&p.log);
        if (!read_palette_file(options.png_dir, options.exact, &p)) {
            // Its textures are not read: there is no palette to match them to.
            for (size_t t = p.first; t < p.first + p.count; ++t)
                plan->textures[t].result.result = outcome::no_file;
            continue;
        }
        // Without a file the jobs keep their default palette and matching. A file that sets no
        // entry still goes on to the loop below, so its textures are matched by their own colours
        // too.
        if (!p.has_file)
            continue;
        const size_t set = p.set_by_file.count();
        if (options.verbose && set == 0) {
            report_progress("%s: unchanged\n", palette_file_name(p.offset).c_str());
        } else if (options.verbose) {
            report_progress("%s: %u entr%s changed\n", palette_file_name(p.offset).c_str(),
                            static_cast<unsigned>(set), set == 1 ? "y" : "ies");
        }
        // Textures are matched against the palette as the file leaves it,
        // and one that is as the dump gives it keeps its indices.
        for (size_t t = p.first; t < p.first + p.count; ++t) {
            // A pointer into plan->palettes: the vector was filled in make_plan and must not grow
            // from here on, or the jobs would point at freed memory.
            plan->textures[t].job.palette = &p.palette;
            plan->textures[t].job.by_own_colours = true;
        }
    }
}

// A sheet gives each of its palette's textures a cell; each palette's on
// any thread, as they touch only their own textures. The sheet of a palette
// whose file was refused is not read: its textures are not either.
void read_sheets(import_plan *plan) {
    in_parallel(
        plan->pool, plan->palettes.size(), [&](size_t i) { return &plan->palettes[i].log; },
        [&](size_t i) {
            planned_palette &p = plan->palettes[i];
            // A palette that failed earlier already has its textures marked, so there is nothing
            // left to do for it. When the sheet is refused instead, the textures are marked here.
            if (p.failed || read_sheet(plan->options->png_dir, plan, &p))
                return;
            for (size_t t = p.first; t < p.first + p.count; ++t)
                plan->textures[t].result.result = outcome::no_file;
        });
}

// Without -p: each texture read, matched and packed on its own.
void import_textures(import_plan *plan) {
    // Flattens the palettes into one list, so that the threads share all textures at once and not
    // palette by palette. It also maps item numbers to textures: after a failed palette of 2
    // textures, one of 3 gives 2, 3, 4, and item 0 is texture 2.
    std::vector<size_t> todo;
    for (const planned_palette &p : plan->palettes) {
        for (size_t t = p.first; !p.failed && t < p.first + p.count; ++t)
            todo.push_back(t);
    }
    in_parallel(
        plan->pool, todo.size(), [&](size_t i) { return &plan->textures[todo[i]].log; },
        [&](size_t i) {
            planned_texture &t = plan->textures[todo[i]];
            // Each item writes only the result of its own texture, so the threads need no lock
            // here.
            t.result = import_texture(&t.job);
        });
}

// With -p, palette by palette: read, plan the palette, match and pack. One
// palette's textures are read while the one before's are matched and
// packed, so that the threads wait for each other less often.
void import_with_palettes(import_plan *plan) {
    const import_options &options = *plan->options;
    // One piece of work for the pool: with read set the texture is read for its palette, otherwise
    // it is matched and packed.
    struct item {
        planned_palette *palette;
        size_t texture;
        bool read;
    };
    planned_palette *planned = nullptr;  // waiting to be matched and packed
    // Goes one round past the last palette, as that one still has to be finished. With palettes A
    // and B, round 0 reads A, round 1 reads B and finishes A, and round 2 finishes B.
    for (size_t next = 0; next <= plan->palettes.size(); ++next) {
        // A failed palette is not read, but its round still runs, to finish the palette planned in
        // the round before.
        planned_palette *reading = next < plan->palettes.size() && !plan->palettes[next].failed
                                       ? &plan->palettes[next]
                                       : nullptr;
        std::vector<item> items;
        for (size_t t = 0; reading && t < reading->count; ++t)
            items.push_back({reading, reading->first + t, true});
        for (size_t t = 0; planned && t < planned->count; ++t)
            items.push_back({planned, planned->first + t, false});
        // Built before the threads start, because the reads of this round are all given the same
        // palette entry.
        if (reading)
            reading->lookup = entry_lookup(reading->palette);
        // The thread that reads the palette's last texture plans it, while
        // the others finish the palette before.
        const auto plan_reading = [&] {
            // Sends the planning messages to the palette's log. Without it they would land in the
            // log of whichever texture happened to be read last.
            const capture_reports capture(&reading->log);
            return plan_palette(plan, reading, options.exact, options.verbose);
        };
        // Counts down as the reads end. With 3 textures fetch_sub returns 3, 2 and 1, and the
        // thread that gets 1 plans the palette. The acquire-release order makes what the other
        // threads read visible to it.
        std::atomic<size_t> reads_left = reading ? reading->count : 0;
        // Needs no atomic: one thread at most sets it during the round, and it is looked at only
        // after the pool has finished.
        bool reading_planned = false;
        in_parallel(
            plan->pool, items.size(),
            [&](size_t i) { return &plan->textures[items[i].texture].log; },
            [&](size_t i) {
                planned_texture *t = &plan->textures[items[i].texture];
                if (!items[i].read) {
                    finish_for_palette(t, *items[i].palette);
                    return;
                }
                read_for_palette(t, *items[i].palette);
                if (reads_left.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    reading_planned = plan_reading();
            });
        // With no textures there is no last read to start the planning, so it is done here.
        if (reading && reading->count == 0)
            reading_planned = plan_reading();
        // A palette whose planning returned false is dropped here, so its textures are neither
        // matched nor packed in the next round.
        planned = reading_planned ? reading : nullptr;
    }
}

struct import_counts {
    size_t changed = 0, unchanged = 0, without_file = 0, failed = 0;
    size_t over_room = 0;  // of failed: no block fits the room
    size_t palettes_failed = 0, sheets_failed = 0, palettes_rewritten = 0;
};

// Writes every message in scan order, each palette's before its textures',
// with the -v line of each texture, and counts the outcomes.
import_counts report_plan(import_plan *plan) {
    const bool verbose = plan->options->verbose;
    import_counts counts;
    for (planned_palette &p : plan->palettes) {
        p.log.write();
        // A palette whose sheet failed counts as a sheet only, so that the closing message does
        // not name one failure twice.
        counts.palettes_failed += p.failed && !p.sheet.failed ? 1 : 0;
        counts.sheets_failed += p.sheet.failed ? 1 : 0;
        counts.palettes_rewritten += !p.failed && p.rewritten() ? 1 : 0;
        for (size_t i = p.first; i < p.first + p.count; ++i) {
            planned_texture &t = plan->textures[i];
            t.log.write();
            const char *name = t.job.name.c_str();
            // Under a failed palette, any result but a failure is treated as no file, and the
            // break below then leaves it out of the counts. A texture that failed itself is still
            // counted.
            switch (p.failed && t.result.result != outcome::failed ? outcome::no_file
                                                                   : t.result.result) {
                case outcome::no_file:
                    if (p.failed)
                        break;
                    ++counts.without_file;
                    if (verbose)
                        report_progress("%s: no file\n", name);
                    break;
                case outcome::unchanged:
                    ++counts.unchanged;
                    if (verbose)
                        report_progress("%s: unchanged\n", name);
                    break;
                case outcome::changed:
                    ++counts.changed;
                    if (verbose) {
                        report_progress(
                            "%s: %u bytes, room %u%s\n", name,
                            static_cast<unsigned>(t.result.packed.size()),
                            static_cast<unsigned>(t.job.block.room),
                            t.result.how == packing::exchanged ? ", equal colours exchanged" : "");
                    }
                    break;
                case outcome::failed:
                    ++counts.failed;
                    counts.over_room += t.result.over_room ? 1 : 0;
                    break;
            }
        }
    }
    return counts;
}

void report_nothing_written(const import_options &options, const import_counts &counts) {
    const struct {
        size_t count;
        const char *what;
    } parts[] = {{counts.failed, "texture"},
                 {counts.palettes_failed, "palette"},
                 {counts.sheets_failed, "sheet"}};
    std::vector<std::string> named;
    for (const auto &part : parts) {
        // The texture row is named even with a count of zero when neither of the others failed, so
        // that named is never empty and named[0] below exists.
        if (part.count > 0 || (part.what == parts[0].what && counts.palettes_failed == 0 &&
                               counts.sheets_failed == 0))
            named.push_back(std::to_string(part.count) + " " + part.what + plural(part.count));
    }
    std::string list = named[0];
    // Puts "and" before the last part and commas before the others: 2 textures, 1 palette and 1
    // sheet become "2 textures, 1 palette and 1 sheet".
    for (size_t k = 1; k < named.size(); ++k)
        list += (k + 1 == named.size() ? " and " : ", ") + named[k];
    report_error("Nothing written: %s could not be imported\n", list.c_str());
    // The hint is left out when fitting was already asked for, as it would suggest nothing new.
    if (counts.over_room > 0 && !options.fit) {
        report_error(
            "Hint: -f/--fit fits such textures into their rooms by changing the fewest pixels it "
            "can.\n");
    }
}

// The check of the new image, with a message when it fails.
bool check_image(const import_plan &plan) {
    if (scans_as_intended(plan, plan.options->wheel_pal))
        return true;
    // New marks are looked for only after the scan has failed, to explain the failure. A mark that
    // leaves the scan as intended does not stop the import.
    const std::vector<uint32_t> marked = palettes_with_new_marks(plan);
    for (const uint32_t offset : marked) {
        report_error(
            "Nothing written: the new colours of palette 0x%X make \"MIO0\" where the scan "
            "looks for blocks\n",
            static_cast<unsigned>(offset));
    }
    if (marked.empty()) {
        report_error(
            "Nothing written: the new image does not scan back to the intended "
            "textures\n");
    }
    return false;
}

// The image in memory, big-endian, and the order to write it back in.
struct loaded_image {
    rom::rom_image image;
    // Points into image.bytes or, for an import in memory, at the caller's own buffer, which is
    // then edited in place. image.size is set in both cases.
    uint8_t *rom = nullptr;
    // The order the bytes came in, kept so that write_image can restore it.
    rom::byte_order stored = rom::byte_order::unknown;
    std::vector<uint8_t> as_read;  // XELO_ROM's bytes as stored, when a patch is made
};

bool load_image(const import_options &options, loaded_image *loaded) {
    const image_in_memory *memory = options.in_memory;
    if (memory) {
        loaded->image.size = memory->size;
    } else if (!rom::read_rom_file(options.rom_path.c_str(), &loaded->image)) {
        return false;
    }
    loaded->rom = memory ? memory->bytes : loaded->image.bytes.get();
    // The copy has to be taken before to_big_endian reorders the bytes in place. A dry run skips
    // it, since it writes no output.
    if (!options.bps_path.empty() && !options.dry_run)
        loaded->as_read.assign(loaded->rom, loaded->rom + loaded->image.size);
    loaded->stored = rom::to_big_endian(loaded->rom, loaded->image.size);
    return rom::check_rom_limits(options.rom_path.c_str(), loaded->image.size, options.wheel_pal);
}

std::vector<uint32_t> palette_offsets(const import_plan &plan) {
    std::vector<uint32_t> offsets;
    for (const planned_palette &p : plan.palettes)
        offsets.push_back(p.offset);
    // The plan holds palettes in the order their textures are scanned, while the search for stray
    // files uses binary searches, which need ascending offsets.
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

// The checks before writing, with the new blocks and palettes put into the
// image in between; false after the message.
bool put_into_image(import_plan *plan) {
    // Both overlap checks work from the plan alone and come before the write, so a refusal here
    // leaves the image as it was loaded.
    const uint32_t wheel_pal = plan->options->wheel_pal;
    if (!rooms_clear_of_palettes(*plan, wheel_pal)) {
        report_error("Nothing written: a changed texture's room overlaps a palette\n");
        return false;
    }
    // The wheel entries are every palette's: a rewritten character palette
    // must not reach into them.
    for (const planned_palette &p : plan->palettes) {
        // Two half-open ranges overlap when each begins before the other ends, so a palette
        // starting exactly at the wheel's end passes. The sums are made in 64 bits, as 32 could
        // wrap near the top of the range.
        if (p.rewritten() && p.offset < uint64_t{wheel_pal} + kWheelPaletteSize &&
            wheel_pal < uint64_t{p.offset} + kCharacterPaletteSize) {
            report_error("Nothing written: palette 0x%X overlaps the wheel palette at 0x%X\n",
                         static_cast<unsigned>(p.offset), static_cast<unsigned>(wheel_pal));
            return false;
        }
    }
    write_into_image(plan);
    return check_image(*plan);
}

bool write_image(const import_options &options, loaded_image *loaded) {
    // A dry run has passed the same checks by now and counts as a success.
    if (options.dry_run)
        return true;
    // Turns the bytes back in place, so nothing that expects big-endian data, such as a scan, may
    // use the image after this.
    rom::swap_byte_order(loaded->rom, loaded->image.size, loaded->stored);
    return write_outputs(options, loaded->rom, loaded->image.size, loaded->as_read);
}

void report_summary(const import_options &options, const import_counts &counts) {
    const std::string into = outputs_named(options);
    const size_t palettes = counts.palettes_rewritten;
    // Empty when no palette was rewritten. With 3 textures and 1 palette the line begins "Imported
    // 3 textures and 1 palette".
    const std::string and_palettes =
        palettes == 0 ? std::string()
                      : " and " + std::to_string(palettes) + " palette" + plural(palettes);
    report_progress("%s %u texture%s%s%s (%u unchanged, %u without a PNG file)\n",
                    options.dry_run ? "Would import" : "Imported",
                    static_cast<unsigned>(counts.changed), plural(counts.changed),
                    and_palettes.c_str(), into.c_str(), static_cast<unsigned>(counts.unchanged),
                    static_cast<unsigned>(counts.without_file));
}

}  // namespace

int run_import(const import_options &options) {
    const std::optional<unsigned> workers = worker_count();
    loaded_image loaded;
    // The tests run from left to right and stop at the first failure, so workers holds a value
    // wherever it is used below.
    if (!workers || !check_paths(options) || !load_image(options, &loaded))
        return kFailure;
    directory_reader dir;
    if (!dir.open(options.png_dir.c_str())) {
        report_error("PNG directory \"%s\" cannot be read: %s\n", options.png_dir.c_str(),
                     std::strerror(errno));
        return kFailure;
    }
    const uint32_t size = loaded.image.size;
    const rom::catalogue found = rom::read_catalogue(loaded.rom, size, options.wheel_pal, *workers);
    if (found.status != rom::block_status::ok) {
        rom::report_block_error(found.status, found.error_offset, found.error_raw_size);
        return kFailure;
    }
    import_plan plan = make_plan(options, loaded.rom, size, *workers, found);
    // Declared after the plan, which only borrows it, so the pool is destroyed first.
    work_pool pool(*workers);
    plan.pool = &pool;
    // Strays only bring warnings and do not change the exit status.
    warn_about_strays(&dir, found, palette_offsets(plan));

    read_palette_files(&plan);
    read_sheets(&plan);
    if (options.palettes)
        import_with_palettes(&plan);
    else
        import_textures(&plan);
    const import_counts counts = report_plan(&plan);
    // One failure is enough to stop the whole import, however many textures succeeded. over_room
    // needs no test, being part of failed.
    if (counts.failed > 0 || counts.palettes_failed > 0 || counts.sheets_failed > 0) {
        report_nothing_written(options, counts);
        return kFailure;
    }
    // The image is written only once the changed copy in memory has passed its checks.
    if (!put_into_image(&plan) || !write_image(options, &loaded))
        return kFailure;
    report_summary(options, counts);
    return 0;
}

}  // namespace rivtex::import
