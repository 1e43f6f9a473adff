#include "util/report.h"

#include <cstdarg>
#include <cstdio>

namespace rivtex {

namespace {

void vreport(std::FILE *stream, const char *format, va_list args) {
    std::vfprintf(stream, format, args);
    std::fflush(stream);
}

}  // namespace

void report_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(stderr, format, args);
    va_end(args);
}

void report_progress(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(stdout, format, args);
    va_end(args);
}

}  // namespace rivtex
