/*
 * Splits a command line into options, checks numbers against their range and formats the messages
 * a tool prints about them. Options keeps views of the argv strings, not copies, so argv must
 * outlive it and the names and values it hands out. Next has to succeed before Value or NoValue is
 * asked about an option, and the number parsers write their output only on success, so a default
 * set beforehand survives bad input.
 */
#include "common/command_line.h"

#include <charconv>
#include <climits>
#include <cstdio>

namespace dalvex::tools {

constexpr int64_t kLastSlot = 7;

int Fail(std::string_view program, std::string_view message, int status) {
    // The precision bounds each view, which need not end in a NUL.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(message.size()), message.data());
    return status;
}

void PrintVersion(std::string_view program, std::string_view version) {
    std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                static_cast<int>(version.size()), version.data());
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

bool IsVersion(std::string_view arg) { return arg == "--version"; }

bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int64_t parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed);
    // The end check refuses trailing characters, so "12a" fails although from_chars reads 12 from
    // it.
    if (ec != std::errc() || end != last || first == last || parsed < min || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseInteger(std::string_view text, int64_t min, int64_t max, int32_t& value) {
    int64_t wide = 0;
    // Limits outside 32 bits are refused before parsing, which keeps the cast below from losing
    // bits.
    if (min < INT32_MIN || max > INT32_MAX || !ParseInteger(text, min, max, wide)) return false;
    value = static_cast<int32_t>(wide);
    return true;
}

bool ParseSlot(std::string_view text, int32_t& slot) {
    return ParseInteger(text, 0, kLastSlot, slot);
}

bool ParseModel(std::string_view text, int32_t& model) {
    return ParseInteger(text, 0, INT32_MAX, model);
}

bool ParseSpeed(std::string_view text, int32_t& baud) {
    return ParseInteger(text, 1, INT32_MAX, baud);
}

Options::Options(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool Options::Next() {
    if (next_ >= args_.size()) return false;
    at_ = next_++;
    name_ = args_[at_];
    inlineValue_ = {};
    hasInlineValue_ = false;
    // Only "--" names are split, at the first '=': "--a=b=c" gives name "--a" and value "b=c",
    // while "-a=b" stays whole.
    if (const auto eq = name_.find('='); name_.starts_with("--") && eq != std::string_view::npos) {
        inlineValue_ = name_.substr(eq + 1);
        name_ = name_.substr(0, eq);
        hasInlineValue_ = true;
    }
    return true;
}

// A separate value is consumed here, so a second call for the same option would take the argument
// after it.
bool Options::Value(std::string_view& value, std::string& error) {
    if (hasInlineValue_) {
        value = inlineValue_;
        return true;
    }
    if (next_ >= args_.size()) {
        error = "option " + std::string(name_) + " needs a value (see --help)";
        return false;
    }
    value = args_[next_++];
    return true;
}

bool Options::NoValue(std::string& error) const {
    if (!hasInlineValue_) return true;
    error = std::string(name_) + " takes no value";
    return false;
}

std::string UnknownOption(std::string_view name) {
    return "unknown option '" + std::string(name) + "' (see --help)";
}

}  // namespace dalvex::tools
