// mio0: packs files into MIO0 blocks and inflates blocks back into files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mio0/mio0.h"
#include "util/report.h"

namespace {

constexpr const char *kUsage =
    "Usage: mio0 -c IN OUT\n"
    "       mio0 -d [-o OFFSET] IN OUT\n"
    "\n"
    "Packs a whole file into one MIO0 block, or inflates a block back into a file.\n"
    " -c         compress the whole of IN into OUT\n"
    " -d         inflate the block at OFFSET of IN into OUT\n"
    " -o OFFSET  offset of the block in IN (default: 0; 0x for hexadecimal)\n"
    " -h         show this text\n";

[[noreturn]] void usage_error() {
    rivtex::report_error("%s", kUsage);
    std::exit(1);
}

bool parse_offset(const char *text, uint32_t *offset) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > UINT32_MAX) {
        return false;
    }
    *offset = static_cast<uint32_t>(value);
    return true;
}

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

}  // namespace

int main(int argc, char **argv) {
    enum { none, compress, inflate } mode = none;
    uint32_t offset = 0;
    bool offset_given = false;
    const char *files[2] = {nullptr, nullptr};
    int file_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-c" || arg == "-d") {
            if (mode != none)
                usage_error();
            mode = arg == "-c" ? compress : inflate;
        } else if (arg == "-o") {
            if (++i >= argc || !parse_offset(argv[i], &offset))
                usage_error();
            offset_given = true;
        } else if (!arg.empty() && arg[0] == '-') {
            usage_error();
        } else {
            if (file_count == 2)
                usage_error();
            files[file_count++] = argv[i];
        }
    }
    if (mode == none || file_count != 2 || (mode == compress && offset_given))
        usage_error();
    const int32_t code = mode == compress ? mio0_compress_file(files[0], files[1])
                                          : mio0_inflate_file(files[0], offset, files[1]);
    return report(code, files[0], files[1], offset);
}
