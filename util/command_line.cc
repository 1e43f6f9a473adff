/*
 * Splits a command line into a run of codes, one for each option or operand. A call of next either
 * takes a new argument or goes on with a group of short options through cluster_, and leaves any
 * value in value_, so value has to be read before the following call. index_ moves past an
 * argument once it is taken, also when it serves as an option's value. stop and
 * finish_command_line then turn a closing code into output and an exit status.
 */
#include "util/command_line.h"

#include <cstring>

#include "util/report.h"

namespace rivtex {

// args_ and long_options_ hold pointers to the arguments and option names, not copies of the text,
// so these must outlive the reader. name takes slot 0, where the messages look for it, and index_
// starts at 1.
option_reader::option_reader(const char *name, int argc, const char *const *argv,
                             const char *short_options, std::initializer_list<option> long_options,
                             int first)
    : short_options_(std::string(short_options) + "h"), long_options_(long_options) {
    args_.push_back(const_cast<char *>(name));
    for (int i = first; i < argc; ++i)
        args_.push_back(const_cast<char *>(argv[i]));
    long_options_.push_back({"help", no_argument, nullptr, kHelp});
    long_options_.push_back({"version", no_argument, nullptr, kVersion});
}

int option_reader::next() {
    if (cluster_)
        return short_option();
    if (index_ >= args_.size()) {
        ended_ = true;
        return kEnd;
    }
    const char *arg = args_[index_++];
    if (!ended_ && std::strcmp(arg, "--") == 0) {
        // Set before the recursion, so a second "--" comes back as an operand and the call goes
        // only one level deep.
        ended_ = true;
        return next();
    }
    if (ended_ || arg[0] != '-' || arg[1] == '\0') {
        value_ = arg;
        return kOperand;
    }
    if (arg[1] == '-')
        return long_option(arg);
    // With "nd:" as short options, "-nd5" gives 'n' now and 'd' with the value "5" on the next
    // call.
    cluster_ = arg + 1;
    return short_option();
}

int option_reader::short_option() {
    const char letter = *cluster_++;
    // A ':' marks a value in short_options_ and must not match as a letter.
    const size_t at = letter == ':' ? std::string::npos : short_options_.find(letter);
    if (at == std::string::npos) {
        cluster_ = nullptr;
        report_error("%s: invalid option -- '%c'\n", args_[0], letter);
        return kBad;
    }
    value_ = nullptr;
    if (at + 1 < short_options_.size() && short_options_[at + 1] == ':') {
        if (*cluster_ != '\0') {
            value_ = cluster_;
        } else if (index_ < args_.size()) {
            // The next argument is taken whatever it looks like, even "--" or "-x".
            value_ = args_[index_++];
        } else {
            cluster_ = nullptr;
            report_error("%s: option requires an argument -- '%c'\n", args_[0], letter);
            return kBad;
        }
        cluster_ = nullptr;
    } else if (*cluster_ == '\0') {
        cluster_ = nullptr;
    }
    return letter;
}

// An exact name wins; otherwise a prefix of one option's name stands for it.
int option_reader::long_option(const char *arg) {
    const char *name = arg + 2;
    const char *equals = std::strchr(name, '=');
    const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
    const option *found = nullptr;
    std::vector<const option *> prefixed;
    for (const option &candidate : long_options_) {
        if (std::strncmp(candidate.name, name, length) != 0)
            continue;
        if (std::strlen(candidate.name) == length) {
            found = &candidate;
            break;
        }
        // Prefixes are collected, not taken at once, since an exact name may come later in the
        // list.
        prefixed.push_back(&candidate);
    }
    if (!found && prefixed.empty()) {
        report_error("%s: unrecognized option '%s'\n", args_[0], arg);
        return kBad;
    }
    if (!found && prefixed.size() > 1) {
        std::string names;
        for (const option *candidate : prefixed)
            names += std::string(" '--") + candidate->name + "'";
        report_error("%s: option '%s' is ambiguous; possibilities:%s\n", args_[0], arg,
                     names.c_str());
        return kBad;
    }
    if (!found)
        found = prefixed.front();
    // An optional value counts only after '='; without one value_ stays null and the next argument
    // is left alone.
    value_ = nullptr;
    if (equals) {
        if (found->has_arg == no_argument) {
            report_error("%s: option '--%s' doesn't allow an argument\n", args_[0], found->name);
            return kBad;
        }
        value_ = equals + 1;
    } else if (found->has_arg == required_argument) {
        if (index_ >= args_.size()) {
            report_error("%s: option '--%s' requires an argument\n", args_[0], found->name);
            return kBad;
        }
        value_ = args_[index_++];
    }
    // As in getopt_long, an option with a flag stores its val there and gives 0.
    if (found->flag) {
        *found->flag = found->val;
        return 0;
    }
    return found->val;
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
