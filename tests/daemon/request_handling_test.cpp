// The daemon's request handling apart from the network: routing, input checks and the
// access rules (token, Host, Origin).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "access.h"
#include "api_router.h"
#include "options.h"
#include "reading_json.h"
#include "stream_commands.h"

namespace dalvexd {
namespace {

using nlohmann::json;

// A catalogue of its own (models 0 to 5, of which 3 takes prices and zeros), so that the router
// shows it takes the models' facts from the board. Slot 0 a started model-0 scale, slot 1 a started
// model-3 scale, slot 2 a stored model-3 scale that is not started; the rest not configured.
constexpr int kPriceModel = 3;

// Builds one catalogue entry from a zeroed struct, so that anything not set here stays zero. Model
// 3 alone gets command bits, price and zero but not tare. The routing rows lean on this: tare on
// slot 1 gives 409 although that scale is started, and price on slot 0 gives 409 because model 0
// has no commands.
DalvexModelInfo FakeModel(int model) {
    DalvexModelInfo info{};
    // The struct carries its own size, as the other DalvexModelInfo values built in these tests
    // do.
    info.size = sizeof info;
    info.model = model;
    std::snprintf(info.name, sizeof info.name, "Model %d", model);
    info.dataBits = 8;
    info.fields = DALVEX_FIELD_BIT(DALVEX_FIELD_STATUS) | DALVEX_FIELD_BIT(DALVEX_FIELD_NET);
    // Both arms are unsigned, so the conditional has one plain type and the bits reach the field
    // without a sign conversion.
    info.commands =
        model == kPriceModel ? uint32_t{DALVEX_COMMAND_PRICE | DALVEX_COMMAND_ZERO} : 0u;
    std::strcpy(info.decoder, "ReadScale");
    return info;
}

// A board with fixed answers. Its methods are const and change nothing, so one instance can serve
// a whole table of requests without a row affecting the next. The answers echo the slot they were
// asked for, which lets a test see that the number parsed from the path arrived.
class FakeBoard : public BoardView {
  public:
    json ScalesJson() const override {
        json list = json::array();
        for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) list.push_back({{"slot", slot}});
        return list;
    }
    json ReadingJson(int slot) const override { return {{"slot", slot}, {"reading", true}}; }
    // Slot 2 is left out on purpose, though Model gives it model 3: it is the case of a scale that
    // is configured but stopped.
    bool IsStarted(int slot) const override { return slot == 0 || slot == 1; }
    // Read as a chain: slot 0 gives 0, slots 1 and 2 give 3, slot 3 and up give -1 for "not
    // configured". A negative slot would land in the middle arm and give 3, so callers have to
    // reject such slots first.
    int Model(int slot) const override { return slot == 0 ? 0 : slot <= 2 ? kPriceModel : -1; }
    // The span views models_ without copying it, so it is valid as long as the board lives.
    // Nothing resizes the vector after construction.
    std::span<const DalvexModelInfo> Models() const override { return models_; }
    json StatusJson() const override { return {{"version", "1"}}; }
    // Echoes the parsed "after" as an unsigned 64-bit number, so a test can tell whether the query
    // value came through unchanged.
    json TraceJson(int slot, uint64_t after) const override {
        return {{"slot", slot}, {"after", after}};
    }

  private:
    // Entry i has to describe model i, since the tests index the JSON list by model number. Six
    // entries make 5 the last valid model: /v1/models/5 is answered with 200 and /v1/models/6 with
    // 404.
    std::vector<DalvexModelInfo> models_{FakeModel(0), FakeModel(1), FakeModel(2),
                                         FakeModel(3), FakeModel(4), FakeModel(5)};
};

// Runs a table of requests through Route and checks whether it answers by itself (kReply, with a
// status) or hands an action over. Handed-over rows carry status 0, which is not compared; the
// values inside such actions are checked in the next test. Many rows sit on a limit, such as model
// 5 taken and model 6 refused with 400 against a catalogue of six.
TEST(RequestRouting, AnswersOrHandsOverEveryResource) {
    const FakeBoard board;
    const struct {
        const char* method;
        const char* target;
        const char* body;
        Action::Kind kind;
        unsigned status;  // for kReply
    } cases[] = {
        {"GET", "/", "", Action::kReply, 200},
        {"GET", "/openapi.json", "", Action::kReply, 200},
        {"GET", "/v1/scales", "", Action::kReply, 200},
        {"GET", "/v1/status", "", Action::kReply, 200},
        {"POST", "/v1/status", "", Action::kReply, 405},
        {"GET", "/v1/scales/7", "", Action::kReply, 200},
        {"GET", "/v1/scales/0/reading", "", Action::kReply, 200},
        {"GET", "/v1/scales/0/reading?stable=1&timeout=2.5", "", Action::kWaitStable, 0},
        {"GET", "/v1/scales/2/reading?stable=1", "", Action::kReply, 409},  // not reading
        {"GET", "/v1/scales/0/reading?stable=1&timeout=0", "", Action::kReply, 400},
        {"GET", "/v1/scales/0/reading?stable=1&timeout=61", "", Action::kReply, 400},
        {"GET", "/v1/scales/0/reading?stable=yes", "", Action::kReply, 400},
        {"POST", "/v1/scales/1/price", R"({"price": 12.5})", Action::kPrice, 0},
        {"POST", "/v1/scales/0/price", R"({"price": 12.5})", Action::kReply, 409},  // no price
        {"POST", "/v1/scales/2/price", R"({"price": 12.5})", Action::kReply, 409},  // stopped
        {"POST", "/v1/scales/1/price", R"({"price": 10000})", Action::kReply, 400},
        {"POST", "/v1/scales/1/price", R"({"price": -1})", Action::kReply, 400},
        {"POST", "/v1/scales/1/price", R"({"price": "12"})", Action::kReply, 400},
        {"POST", "/v1/scales/1/price", R"({"price": 1, "x": 2})", Action::kReply, 400},
        {"POST", "/v1/scales/1/price", R"({"price": 1)", Action::kReply, 400},
        {"POST", "/v1/scales/1/price", "[1]", Action::kReply, 400},
        {"PUT", "/v1/scales/3", R"({"model": 0, "link": "serial", "port": 3, "baud": 9600})",
         Action::kConfigure, 0},
        {"PUT", "/v1/scales/3",
         R"({"model": 5, "link": "tcp", "address": "10.0.0.7", "tcpPort": 4001})",
         Action::kConfigure, 0},
        {"PUT", "/v1/scales/3", R"({"model": 6, "link": "serial", "port": 3, "baud": 9600})",
         Action::kReply, 400},  // past the catalogue
        {"PUT", "/v1/scales/3", R"({"model": 0, "link": "serial", "port": 10, "baud": 9600})",
         Action::kReply, 400},
        {"PUT", "/v1/scales/3", R"({"model": 0, "link": "serial", "port": 1, "baud": 100000})",
         Action::kReply, 400},
        {"PUT", "/v1/scales/3", R"({"model": 0, "link": "usb", "port": 1, "baud": 9600})",
         Action::kReply, 400},
        {"PUT", "/v1/scales/3",
         R"({"model": 5, "link": "tcp", "address": "10.0.0.256", "tcpPort": 4001})", Action::kReply,
         400},
        {"PUT", "/v1/scales/3",
         R"({"model": 5, "link": "tcp", "address": "10.0.0.7", "tcpPort": 10000})", Action::kReply,
         400},
        {"PUT", "/v1/scales/3",
         R"({"model": 0, "link": "serial", "port": 1, "baud": 9600, "colour": 1})", Action::kReply,
         400},
        {"DELETE", "/v1/scales/3", "", Action::kRemove, 0},
        {"POST", "/v1/scales/0/start", "", Action::kStart, 0},
        {"POST", "/v1/scales/5/start", "", Action::kReply, 409},  // not configured
        {"POST", "/v1/scales/0/stop", "", Action::kStop, 0},
        {"GET", "/v1/scales/8", "", Action::kReply, 404},
        {"GET", "/v1/scales/-1/reading", "", Action::kReply, 404},
        {"GET", "/v1/scales/00/reading", "", Action::kReply, 404},
        {"GET", "/v1/nothing", "", Action::kReply, 404},
        {"GET", "/v1/models", "", Action::kReply, 200},
        {"GET", "/v1/models/5", "", Action::kReply, 200},
        {"GET", "/v1/models/6", "", Action::kReply, 404},
        {"GET", "/v1/models/-1", "", Action::kReply, 404},
        {"GET", "/v1/models/x", "", Action::kReply, 404},
        {"GET", "/v1/models/1/x", "", Action::kReply, 404},
        {"POST", "/v1/models", "", Action::kReply, 405},
        {"DELETE", "/v1/scales", "", Action::kReply, 405},
        {"GET", "/v1/scales/1/price", "", Action::kReply, 405},
        {"GET", "/v1/scales/5/trace", "", Action::kReply, 200},  // stopped slots keep theirs
        {"GET", "/v1/scales/0/trace?after=12", "", Action::kReply, 200},
        {"GET", "/v1/scales/0/trace?after=-1", "", Action::kReply, 400},
        {"GET", "/v1/scales/0/trace?after=1x", "", Action::kReply, 400},
        {"DELETE", "/v1/scales/0/trace", "", Action::kReply, 405},
        {"POST", "/", "", Action::kReply, 405},
        {"POST", "/v1/scales/1/zero", "", Action::kCommand, 0},
        {"POST", "/v1/scales/1/zero", "{}", Action::kCommand, 0},
        {"POST", "/v1/scales/1/zero", R"({"now": true})", Action::kReply, 400},
        {"POST", "/v1/scales/1/zero", "x", Action::kReply, 400},
        {"GET", "/v1/scales/1/zero", "", Action::kReply, 405},
        {"POST", "/v1/scales/1/tare", "", Action::kReply, 409},  // the model takes no tare
        {"POST", "/v1/scales/0/zero", "", Action::kReply, 409},  // nor this one a zero
        {"POST", "/v1/scales/2/zero", "", Action::kReply, 409},  // stopped
        {"POST", "/v1/scales/5/tare", "", Action::kReply, 409},  // not configured
    };
    for (const auto& c : cases) {
        const Action action = Route(c.method, c.target, c.body, board);
        // The checks in this loop do not stop at a failure, so the label has to identify the row
        // by itself.
        const std::string label = std::string(c.method) + " " + c.target + " " + c.body;
        EXPECT_EQ(action.kind, c.kind) << label;
        // The status is compared just for rows that expect a reply. If Route returned another
        // kind, the check above has already reported it.
        if (c.kind == Action::kReply) {
            EXPECT_EQ(action.reply.status, c.status) << label;
            if (action.reply.status >= 400) {
                // Parsing with exceptions off turns a malformed body into a discarded value. That
                // fails is_object(), and the && then stops before the "error" key is looked up, so
                // the row fails with its label instead of throwing.
                const json error = json::parse(action.reply.body, nullptr, false);
                EXPECT_TRUE(error.is_object() && error["error"].is_string()) << label;
            }
        }
    }
}

// Checks the values Route puts into an action, not merely the kind. The kind is asserted before
// the fields of a handed-over action are read, because a different kind would make those
// comparisons meaningless.
TEST(RequestRouting, CarriesTheCheckedValuesIntoTheAction) {
    const FakeBoard board;
    Action a = Route("PUT", "/v1/scales/4",
                     R"({"model": 5, "link": "tcp", "address": "192.168.0.10", "tcpPort": 4001,
                         "start": false})",
                     board);
    ASSERT_EQ(a.kind, Action::kConfigure);
    EXPECT_EQ(a.slot, 4);
    EXPECT_TRUE(a.config.tcp);
    EXPECT_EQ(a.config.address, "192.168.000.010");
    EXPECT_EQ(a.config.tcpPort, 4001);
    EXPECT_FALSE(a.config.start);

    // The parameters come in the opposite order from the routing table, so their order must not
    // matter. The timeout is given in seconds and carried in milliseconds: 1.5 becomes 1500.
    a = Route("GET", "/v1/scales/0/reading?timeout=1.5&stable=1", "", board);
    ASSERT_EQ(a.kind, Action::kWaitStable);
    EXPECT_EQ(a.timeoutMs, 1500);

    // 18446744073709551615 is 2^64 - 1, the largest uint64_t. A detour through a signed integer or
    // a double would lose it, as a double rounds it to 2^64. Slot 3 is not configured on this
    // board, and its trace is answered all the same.
    a = Route("GET", "/v1/scales/3/trace?after=18446744073709551615", "", board);
    EXPECT_EQ(json::parse(a.reply.body), (json{{"slot", 3}, {"after", UINT64_MAX}}));

    a = Route("POST", "/v1/scales/1/price", R"({"price": 9999.99})", board);
    ASSERT_EQ(a.kind, Action::kPrice);
    // 9999.99 has no exact binary form, hence the comparison with a small tolerance. It lies just
    // under 10000, which the routing table expects to be refused.
    EXPECT_DOUBLE_EQ(a.price, 9999.99);

    a = Route("POST", "/v1/scales/1/zero", "", board);
    ASSERT_EQ(a.kind, Action::kCommand);
    EXPECT_EQ(a.slot, 1);
    // The action carries the library's command bit, not the word "zero" from the path.
    EXPECT_EQ(a.command, uint32_t{DALVEX_COMMAND_ZERO});
    // Each refusal says why, as a word a program can act on.
    for (const auto& [target, reason] : {std::pair{"/v1/scales/1/tare", "not_supported"},
                                         std::pair{"/v1/scales/0/zero", "not_supported"},
                                         std::pair{"/v1/scales/2/zero", "not_started"},
                                         std::pair{"/v1/scales/5/zero", "not_configured"}}) {
        // The slots separate the causes. Slot 1 is started but its model lacks tare, and slot 0 is
        // started but its model lacks zero: not_supported. Slot 2 has a model that takes zero but
        // is stopped: not_started. Slot 5 has no model at all: not_configured.
        EXPECT_EQ(json::parse(Route("POST", target, "", board).reply.body)["reason"], reason)
            << target;
    }

    a = Route("GET", "/v1/models", "", board);
    const json models = json::parse(a.reply.body);
    // Has to stop the test if the size is wrong, because indexing a const JSON array past its end
    // is not checked.
    ASSERT_EQ(models.size(), 6u);
    // JSON arrays compare in order, so this also pins "price" before "zero".
    EXPECT_EQ(models[3]["commands"], json::array({"price", "zero"}));
    // A single model's resource must equal its entry in the list, so a client can read either one
    // the same way.
    EXPECT_EQ(json::parse(Route("GET", "/v1/models/4", "", board).reply.body), models[4]);
}

// Calls ModelJson directly on a hand-built description, with no board or router involved. The line
// settings show how numbers become words or stay numbers: parity 2 is written "even", while 7 data
// bits and 2 stop bits remain numbers.
TEST(ModelDescription, NamesTheModelsFactsAsTheApiNamesThem) {
    DalvexModelInfo info{};
    info.size = sizeof info;
    info.model = 9;
    std::strcpy(info.name, "Zantor - TAVRO C ou SELVO");
    info.dataBits = 7;
    info.parity = 2;
    info.stopBits = 2;
    info.exchange = DALVEX_EXCHANGE_REQUEST;
    // Five bits are set but four names are expected under "values": the status bit has no entry
    // there.
    info.fields = DALVEX_FIELD_BIT(DALVEX_FIELD_STATUS) | DALVEX_FIELD_BIT(DALVEX_FIELD_NET) |
                  DALVEX_FIELD_BIT(DALVEX_FIELD_DECIMALS) |
                  DALVEX_FIELD_BIT(DALVEX_FIELD_UNIT_PRICE) |
                  DALVEX_FIELD_BIT(DALVEX_FIELD_EXPIRY_DATE);
    info.commands = DALVEX_COMMAND_PRICE | DALVEX_COMMAND_TARE;
    std::strcpy(info.decoder, "ReadHW");
    // Compares whole JSON values. The order of the keys does not matter, but an extra or missing
    // key fails the test, so a new field in ModelJson needs a new entry here. The arrays must
    // match in order as well.
    EXPECT_EQ(ModelJson(info), json::parse(R"({
        "model": 9, "name": "Zantor - TAVRO C ou SELVO",
        "line": {"dataBits": 7, "parity": "even", "stopBits": 2},
        "device": "serial",
        "exchange": "request",
        "values": ["net", "unitPrice", "decimals", "expiryDate"],
        "commands": ["price", "tare"],
        "decoder": "ReadHW"})"));
}

// A stream client's subscription messages, from slots 0 and 1 followed: the set after each,
// the slots whose latest reading is due, or an error that leaves the set as it was.
TEST(TraceJson, GivesEachRecordsBytesAsHexAndAsValidUtf8) {
    DalvexTraceRecord records[2] = {};
    // The fourth number is how many bytes are valid. The rest of the record's buffer is zero and
    // must not show up: the expected hex is "05" alone.
    records[0] = {7, 1000, DALVEX_TRACE_WRITE, 1, {0x05}};
    // Bytes chosen to be awkward in JSON text: control characters (02, 0d), a quote that needs
    // escaping, and ff and 80, which are not valid UTF-8 by themselves.
    records[1] = {8, 1040, DALVEX_TRACE_READ, 5, {0x02, '"', 0xff, 0x80, 0x0d}};
    const json trace = TraceJson(1, records, 2, 6, 1100);
    // "last" is the sequence of the final record, 8, and not the 6 passed in. The age of the first
    // record follows from the final argument: 1100 - 1000 = 100 ms.
    EXPECT_EQ(trace["last"], 8);
    ASSERT_EQ(trace["records"].size(), 2u);
    EXPECT_EQ(trace["records"][0], (json{{"sequence", 7},
                                         {"timeMs", 1000},
                                         {"ageMs", 100},
                                         {"direction", "write"},
                                         {"hex", "05"},
                                         {"text", "\x05"}}));
    EXPECT_EQ(trace["records"][1]["hex"], "02 22 ff 80 0d");
    // In the text, a byte becomes the character with the same number: ff is U+00FF and 80 is
    // U+0080. One byte gives one character, so the original bytes can be recovered from the text.
    EXPECT_EQ(trace["records"][1]["text"], "\x02\"\u00ff\u0080\r");
    // The dump is valid JSON (no byte left unescaped or invalid) that reads back the same.
    EXPECT_EQ(json::parse(trace.dump()), trace);
    // Nothing new: no records, and the same "last".
    EXPECT_EQ(TraceJson(1, records, 0, 8, 1100),
              (json{{"slot", 1}, {"records", json::array()}, {"last", 8}}));
}

// Every row starts with slots 0 and 1 followed. The sets are bit masks with slot n at bit n, so
// subscribing to 2 and 7 gives 0b10000111. A refused message must leave 0b11 untouched, even when
// part of it was valid: [2, -1] does not add slot 2.
TEST(StreamMessages, ChangeTheFollowedSlotsOrAnswerAnErrorThatChangesNothing) {
    const struct {
        std::string message;
        bool binary;
        unsigned long after;  // bits of the slots followed afterwards
        // Slots that were not followed before the message. Unsubscribing from all and subscribing
        // to 1 and 3 in one message ends with 0b1010 followed but reports 0b1000, since slot 1 was
        // already followed at the start.
        unsigned long added;
        const char* error;  // part of the error text, or nullptr
    } cases[] = {
        {R"({"subscribe": [2, 7]})", false, 0b10000111, 0b10000100, nullptr},
        {R"({"subscribe": [1]})", false, 0b11, 0, nullptr},
        {R"({"subscribe": []})", false, 0b11, 0, nullptr},
        {R"({"subscribe": "all"})", false, 0xff, 0xfc, nullptr},
        {R"({"unsubscribe": [1, 5]})", false, 0b01, 0, nullptr},
        {R"({"unsubscribe": "all"})", false, 0, 0, nullptr},
        {R"({"unsubscribe": "all", "subscribe": [1, 3]})", false, 0b1010, 0b1000, nullptr},
        {R"({"subscribe": [8]})", false, 0b11, 0, "0 to 7"},
        {R"({"subscribe": [2, -1]})", false, 0b11, 0, "0 to 7"},
        {R"({"subscribe": [1.5]})", false, 0b11, 0, "0 to 7"},
        {R"({"subscribe": ["2"]})", false, 0b11, 0, "0 to 7"},
        {R"({"subscribe": 2})", false, 0b11, 0, "list of slots"},
        {R"({"subscribe": "none"})", false, 0b11, 0, "list of slots"},
        {R"({"subscribe": [2], "slot": 3})", false, 0b11, 0, "unknown field \"slot\""},
        {R"({})", false, 0b11, 0, "subscribe"},
        {R"([2])", false, 0b11, 0, "JSON object"},
        {R"({"subscribe": [2)", false, 0b11, 0, "not valid JSON"},
        {"subscribe 2", false, 0b11, 0, "not valid JSON"},
        {R"({"subscribe": [2]})", true, 0b11, 0, "binary"},
        {R"({"subscribe": [)" + std::string(kMaxStreamMessageBytes, ' ') + "2]}", false, 0b11, 0,
         "too large"},
    };
    for (const auto& c : cases) {
        // A fresh set for each row, because ApplyStreamMessage changes the one it is given.
        SlotSet slots(0b11);
        const StreamAnswer answer = ApplyStreamMessage(c.message, c.binary, slots);
        // Cut short because the "too large" row holds more than kMaxStreamMessageBytes of spaces,
        // which would swamp the output.
        const std::string label = c.message.substr(0, 60);
        const json reply = json::parse(answer.text, nullptr, false);
        // Stops here when the answer is not an object, since value() below throws on other JSON
        // types.
        ASSERT_TRUE(reply.is_object()) << label << ": " << answer.text;
        EXPECT_EQ(slots.to_ulong(), c.after) << label;
        EXPECT_EQ(answer.added.to_ulong(), c.added) << label;
        if (c.error != nullptr) {
            EXPECT_EQ(reply["type"], "error") << label;
            // A reply without an "error" key yields an empty string, so the search finds nothing
            // and the check fails instead of throwing.
            EXPECT_NE(reply.value("error", "").find(c.error), std::string::npos)
                << label << ": " << answer.text;
        } else {
            EXPECT_EQ(reply["type"], "subscribed") << label;
            // The confirmation lists the whole set followed after the change, not just the slots
            // added.
            EXPECT_EQ(reply["slots"], json::parse(SubscribedMessage(slots))["slots"]) << label;
        }
    }
    // Compares the exact text. The library's default object type sorts its keys, which is why
    // "slots" comes before "type".
    EXPECT_EQ(SubscribedMessage(SlotSet(0b10000101)), R"({"slots":[0,2,7],"type":"subscribed"})");
}

// Puts requests to two policies: "local" listens on loopback and has no token, "remote" listens on
// all IPv4 addresses with a token and one extra host name. Status 0 means let in. On "remote" a
// foreign host name gives 403 even with the right token, and a loopback client may GET without a
// token but not POST.
TEST(AccessRules, HostOriginAndTokenDecideWhoGetsIn) {
    Options loopback;
    loopback.listen = {"127.0.0.1", 8420};
    loopback.allowedOrigins = {"https://pos.example"};
    const AccessPolicy local(loopback, "");
    Options everywhere;
    everywhere.listen = {"0.0.0.0", 8420};
    everywhere.allowedOrigins = {"https://pos.example"};
    everywhere.allowedHosts = {"scales.shop.lan"};
    const std::string token = "0123456789abcdef0123";
    // Two rows present a token that differs from this one in its last character or lacks that
    // character; both must give 401, so a matching prefix is not enough.
    const AccessPolicy remote(everywhere, token);

    const struct {
        // A reference, so rows share the two policies above, which outlive the table.
        const AccessPolicy& policy;
        // Filled in member order. Most rows leave out the trailing members, which then take their
        // defaults; the preflight rows and the row with two Host headers spell them out.
        AccessRequest request;
        unsigned status;
    } cases[] = {
        {local, {"GET", "127.0.0.1:8420", "", "", "", true, false}, 0},
        {local, {"GET", "localhost:8420", "", "", "", true, false}, 0},
        {local, {"GET", "[::1]:8420", "", "", "", true, false}, 0},
        {local, {"GET", "", "", "", "", true, false}, 400},
        // DNS rebinding: a foreign name that resolves to loopback.
        {local, {"GET", "evil.example:8420", "", "", "", true, false}, 403},
        {local, {"GET", "127.0.0.1:9999", "", "", "", true, false}, 403},
        // Changing requests and upgrades: own page, configured origin or none.
        {local, {"POST", "127.0.0.1:8420", "http://127.0.0.1:8420", "", "", true, false}, 0},
        {local, {"POST", "127.0.0.1:8420", "https://pos.example", "", "", true, false}, 0},
        {local, {"POST", "127.0.0.1:8420", "", "", "", true, false}, 0},
        {local, {"POST", "127.0.0.1:8420", "http://evil.example", "", "", true, false}, 403},
        {local, {"GET", "127.0.0.1:8420", "http://evil.example", "", "", true, true}, 403},
        {local, {"DELETE", "127.0.0.1:8420", "null", "", "", true, false}, 403},
        // A plain GET from another origin: the browser keeps the answer from the page.
        {local, {"GET", "127.0.0.1:8420", "http://evil.example", "", "", true, false}, 0},
        // Off loopback.
        {remote, {"GET", "192.168.1.5:8420", "", "", "", false, false}, 401},
        {remote,
         {"GET", "192.168.1.5:8420", "", "Bearer 0123456789abcdef0123", "", false, false},
         0},
        {remote,
         {"GET", "192.168.1.5:8420", "", "Bearer 0123456789abcdef0124", "", false, false},
         401},
        {remote,
         {"GET", "192.168.1.5:8420", "", "Bearer 0123456789abcdef012", "", false, false},
         401},
        {remote, {"GET", "scales.shop.lan:8420", "", "", "0123456789abcdef0123", false, true}, 0},
        {remote,
         {"GET", "rebound.example:8420", "", "Bearer 0123456789abcdef0123", "", false, false},
         403},
        {remote, {"GET", "127.0.0.1:8420", "", "", "", true, false}, 0},
        {remote, {"POST", "127.0.0.1:8420", "", "", "", true, false}, 401},
        {remote, {"POST", "127.0.0.1:8420", "", "Bearer 0123456789abcdef0123", "", true, false}, 0},
        // A client of 127.0.0.1 on a "::" listener, naming the daemon by either form.
        {remote, {"GET", "[::ffff:127.0.0.1]:8420", "", "", "", true, false}, 0},
        // Two Host headers: which one counts is not for the daemon to guess.
        {local, {"GET", "127.0.0.1:8420", "", "", "", true, false, false, 2}, 400},
        // A browser's preflight carries no token: a configured origin's is answered, the
        // request itself still needs the token; another origin's is refused.
        {remote,
         {"OPTIONS", "192.168.1.5:8420", "https://pos.example", "", "", false, false, true},
         0},
        {remote, {"POST", "192.168.1.5:8420", "https://pos.example", "", "", false, false}, 401},
        {remote,
         {"OPTIONS", "192.168.1.5:8420", "http://evil.example", "", "", false, false, true},
         401},
        {remote, {"OPTIONS", "192.168.1.5:8420", "https://pos.example", "", "", false, false}, 401},
    };
    for (const auto& c : cases) {
        const AccessVerdict verdict = c.policy.Check(c.request);
        EXPECT_EQ(verdict.status, c.status)
            << c.request.method << " Host " << c.request.host << " Origin " << c.request.origin
            << " Authorization " << c.request.authorization << ": " << verdict.reason;
    }
}

// A client of 127.0.0.1 reaches a "::" listener as ::ffff:127.0.0.1.
TEST(AccessRules, IPv4MappedLoopbackIsLoopback) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {{"::ffff:127.0.0.1", true},
                 {"::ffff:127.1.2.3", true},
                 {"::1", true},
                 {"::ffff:192.168.1.5", false},
                 {"::ffff:0:127.0.0.1", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackAddress(boost::asio::ip::make_address(c.address)), c.loopback)
            << c.address;
        // The same text must get the same verdict as a host name, so that the check on the
        // client's address and the one on the Host header cannot disagree.
        EXPECT_EQ(IsLoopbackHost(c.address), c.loopback) << c.address;
    }
    EXPECT_EQ(Unmapped(boost::asio::ip::make_address("::ffff:10.0.0.7")).to_string(), "10.0.0.7");
}

TEST(AccessRules, TokenFileMustBePrivate) {
    // A writable array, because mkstemp replaces the X's in place with the name it picked.
    char path[] = "/tmp/dalvexd-token-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // 20 characters and a newline make 21 bytes. The token expected below is the 20 characters, so
    // the line end is not part of it.
    ASSERT_EQ(write(fd, "s3cret-token-of-20ch\n", 21), 21);
    close(fd);
    std::string token, error;
    ASSERT_EQ(chmod(path, 0600), 0);
    EXPECT_TRUE(LoadToken(path, token, error)) << error;
    EXPECT_EQ(token, "s3cret-token-of-20ch");
    // Read permission for the group alone is enough to have the file refused; it need not be
    // readable by everyone.
    ASSERT_EQ(chmod(path, 0640), 0);
    EXPECT_FALSE(LoadToken(path, token, error));
    unlink(path);
    // With the file gone, loading fails by its return value, like a file with the wrong mode.
    EXPECT_FALSE(LoadToken(path, token, error));
}

// The file and the command line both set the listen address, and the command line must win for
// host and port alike. What the file alone sets (broker, password, origin) must survive next to
// it.
TEST(Settings, CommandLineOverridesTheFileAndKeepsSecretsOffIt) {
    char path[] = "/tmp/dalvexd-conf-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text =
        "# comment\nlisten = 0.0.0.0:8500\nmqtt = broker.lan:1883\nmqtt-password = pw\n"
        "allow-origin = https://pos.example\n";
    // mkstemp creates the file with mode 0600. That matters here because the text holds a
    // password, and the next test expects such a file to be refused when others can read it.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Options options;
    std::string error;
    const char* argv[] = {"dalvexd",     "--config", path,   "--listen",
                          "127.0.0.1:0", "--node",   "till1"};
    ASSERT_TRUE(ParseOptions(7, argv, options, error)) << error;
    EXPECT_EQ(options.listen.host, "127.0.0.1");
    EXPECT_EQ(options.listen.port, 0);
    // Must stop the test when no broker was read, since the next line dereferences the optional.
    ASSERT_TRUE(options.mqtt.has_value());
    EXPECT_EQ(options.mqtt->host, "broker.lan");
    EXPECT_EQ(options.mqttPassword, "pw");
    EXPECT_EQ(options.node, "till1");
    EXPECT_EQ(options.allowedOrigins.size(), 1u);
    unlink(path);

    // Command lines that must be refused: a listen address without a port, a port one above the
    // largest (65535), a node name with a slash, an unknown option and an option without its
    // value.
    for (const auto& bad : std::vector<std::vector<const char*>>{
             {"dalvexd", "--mqtt-password", "pw"},  // would show in the process list
             {"dalvexd", "--listen", "127.0.0.1"},
             {"dalvexd", "--listen", "127.0.0.1:65536"},
             {"dalvexd", "--node", "a/b"},
             {"dalvexd", "--bogus", "1"},
             {"dalvexd", "--listen"}}) {
        // Fresh options for each line, so nothing a refused one may have set carries over to the
        // next.
        Options o;
        EXPECT_FALSE(ParseOptions(static_cast<int>(bad.size()), bad.data(), o, error)) << bad[1];
    }
}

// A password is read only from a file nobody else may read, as the token is: the
// configuration file that holds it, or the password file it names.
TEST(Settings, TheMqttPasswordComesOnlyFromAPrivateFile) {
    char dir[] = "/tmp/dalvexd-secret-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string config = std::string(dir) + "/dalvexd.conf";
    const std::string secret = std::string(dir) + "/mqtt-password";
    // Hides the system's write inside this test, hence ::write in the body. The mode passed to
    // open counts just when the file is created and is subject to the umask, so chmod sets the
    // wanted mode afterwards. O_TRUNC removes the text of the previous row.
    const auto write = [](const std::string& path, const std::string& text, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        chmod(path.c_str(), mode);
    };
    // Two lines, of which the first alone is expected as the password.
    write(secret, "pa55-word\nsecond line\n", 0600);
    const struct {
        std::string settings;
        mode_t configMode;
        mode_t secretMode;
        bool taken;
        const char* password;
    } cases[] = {
        {"mqtt-password = pw\n", 0600, 0600, true, "pw"},
        {"mqtt-password = pw\n", 0644, 0600, false, ""},  // as a package would ship it
        {"mqtt-password = pw\n", 0640, 0600, false, ""},
        {"mqtt-password-file = " + secret + "\n", 0644, 0600, true, "pa55-word"},
        {"mqtt-password-file = " + secret + "\n", 0644, 0644, false, ""},
        {"mqtt-password-file = " + secret + "\n", 0644, 0604, false, ""},
        {"mqtt-password-file = " + std::string(dir) + "\n", 0644, 0600, false, ""},
        {"mqtt-password-file = " + std::string(dir) + "/absent\n", 0644, 0600, false, ""},
    };
    for (const auto& c : cases) {
        write(config, "mqtt = broker.lan:1883\n" + c.settings, c.configMode);
        // Set again for each row, because the file is shared and an earlier row may have left it
        // open to others.
        chmod(secret.c_str(), c.secretMode);
        Options options;
        std::string error;
        const char* argv[] = {"dalvexd", "--config", config.c_str()};
        EXPECT_EQ(ParseOptions(3, argv, options, error), c.taken) << c.settings << error;
        // Checked for refused rows too: there the password must still be empty, not read and then
        // reported.
        EXPECT_EQ(options.mqttPassword, c.password) << c.settings;
        if (!c.taken) {
            // "pa55" begins the content of the password file, so this makes sure that a refusal
            // does not repeat the secret in its message.
            EXPECT_EQ(error.find("pa55"), std::string::npos) << error;
        }
    }
    // On the command line, the password file takes the same rule.
    chmod(secret.c_str(), 0644);
    Options options;
    std::string error;
    const char* argv[] = {"dalvexd", "--mqtt-password-file", secret.c_str()};
    EXPECT_FALSE(ParseOptions(3, argv, options, error));
    // The message has to name the mode the file needs, so that the operator can act on it.
    EXPECT_NE(error.find("0600"), std::string::npos) << error;
    // A FIFO in the file's place is refused at once, not waited on.
    const std::string fifo = std::string(dir) + "/fifo";
    // The FIFO has the private mode 0600, so its permissions cannot be the reason for the refusal.
    // Nothing here opens the other end, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const char* fifoArgv[] = {"dalvexd", "--mqtt-password-file", fifo.c_str()};
    EXPECT_FALSE(ParseOptions(3, fifoArgv, options, error));
    unlink(fifo.c_str());
    unlink(config.c_str());
    unlink(secret.c_str());
    // rmdir removes empty directories only, so the three files have to go first.
    rmdir(dir);
}

}  // namespace
}  // namespace dalvexd
