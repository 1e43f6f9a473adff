/*
 * Formats printf-style messages and either writes them at once to standard output or standard
 * error, or appends them to a log. The two report functions share one helper, which picks the way
 * by a thread-local pointer. A capture object sets that pointer and its destructor puts the former
 * one back, so captures may nest if they end in reverse order on the thread that made them.
 * Nothing here locks a log.
 */
#include "util/report.h"

#include <cstdarg>
#include <cstdio>

namespace rivtex {

namespace {

thread_local message_log *captured = nullptr;

void vreport(message_log::stream to, const char *format, va_list args) {
    std::FILE *stream = to == message_log::stream::out ? stdout : stderr;
    if (!captured) {
        // Formatted first and written in one piece: a console shows a line of
        // UTF-8 only when it arrives whole.
        char line[512];
        va_list again;
        // vsnprintf uses up the list it is given, so the first pass takes a copy and args stays
        // fresh for a second.
        va_copy(again, args);
        const int length = std::vsnprintf(line, sizeof line, format, again);
        va_end(again);
        if (length < 0)
            return;
        // length leaves out the terminator: 511 still fits the 512 bytes, 512 takes the string
        // below.
        if (static_cast<size_t>(length) < sizeof line) {
            std::fwrite(line, 1, static_cast<size_t>(length), stream);
        } else {
            std::string text(static_cast<size_t>(length) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, args);
            std::fwrite(text.data(), 1, static_cast<size_t>(length), stream);
        }
        std::fflush(stream);
        return;
    }
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    // An empty message adds no entry to the log.
    if (length <= 0)
        return;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    // Drops the terminator that vsnprintf needed room for.
    text.pop_back();
    captured->add(to, std::move(text));
}

}  // namespace

void report_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(message_log::stream::err, format, args);
    va_end(args);
}

void report_progress(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(message_log::stream::out, format, args);
    va_end(args);
}

void message_log::add(stream to, std::string text) {
    messages_.emplace_back(to, std::move(text));
}

void message_log::write() {
    for (const auto &[to, text] : messages_) {
        std::FILE *stream = to == stream::out ? stdout : stderr;
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
    messages_.clear();
}

// A null log makes the thread write directly again until this object goes.
capture_reports::capture_reports(message_log *log) : previous_(captured) {
    captured = log;
}

capture_reports::~capture_reports() {
    captured = previous_;
}

}  // namespace rivtex
