#include "util/command_line.h"

#include "util/report.h"

namespace rivtex {

option_reader::option_reader(const char *name, int argc, const char *const *argv,
                             const char *short_options, std::initializer_list<option> long_options,
                             int first)
    // A leading '-' gives operands in place instead of permuting argv,
    // whatever POSIXLY_CORRECT says, so each command sees its arguments in
    // order.
    : short_options_(std::string("-") + short_options + "h"), long_options_(long_options) {
    // getopt takes char *const *, for the permutation that is not asked for.
    args_.push_back(const_cast<char *>(name));
    for (int i = first; i < argc; ++i)
        args_.push_back(const_cast<char *>(argv[i]));
    args_.push_back(nullptr);
    long_options_.push_back({"help", no_argument, nullptr, kHelp});
    long_options_.push_back({"version", no_argument, nullptr, kVersion});
    long_options_.push_back({nullptr, 0, nullptr, 0});
    optind = 0;  // glibc: start afresh, as for a new argument vector
    opterr = 1;
}

int option_reader::next() {
    const int count = static_cast<int>(args_.size()) - 1;
    if (ended_) {
        if (optind >= count)
            return kEnd;
        value_ = args_[optind++];
        return kOperand;
    }
    const int code =
        getopt_long(count, args_.data(), short_options_.c_str(), long_options_.data(), nullptr);
    value_ = optarg;
    if (code != -1)
        return code;
    // Only "--" or the end stops getopt in this order.
    ended_ = true;
    return next();
}

parse_result option_reader::stop(int code) {
    if (code == kHelp)
        return parse_result::help;
    if (code == kVersion)
        return parse_result::version;
    return parse_result::bad;
}

int finish_command_line(parse_result result, const char *name, void (*print_usage)(std::FILE *)) {
    switch (result) {
        case parse_result::help:
            print_usage(stdout);
            return 0;
        case parse_result::version:
            report_progress("%s %s\n", name, RIVTEX_VERSION);
            return 0;
        case parse_result::run:
        case parse_result::bad:
            break;
    }
    print_usage(stderr);
    return 1;
}

}  // namespace rivtex
