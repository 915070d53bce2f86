// The command-line conventions every Dalvex tool follows: options as "--name value" or
// "--name=value", --help (or -h) and --version, numbers checked against their range, and
// a usage mistake reported as "<program>: <reason>" on standard error with exit status 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dalvex::tools {

// The exit status of a bad command line.
inline constexpr int kUsageStatus = 2;

// Prints "<program>: <message>" on standard error and gives `status`.
int Fail(std::string_view program, std::string_view message, int status = kUsageStatus);

// Prints "<program> <version>" on standard output.
void PrintVersion(std::string_view program, std::string_view version);

bool IsHelp(std::string_view arg);
bool IsVersion(std::string_view arg);

// A whole decimal integer from `min` to `max`: digits with an optional '-', nothing else.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value);
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int32_t& value);

// A slot of the library, 0 to 7.
bool ParseSlot(std::string_view text, int32_t& slot);
// A scale model number: 0 or more (which models exist is the caller's to check).
bool ParseModel(std::string_view text, int32_t& model);
// A line speed in baud: a positive integer.
bool ParseSpeed(std::string_view text, int32_t& baud);

// Walks the options of a command line, one at a time.
class Options {
  public:
    Options(int argc, const char* const* argv);

    // Moves to the next argument; false when there is none.
    bool Next();
    // The option's name: the argument up to its '=' when it starts with "--".
    std::string_view Name() const { return name_; }
    // The whole argument.
    std::string_view Argument() const { return args_[at_]; }
    // The option's value: after its '=', else the next argument. False, with the reason in
    // `error`, when there is none.
    bool Value(std::string_view& value, std::string& error);
    // For an option that is a flag: false, with the reason in `error`, when it was given a
    // value with '='.
    bool NoValue(std::string& error) const;

  private:
    std::vector<std::string_view> args_;
    std::size_t at_ = 0;    // the current argument
    std::size_t next_ = 0;  // the argument Next moves to
    std::string_view name_;
    std::string_view inlineValue_;
    bool hasInlineValue_ = false;
};

// "unknown option '<name>' (see --help)".
std::string UnknownOption(std::string_view name);

}  // namespace dalvex::tools
