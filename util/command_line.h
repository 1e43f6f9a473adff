// The command lines of the companion commands: getopt_long's rules and
// messages in the order the arguments are given, the same on every system,
// and --help and --version handled alike by every one.
#ifndef RIVTEX_COMMAND_LINE_H
#define RIVTEX_COMMAND_LINE_H

#include <getopt.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace rivtex {

enum class parse_result { run, help, version, bad };

// One pass over a command line. Short options combine (-nv) and take their
// value attached or as the next argument (-dkarts, -d karts); long ones take
// it after '=' or as the next argument and may be abbreviated while that is
// unambiguous. -h and --help, and --version, are every command's. "--" ends
// the options. A bad option is named on standard error, after the command's
// name, in GNU getopt's words.
class option_reader {
  public:
    // What next() gives besides an option's letter (or a long option's val).
    static constexpr int kEnd = -1;
    static constexpr int kOperand = 1;  // an argument that is no option; value() holds it
    static constexpr int kHelp = 'h';
    static constexpr int kVersion = 0x100;
    static constexpr int kBad = '?';  // what is wrong has been said

    // Reads argv[first] to argv[argc - 1]; short_options and long_options in
    // getopt_long's form, without h, help and version.
    option_reader(const char *name, int argc, const char *const *argv, const char *short_options,
                  std::initializer_list<option> long_options, int first = 1);
    option_reader(const option_reader &) = delete;
    option_reader &operator=(const option_reader &) = delete;

    // The next option or operand, in the order given; after "--" every
    // argument is an operand.
    int next();
    // The value of the option or the operand next() gave.
    const char *value() const { return value_; }
    // Whether the options are over: "--" has been read, or every argument.
    bool options_ended() const { return ended_; }

    // What a command returns for kHelp, kVersion and anything it does not
    // know (kBad after its message).
    static parse_result stop(int code);

  private:
    std::vector<char *> args_;
    std::string short_options_;
    std::vector<option> long_options_;
    const char *value_ = nullptr;
    bool ended_ = false;
    size_t index_ = 1;               // the next argument
    const char *cluster_ = nullptr;  // the rest of a group of short options

    int short_option();
    int long_option(const char *arg);
};

// main's answer to a command line that is not run: the usage on standard
// output and 0 for help, "NAME VERSION" and 0 for version, the usage on
// standard error and 1 for a bad one.
int finish_command_line(parse_result result, const char *name, void (*print_usage)(std::FILE *));

}  // namespace rivtex

#endif
