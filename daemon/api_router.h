// The HTTP API's request handling, apart from the network: a request's method, target and body
// become either an answer at once or an action for the scale board (which may take time: a
// wait for a stable reading, a price sent to the scale, a slot being configured or started).
// Every input is checked here; bad input gets a JSON error and leads to no action.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "dalvex/Dalvex.h"

namespace dalvexd {

struct Reply {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
};

Reply JsonReply(unsigned status, const nlohmann::json& body);
Reply ErrorReply(unsigned status, const std::string& message);

// A slot's stored parameters as the API takes them.
struct SlotConfig {
    int model = 0;
    bool tcp = false;
    int serialPort = 0;
    int baud = 0;
    std::string address = "000.000.000.000";  // 15 characters, as the record holds it
    int tcpPort = 0;
    bool start = true;  // start reading once stored
};

struct Action {
    enum Kind {
        kReply,
        kWaitStable,
        kPrice,
        kConfigure,
        kRemove,
        kStart,
        kStop,
        kWeigh,
        kSetWeighingRule,
        kListRecords
    };
    Kind kind = kReply;
    Reply reply;
    int slot = 0;
    int timeoutMs = 0;
    double price = 0;
    SlotConfig config;
    std::string rule;   // kSetWeighingRule: "return-to-zero" or "change"
    int64_t since = 0;  // kListRecords: the records after this id (-1: the newest `limit`)
    int limit = 0;      // kListRecords: at most this many
    bool csv = false;   // kListRecords: as CSV rather than JSON
};

// What the router needs to know of the board to answer at once.
class BoardView {
  public:
    virtual ~BoardView() = default;
    virtual nlohmann::json ScalesJson() const = 0;
    // A slot's latest reading with its age.
    virtual nlohmann::json ReadingJson(int slot) const = 0;
    virtual bool IsStarted(int slot) const = 0;
    // The stored model of the slot, -1 when the slot is not configured.
    virtual int Model(int slot) const = 0;
    // The library's model catalogue: the description of model n at index n.
    virtual std::span<const DalvexModelInfo> Models() const = 0;
    // The daemon as a whole: version, how many slots are read, the MQTT connection.
    virtual nlohmann::json StatusJson() const = 0;
    // The slot's byte trace after sequence `after` (see TraceJson in reading_json.h).
    virtual nlohmann::json TraceJson(int slot, uint64_t after) const = 0;
};

inline constexpr int kMaxWaitSeconds = 60;
// The most records one export of the audit trail gives (the next are asked with since=).
inline constexpr int kMaxExportRecords = 1000;

// `accept`: the request's Accept header (the trail's export answers "text/csv" in CSV).
Action Route(std::string_view method, std::string_view target, std::string_view body,
             const BoardView& board, std::string_view accept = {});

// A price sent over MQTT to a slot: the payload is the price itself ("12.5") or the body of
// POST /v1/scales/<slot>/price ({"price": 12.5}). Any other payload (not JSON, not UTF-8)
// is answered 400, as a bad body is.
Action PriceCommand(int slot, std::string_view payload, const BoardView& board);

// The value of query parameter `name` in `target` ("" when absent).
std::string QueryParameter(std::string_view target, std::string_view name);

// "192.168.0.10" -> "192.168.000.010"; false for anything but four numbers 0 to 255.
bool PadIpv4(std::string_view dotted, std::string& padded);

// The page at "/" and the OpenAPI description, built into the program.
extern const char kIndexHtml[];
extern const char kOpenApiJson[];

}  // namespace dalvexd
