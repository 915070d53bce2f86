/*
 * Converts byte records to text lines and back, both ways sharing one prefix. The parser eats its
 * view from the front, one NextWord call per column, so the calls must keep the order in which the
 * formatter writes the columns. The hex alone is decoded; the text column is ignored.
 */
#include "common/trace_text.h"

#include <charconv>

namespace dalvex::tools {
namespace {

constexpr std::string_view kPrefix = "trace +";
constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next word of `text` (words are separated by single or several spaces).
std::string_view NextWord(std::string_view& text) {
    const auto start = text.find_first_not_of(' ');
    // An empty word therefore means the end of the text, which ends the byte loop in
    // ParseTraceLine.
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

}  // namespace

std::string FormatTraceLine(int64_t ms, bool write, const uint8_t* bytes, std::size_t count) {
    // "read " is padded to the width of "write" so the hex columns line up; NextWord skips the
    // extra space.
    std::string line =
        std::string(kPrefix) + std::to_string(ms) + " ms " + (write ? "write" : "read ");
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        line += kHexDigits[bytes[i] >> 4];
        line += kHexDigits[bytes[i] & 0xf];
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
    }
    return line + "  |" + text + "|";
}

// On kMalformed `line` may already be partly overwritten; on kOther it is untouched.
TraceLineKind ParseTraceLine(std::string_view text, TraceLine& line) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, kPrefix.size()) != kPrefix) return TraceLineKind::kOther;
    text.remove_prefix(kPrefix.size());
    const std::string_view ms = NextWord(text);
    const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), line.ms);
    // from_chars stops at the first non-digit, so the end check is what rejects "12x".
    if (ms.empty() || ec != std::errc() || end != ms.data() + ms.size() || line.ms < 0 ||
        NextWord(text) != "ms") {
        return TraceLineKind::kMalformed;
    }
    const std::string_view direction = NextWord(text);
    if (direction != "read" && direction != "write") return TraceLineKind::kMalformed;
    line.write = direction == "write";
    line.bytes.clear();
    // A '|' byte is written as 7c in the hex, so a word starting with a bar can only begin the
    // text column.
    for (std::string_view word = NextWord(text); !word.empty() && word[0] != '|';
         word = NextWord(text)) {
        if (word.size() != 2 || HexValue(word[0]) < 0 || HexValue(word[1]) < 0) {
            return TraceLineKind::kMalformed;
        }
        line.bytes += static_cast<char>(HexValue(word[0]) * 16 + HexValue(word[1]));
    }
    // A count of 0 thus formats to a line that does not parse back.
    return line.bytes.empty() ? TraceLineKind::kMalformed : TraceLineKind::kRecord;
}

}  // namespace dalvex::tools
