// mio0: packs files into MIO0 blocks and inflates blocks back into files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mio0/mio0.h"
#include "util/command_line.h"
#include "util/platform.h"
#include "util/report.h"

namespace {

void print_usage(std::FILE *stream) {
    std::fputs(
        "Usage: mio0 -c IN OUT\n"
        "       mio0 -d [-o OFFSET] IN OUT\n"
        "\n"
        "Packs a whole file into one MIO0 block, or inflates a block back into a file.\n"
        " -c, --compress       compress the whole of IN into OUT\n"
        " -d, --decompress     inflate the block at OFFSET of IN into OUT\n"
        " -o, --offset=OFFSET  offset of the block in IN (default: 0; 0x for hexadecimal)\n"
        " -h, --help           show this text\n"
        "     --version        show the version\n",
        stream);
    std::fflush(stream);
}

// Reads the whole of text as a number and stores it only on success, so a refused text leaves
// *offset alone. Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, and "010"
// gives 8.
bool parse_offset(const char *text, uint32_t *offset) {
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a stale value would make a good
    // number look out of range.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // end == text means no digits were found, and a character left at end catches texts such as
    // "12k". A leading minus needs its own test because strtoull negates in unsigned arithmetic:
    // "-18446744073709551615" would come back as 1.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > UINT32_MAX) {
        return false;
    }
    *offset = static_cast<uint32_t>(value);
    return true;
}

// Turns the code of either mio0 call into the exit status, 0 for code 0 and 1 for the rest, after
// one message. For -c the offset is still its default 0.
int report(int32_t code, const char *in, const char *out, uint32_t offset) {
    switch (code) {
        case 0:
            return 0;
        case 1:
            rivtex::report_error("mio0: cannot open \"%s\"\n", in);
            break;
        case 2:
            rivtex::report_error("mio0: cannot read \"%s\" in full from offset 0x%X\n", in,
                                 static_cast<unsigned>(offset));
            break;
        case 3:
            rivtex::report_error("mio0: no valid MIO0 block at offset 0x%X of \"%s\"\n",
                                 static_cast<unsigned>(offset), in);
            break;
        case 4:
            rivtex::report_error("mio0: cannot create \"%s\"\n", out);
            break;
        case 5:
            rivtex::report_error("mio0: could not write all of \"%s\"\n", out);
            break;
        default:
            rivtex::report_error("mio0: failed with code %d\n", static_cast<int>(code));
    }
    return 1;
}

// Filled by read_command in whatever order the arguments come. offset_given is kept apart from
// offset because an explicit "-o 0" can't be told from the default by value.
struct command {
    enum { none, compress, inflate } mode = none;
    uint32_t offset = 0;
    bool offset_given = false;
    const char *files[2] = {nullptr, nullptr};
};

// The arguments into what to do; bad after a line naming what is wrong.
rivtex::parse_result read_command(int argc, char **argv, command *what) {
    // Long options return the letters of their short forms, so one switch serves both; the colon
    // after o makes it take a value.
    rivtex::option_reader reader("mio0", argc, argv, "cdo:",
                                 {
                                     {"compress", no_argument, nullptr, 'c'},
                                     {"decompress", no_argument, nullptr, 'd'},
                                     {"offset", required_argument, nullptr, 'o'},
                                 });
    int file_count = 0;
    for (int code; (code = reader.next()) != rivtex::option_reader::kEnd;) {
        switch (code) {
            case 'c':
            case 'd':
                // Also refuses the same mode given twice, as in "-c -c".
                if (what->mode != command::none) {
                    rivtex::report_error("mio0: give one of -c and -d\n");
                    return rivtex::parse_result::bad;
                }
                what->mode = code == 'c' ? command::compress : command::inflate;
                break;
            case 'o':
                if (!parse_offset(reader.value(), &what->offset)) {
                    rivtex::report_error(
                        "mio0: the offset must be a number from 0 to 0xFFFFFFFF: \"%s\"\n",
                        reader.value());
                    return rivtex::parse_result::bad;
                }
                what->offset_given = true;
                break;
            case rivtex::option_reader::kOperand:
                // Keeps file_count a valid index into files, which has two slots.
                if (file_count == 2) {
                    rivtex::report_error("mio0: only two files may be given: \"%s\"\n",
                                         reader.value());
                    return rivtex::parse_result::bad;
                }
                // The pointer is stored without copying the text, so it must outlive reader, which
                // is gone by the time main uses it.
                what->files[file_count++] = reader.value();
                break;
            default:
                return rivtex::option_reader::stop(code);
        }
    }
    // Checked after the loop because "-o 4 -d" is as good as "-d -o 4". The first failing test
    // wins: a lone "-o 4" is told about the missing mode, not the missing files.
    const char *wrong = what->mode == command::none ? "mio0: give one of -c and -d\n"
                        : file_count != 2           ? "mio0: name IN and OUT\n"
                        : what->mode == command::compress && what->offset_given
                            ? "mio0: -o is for -d only\n"
                            : nullptr;
    if (wrong) {
        rivtex::report_error("%s", wrong);
        return rivtex::parse_result::bad;
    }
    return rivtex::parse_result::run;
}

}  // namespace

int main(int argc, char **argv) {
    // Gets the addresses of argc and argv and so may replace them, which is why it comes before
    // parsing.
    rivtex::start_program(&argc, &argv);
    command what;
    const rivtex::parse_result result = read_command(argc, argv, &what);
    if (result != rivtex::parse_result::run)
        return rivtex::finish_command_line(result, "mio0", print_usage);
    // A run result guarantees a mode and two non-null files, so anything but compress here is
    // inflate.
    const int32_t code = what.mode == command::compress
                             ? mio0_compress_file(what.files[0], what.files[1])
                             : mio0_inflate_file(what.files[0], what.offset, what.files[1]);
    return report(code, what.files[0], what.files[1], what.offset);
}
