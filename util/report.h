// Messages of the program: errors to standard error, progress to standard
// output, each stream flushed after every message.
#ifndef RIVTEX_REPORT_H
#define RIVTEX_REPORT_H

#include <string>
#include <utility>
#include <vector>

// mingw's printf is the C99 one (__USE_MINGW_ANSI_STDIO), so %zu is checked
// as such there too.
#ifdef __MINGW32__
#define RIVTEX_PRINTF(format_index, first) [[gnu::format(gnu_printf, format_index, first)]]
#else
#define RIVTEX_PRINTF(format_index, first) [[gnu::format(printf, format_index, first)]]
#endif

namespace rivtex {

RIVTEX_PRINTF(1, 2) void report_error(const char *format, ...);
RIVTEX_PRINTF(1, 2) void report_progress(const char *format, ...);

// Messages kept in order instead of written, for work done out of order on
// other threads and written later in the order of a sequential run.
class message_log {
  public:
    enum class stream { out, err };
    void add(stream to, std::string text);
    // Writes every message to its stream, each flushed, and empties the log.
    void write();
    bool empty() const { return messages_.empty(); }
    // The messages in the order they were added.
    const std::vector<std::pair<stream, std::string>> &messages() const { return messages_; }

  private:
    std::vector<std::pair<stream, std::string>> messages_;
};

// While one exists, report_error and report_progress on this thread add to
// the log instead of writing.
class capture_reports {
  public:
    explicit capture_reports(message_log *log);
    ~capture_reports();
    capture_reports(const capture_reports &) = delete;
    capture_reports &operator=(const capture_reports &) = delete;

  private:
    message_log *previous_;
};

}  // namespace rivtex

#endif
