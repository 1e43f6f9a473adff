// Messages of the program: errors to standard error, progress to standard
// output, each stream flushed after every message.
#ifndef RIVTEX_REPORT_H
#define RIVTEX_REPORT_H

namespace rivtex {

[[gnu::format(printf, 1, 2)]] void report_error(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void report_progress(const char *format, ...);

}  // namespace rivtex

#endif
