// The command line of rivtex-import.
#ifndef RIVTEX_IMPORT_OPTIONS_H
#define RIVTEX_IMPORT_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "util/command_line.h"

namespace rivtex::import {

// Internal, for fuzz targets: an image already in memory (size bytes, at
// least 1), worked on in place instead of XELO_ROM's file, whose path then
// only names it in messages; OUT_ROM's bytes go to write instead of the file,
// which returns false after its own message. The command never sets it.
struct image_in_memory {
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    bool (*write)(void *context, const uint8_t *bytes, uint32_t size) = nullptr;
    void *context = nullptr;
};

struct import_options {
    std::string png_dir = "karts";
    uint32_t wheel_pal = 0x1BBEEC;
    std::string out_rom;   // empty: none given
    std::string bps_path;  // -b: the patch from XELO_ROM to the new image; empty: none
    bool dry_run = false;
    bool exact = false;
    bool palettes = false;  // -p: character palettes may take the colours edits need
    bool fit = false;       // -f: a texture over its room is given the nearest indices that fit
    bool verbose = false;
    std::string rom_path;
    const image_in_memory *in_memory = nullptr;
};

using parse_result = rivtex::parse_result;

// Reads the arguments (after the program name) into options, options and
// XELO_ROM in any order. bad after a line on standard error saying what is
// wrong.
parse_result read_import_options(int argc, const char *const *argv, import_options *options);

// The usage text, to stream (standard output for -h, standard error else).
void print_import_usage(std::FILE *stream);

}  // namespace rivtex::import

#endif
