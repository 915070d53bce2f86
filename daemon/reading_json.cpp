#include "reading_json.h"

#include <cstring>
#include <ctime>

namespace dalvexd {
namespace {

nlohmann::json ValueOrNull(double value) {
    return value == DALVEX_NO_VALUE ? nlohmann::json(nullptr) : nlohmann::json(value);
}

nlohmann::json TextOrNull(const char* text) {
    return text[0] == '\0' ? nlohmann::json(nullptr) : nlohmann::json(std::string(text));
}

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

constexpr struct {
    uint32_t bit;
    const char* name;
} kCommandNames[] = {
    {DALVEX_COMMAND_PRICE, "price"},
    {DALVEX_COMMAND_ZERO, "zero"},
    {DALVEX_COMMAND_TARE, "tare"},
};

}  // namespace

nlohmann::json ModelJson(const DalvexModelInfo& m) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& value : kValueNames) {
        if (m.fields & DALVEX_FIELD_BIT(value.field)) values.push_back(value.name);
    }
    nlohmann::json commands = nlohmann::json::array();
    for (const auto& command : kCommandNames) {
        if (m.commands & command.bit) commands.push_back(command.name);
    }
    return {
        {"model", m.model},
        {"name", std::string(m.name, strnlen(m.name, sizeof m.name))},
        {"line",
         {{"dataBits", m.dataBits},
          {"parity", ParityName(m.parity)},
          {"stopBits", m.stopBits == 2 ? 2 : 1}}},
        {"exchange", m.exchange == DALVEX_EXCHANGE_REQUEST ? "request" : "stream"},
        {"values", values},
        {"commands", commands},
        {"decoder", std::string(m.decoder, strnlen(m.decoder, sizeof m.decoder))},
    };
}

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
        default:
            return "stopped";
    }
}

bool SameReading(const DalvexReading& a, const DalvexReading& b) {
    const auto texts = offsetof(DalvexReading, gross);
    return a.status == b.status && a.linkState == b.linkState && a.decimals == b.decimals &&
           std::memcmp(reinterpret_cast<const char*>(&a) + texts,
                       reinterpret_cast<const char*>(&b) + texts,
                       DALVEX_READING_SIZE_V1 - texts) == 0;
}

std::string IsoTime(int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(unixMs % 1000));
    return text;
}

nlohmann::json ReadingJson(int slot, const DalvexReading& r) {
    const double* v = r.values;
    nlohmann::json values = {
        {"gross", ValueOrNull(v[DALVEX_FIELD_GROSS])},
        {"tare", ValueOrNull(v[DALVEX_FIELD_TARE])},
        {"net", ValueOrNull(v[DALVEX_FIELD_NET])},
        {"count", ValueOrNull(v[DALVEX_FIELD_COUNT])},
        {"productCode", ValueOrNull(v[DALVEX_FIELD_PRODUCT_CODE])},
        {"unitPrice", ValueOrNull(v[DALVEX_FIELD_UNIT_PRICE])},
        {"totalPrice", ValueOrNull(v[DALVEX_FIELD_TOTAL_PRICE])},
        {"decimals", r.sequence == 0 ? nlohmann::json(nullptr) : nlohmann::json(r.decimals)},
        {"averageWeight", ValueOrNull(v[DALVEX_FIELD_AVERAGE_WEIGHT])},
        {"manufactureDate", ValueOrNull(v[DALVEX_FIELD_MANUFACTURE_DATE])},
        {"expiryDate", ValueOrNull(v[DALVEX_FIELD_EXPIRY_DATE])},
    };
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

}  // namespace dalvexd
