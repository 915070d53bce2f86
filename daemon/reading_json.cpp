/*
 * Turns the library's C records (readings, catalogue models, byte traces) into the JSON and the
 * names that clients see. The functions keep no state: each works from its arguments alone, and
 * small helpers map the library's markers for "nothing" (DALVEX_NO_VALUE, an empty text, a zero
 * time) to null. ReadingJson, ModelJson and TraceJson build whole objects, while SameReading tells
 * a caller whether a new record is worth passing on. The names in kValueNames and the keys of
 * "values" in ReadingJson are separate lists that must agree.
 */
#include "reading_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#include "json_text.h"

namespace dalvexd {
namespace {

// The comparison is exact because DALVEX_NO_VALUE is a marker and not a measurement; a weight of 0
// stays 0 and does not become null.
nlohmann::json ValueOrNull(double value) {
    return value == DALVEX_NO_VALUE ? nlohmann::json(nullptr) : nlohmann::json(value);
}

// A scale's text as it came, but for bytes that are not UTF-8 (a unit printed in Latin-1,
// line noise), which become U+FFFD.
nlohmann::json TextOrNull(const char* text) {
    // The cleaning matters beyond looks: nlohmann::json by default throws when it writes out a
    // string that is not valid UTF-8.
    return text[0] == '\0' ? nlohmann::json(nullptr) : nlohmann::json(ValidUtf8(text));
}

// A price as the API takes it (12.5 per kg), from the scale's price text: a text with a
// decimal mark (',' or '.') as written, one of digits only in hundredths, as price-computing
// scales send prices (001250 is 12.50). The number is built from the digits, so that 001250
// is exactly the 12.5 a client sends. Null where the scale gave no price.
nlohmann::json PriceOrNull(const char* text, double value) {
    if (value == DALVEX_NO_VALUE || text[0] == '\0') return nullptr;
    std::string_view digits(text);
    std::string decimal;
    if (digits.front() == '-') {
        decimal = "-";
        digits.remove_prefix(1);
    }
    // Only the first mark splits the text. "12,50" gives "12" and "50"; without a mark
    // find_first_of returns npos, and substr(0, npos) keeps all the digits as the whole part.
    const auto mark = digits.find_first_of(",.");
    std::string_view whole = digits.substr(0, mark);
    std::string_view fraction;
    if (mark != std::string_view::npos) {
        fraction = digits.substr(mark + 1);
    } else if (whole.size() > 2) {
        // "001250" gives the whole part "0012" and the fraction "50", put together below as
        // "0012.50" and read as 12.5.
        fraction = whole.substr(whole.size() - 2);
        whole.remove_suffix(2);
    } else {
        fraction = whole;
        whole = "0";
    }
    // An empty side is filled with a zero, so ",5" becomes "0.5" and "12," becomes "12.0". The
    // mark is written as '.', the only one from_chars reads.
    decimal.append(whole.empty() ? "0" : whole)
        .append(".")
        .append(fraction.empty() ? "0" : fraction);
    double price = 0;
    const auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), price);
    // Catches a second mark or a stray character left in the parts. "1.234,56" is split at the '.'
    // and comes out as "1.234,56" again; its ',' makes it not plain, and the library's own value
    // is returned.
    const bool plain = decimal.find_first_not_of("-0123456789.") == std::string::npos &&
                       std::count(decimal.begin(), decimal.end(), '.') == 1;
    // Anything else the library still read as a number is shown as it read it.
    if (!plain || ec != std::errc() || end != decimal.data() + decimal.size()) return value;
    return price;
}

// Numbers from 4 up are all named "space".
const char* ParityName(uint8_t parity) {
    switch (parity) {
        case 0:
            return "none";
        case 1:
            return "odd";
        case 2:
            return "even";
        case 3:
            return "mark";
        default:
            return "space";
    }
}

// The names of the information fields a model fills; the status is always there.
constexpr struct {
    DalvexField field;
    const char* name;
} kValueNames[] = {
    {DALVEX_FIELD_GROSS, "gross"},
    {DALVEX_FIELD_TARE, "tare"},
    {DALVEX_FIELD_NET, "net"},
    {DALVEX_FIELD_COUNT, "count"},
    {DALVEX_FIELD_PRODUCT_CODE, "productCode"},
    {DALVEX_FIELD_UNIT_PRICE, "unitPrice"},
    {DALVEX_FIELD_TOTAL_PRICE, "totalPrice"},
    {DALVEX_FIELD_DECIMALS, "decimals"},
    {DALVEX_FIELD_AVERAGE_WEIGHT, "averageWeight"},
    {DALVEX_FIELD_MANUFACTURE_DATE, "manufactureDate"},
    {DALVEX_FIELD_EXPIRY_DATE, "expiryDate"},
};

// Here `bit` is a mask already, tested as it stands, while the fields above are numbers that
// ModelJson first passes through DALVEX_FIELD_BIT.
constexpr struct {
    uint32_t bit;
    const char* name;
} kCommandNames[] = {
    {DALVEX_COMMAND_PRICE, "price"},
    {DALVEX_COMMAND_ZERO, "zero"},
    {DALVEX_COMMAND_TARE, "tare"},
};
// Each byte as the character of the same number (U+0000 to U+00FF) in UTF-8.
std::string ByteText(const uint8_t* bytes, uint32_t count) {
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] < 0x80) {
            text += static_cast<char>(bytes[i]);
        } else {
            // Two bytes are enough up to U+00FF: the upper two bits go into the first, the lower
            // six into the second. 0xe9 gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9, which is
            // U+00E9.
            text += static_cast<char>(0xc0 | (bytes[i] >> 6));
            text += static_cast<char>(0x80 | (bytes[i] & 0x3f));
        }
    }
    return text;
}

// Two digits for each byte with a space between bytes and none at the ends, so no bytes give an
// empty string.
std::string ByteHex(const uint8_t* bytes, uint32_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) hex += ' ';
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xf];
    }
    return hex;
}

}  // namespace

nlohmann::json ModelJson(const DalvexModelInfo& m) {
    // An array from the start, so that a model without any of the fields gives [] and not null.
    nlohmann::json values = nlohmann::json::array();
    for (const auto& value : kValueNames) {
        if (m.fields & DALVEX_FIELD_BIT(value.field)) values.push_back(value.name);
    }
    nlohmann::json commands = nlohmann::json::array();
    for (const auto& command : kCommandNames) {
        if (m.commands & command.bit) commands.push_back(command.name);
    }
    // strnlen stops at the end of the array, so a name or decoder that fills its field without a
    // terminating zero is still read within bounds. Stop bits other than 2 are shown as 1, and a
    // link other than HID as "serial".
    return {
        {"model", m.model},
        {"name", std::string(m.name, strnlen(m.name, sizeof m.name))},
        {"line",
         {{"dataBits", m.dataBits},
          {"parity", ParityName(m.parity)},
          {"stopBits", m.stopBits == 2 ? 2 : 1}}},
        {"device", m.link == DALVEX_LINK_HID ? "hid" : "serial"},
        {"exchange", m.exchange == DALVEX_EXCHANGE_REQUEST ? "request" : "stream"},
        {"values", values},
        {"commands", commands},
        {"decoder", std::string(m.decoder, strnlen(m.decoder, sizeof m.decoder))},
    };
}

// These names go out to clients in readings and slot descriptions, so changing one changes the
// API. A number without a case here becomes "unknown" and does not fail.
const char* StatusName(int32_t status) {
    switch (status) {
        case DALVEX_STATUS_NO_READING:
            return "no_reading";
        case DALVEX_STATUS_REJECTED:
            return "rejected";
        case DALVEX_STATUS_READ_ERROR:
            return "read_error";
        case DALVEX_STATUS_IN_MOTION:
            return "motion";
        case DALVEX_STATUS_STABLE:
            return "stable";
        case DALVEX_STATUS_OUT_OF_RANGE:
            return "out_of_range";
        default:
            return "unknown";
    }
}

const char* LinkStateName(int32_t linkState) {
    switch (linkState) {
        case DALVEX_LINK_READING:
            return "reading";
        case DALVEX_LINK_RECONNECTING:
            return "reconnecting";
        case DALVEX_LINK_OPENING:
            return "opening";
        default:
            return "stopped";
    }
}

bool SameReading(const DalvexReading& a, const DalvexReading& b) {
    // Everything from `gross` up to DALVEX_READING_SIZE_V1 is compared as raw bytes, including
    // what follows a text's terminating zero. Leftovers there would count as a change, so records
    // should be zeroed before they are filled. A field placed beyond that size is not compared.
    const auto texts = offsetof(DalvexReading, gross);
    return a.status == b.status && a.linkState == b.linkState && a.decimals == b.decimals &&
           std::memcmp(reinterpret_cast<const char*>(&a) + texts,
                       reinterpret_cast<const char*>(&b) + texts,
                       DALVEX_READING_SIZE_V1 - texts) == 0;
}

std::string IsoTime(int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    // gmtime_r gives UTC, which the "Z" at the end promises, and writes to the caller's struct
    // rather than to a shared one.
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Appended where strftime stopped. 1500 ms is second 1 and remainder 500, so the text is
    // "1970-01-01T00:00:01.500Z"; %03d keeps a remainder of 5 as ".005".
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(unixMs % 1000));
    return text;
}

nlohmann::json ReadingJson(int slot, const DalvexReading& r) {
    const double* v = r.values;
    // The prices go through PriceOrNull because their number depends on how the text was written.
    // Decimals come from a field of their own without a marker for "none", so sequence 0, the
    // state before the first cycle, stands for it.
    nlohmann::json values = {
        {"gross", ValueOrNull(v[DALVEX_FIELD_GROSS])},
        {"tare", ValueOrNull(v[DALVEX_FIELD_TARE])},
        {"net", ValueOrNull(v[DALVEX_FIELD_NET])},
        {"count", ValueOrNull(v[DALVEX_FIELD_COUNT])},
        {"productCode", ValueOrNull(v[DALVEX_FIELD_PRODUCT_CODE])},
        {"unitPrice", PriceOrNull(r.unitPrice, v[DALVEX_FIELD_UNIT_PRICE])},
        {"totalPrice", PriceOrNull(r.totalPrice, v[DALVEX_FIELD_TOTAL_PRICE])},
        {"decimals", r.sequence == 0 ? nlohmann::json(nullptr) : nlohmann::json(r.decimals)},
        {"averageWeight", ValueOrNull(v[DALVEX_FIELD_AVERAGE_WEIGHT])},
        {"manufactureDate", ValueOrNull(v[DALVEX_FIELD_MANUFACTURE_DATE])},
        {"expiryDate", ValueOrNull(v[DALVEX_FIELD_EXPIRY_DATE])},
    };
    // The unit is found only here, as it has no number; decimals are found only under "values".
    nlohmann::json texts = {
        {"gross", TextOrNull(r.gross)},
        {"tare", TextOrNull(r.tare)},
        {"net", TextOrNull(r.net)},
        {"unit", TextOrNull(r.unit)},
        {"count", TextOrNull(r.count)},
        {"productCode", TextOrNull(r.productCode)},
        {"unitPrice", TextOrNull(r.unitPrice)},
        {"totalPrice", TextOrNull(r.totalPrice)},
        {"averageWeight", TextOrNull(r.averageWeight)},
        {"manufactureDate", TextOrNull(r.manufactureDate)},
        {"expiryDate", TextOrNull(r.expiryDate)},
    };
    return {
        {"slot", slot},
        {"state", LinkStateName(r.linkState)},
        {"linkProblem", TextOrNull(r.linkProblem)},
        {"sequence", r.sequence},
        {"status", {{"code", r.status}, {"name", StatusName(r.status)}}},
        {"stable", r.status == DALVEX_STATUS_STABLE},
        {"values", std::move(values)},
        {"texts", std::move(texts)},
        {"time", r.timeMs == 0 ? nlohmann::json(nullptr) : nlohmann::json(IsoTime(r.timeMs))},
        {"timeMs", r.timeMs == 0 ? nlohmann::json(nullptr) : nlohmann::json(r.timeMs)},
    };
}

nlohmann::json TraceJson(int slot, const DalvexTraceRecord* records, int count, uint64_t after,
                         int64_t nowMs) {
    nlohmann::json list = nlohmann::json::array();
    // Starts at `after`, so that an empty answer leaves the client's place unchanged: after 7,
    // records 8 and 9 give "last" 9, and no records give 7. The records must come in rising
    // sequence, since the final one decides.
    uint64_t last = after;
    for (int i = 0; i < count; ++i) {
        const DalvexTraceRecord& r = records[i];
        // The length is held to the size of the data array, so that a larger count in a record
        // cannot lead the loops past its end.
        const uint32_t length = std::min<uint32_t>(r.length, DALVEX_TRACE_DATA_SIZE);
        list.push_back({{"sequence", r.sequence},
                        {"timeMs", r.timeMs},
                        {"ageMs", std::max<int64_t>(nowMs - r.timeMs, 0)},
                        {"direction", r.direction == DALVEX_TRACE_WRITE ? "write" : "read"},
                        {"hex", ByteHex(r.data, length)},
                        {"text", ByteText(r.data, length)}});
        last = r.sequence;
    }
    return {{"slot", slot}, {"records", std::move(list)}, {"last", last}};
}

}  // namespace dalvexd
