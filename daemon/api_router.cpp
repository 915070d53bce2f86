/*
 * Checks a request and turns it into an Action, keeping nothing between calls. Route matches the
 * path and either answers itself or passes the slot, target and body to the function for that
 * resource, which validates them against the BoardView. An Action starts as kReply, so a failed
 * check only has to set the reply and return; the kind is set after the last check has passed.
 * PriceCommand leads payloads that are not HTTP requests into the same price checks. Query
 * parameters are read from the whole target, since Route cuts them off only for matching the path.
 */
#include "api_router.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "json_text.h"
#include "reading_json.h"

namespace dalvexd {
namespace {

using nlohmann::json;

// Empty parts are dropped, so "/v1//scales/" gives the same two parts as "/v1/scales". The parts
// are views into `path` and live only as long as its text. Splitting stops at eight parts; no
// route has more than four, so a longer path still fails the comparisons of the count.
std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // After a trailing slash `start` equals the size; that round finds no further slash, adds
    // nothing and ends the loop.
    while (start <= path.size() && parts.size() < 8) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// A slot is exactly one digit: "07" would parse as 7, and the size check refuses it so that a slot
// has one path only. `slot` may have been written even when the result is false.
bool ParseSlot(std::string_view text, int& slot) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), slot);
    return ec == std::errc() && end == text.data() + text.size() && slot >= 0 &&
           slot < DALVEX_SLOT_COUNT && text.size() == 1;
}

Reply MethodNotAllowed(const char* allowed) {
    Reply reply = ErrorReply(405, std::string("method not allowed; use ") + allowed);
    return reply;
}

// Parses a JSON object body; false with the error reply set.
bool ParseObject(std::string_view body, json& object, Reply& error) {
    // The last argument turns exceptions off: malformed text, broken UTF-8 or an empty body gives
    // a discarded value, which is tested next.
    object = json::parse(body.begin(), body.end(), nullptr, false);
    if (object.is_discarded()) {
        error = ErrorReply(400, "the body is not valid JSON");
        return false;
    }
    if (!object.is_object()) {
        error = ErrorReply(400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// An integer member within [min, max]; false with the error reply set.
bool IntegerMember(const json& object, const char* name, int min, int max, int& value,
                   Reply& error) {
    // The range is compared on the JSON value, before get<int>(), so 4294967297 is refused and
    // does not wrap to 1. is_number_integer() also refuses 5.0 and "5". `value` is written only on
    // success, so an optional member keeps its default.
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer() || *it < min || *it > max) {
        error = ErrorReply(400, std::string("\"") + name + "\" must be an integer from " +
                                    std::to_string(min) + " to " + std::to_string(max));
        return false;
    }
    value = it->get<int>();
    return true;
}

// Refuses a body with any other member. Without this a misspelt optional field, such as "strat"
// for "start", would be ignored and its default used with no word to the client.
bool OnlyKnownMembers(const json& object, std::initializer_list<std::string_view> known,
                      Reply& error) {
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        for (const auto name : known) found = found || key == name;
        if (!found) {
            error = ErrorReply(400, "unknown field \"" + key + "\"");
            return false;
        }
    }
    return true;
}

// Fills action.config member by member while checking. After a failure the config may be half
// filled, but the kind is still kReply, so only the error reply counts; keep the kind's assignment
// at the end when adding a field.
Action ConfigureAction(int slot, std::string_view body, const BoardView& board) {
    Action action;
    json object;
    if (!ParseObject(body, object, action.reply) ||
        !OnlyKnownMembers(object, {"model", "link", "port", "baud", "address", "tcpPort", "start"},
                          action.reply)) {
        return action;
    }
    SlotConfig& c = action.config;
    const auto link = object.find("link");
    if (link == object.end() || !link->is_string() || (*link != "serial" && *link != "tcp")) {
        action.reply = ErrorReply(400, "\"link\" must be \"serial\" or \"tcp\"");
        return action;
    }
    c.tcp = *link == "tcp";
    // With an empty catalogue the range becomes 0 to -1, which no model fits.
    const int models = static_cast<int>(board.Models().size());
    if (!IntegerMember(object, "model", 0, models - 1, c.model, action.reply)) return action;
    if (c.tcp) {
        const auto address = object.find("address");
        if (address == object.end() || !address->is_string() ||
            !PadIpv4(address->get<std::string>(), c.address)) {
            action.reply =
                ErrorReply(400, "\"address\" must be an IPv4 address, e.g. 192.168.0.10");
            return action;
        }
        if (!IntegerMember(object, "tcpPort", 1, 9999, c.tcpPort, action.reply)) return action;
        // Over TCP the port and the baud rate are optional and may be 0; left out, they keep the 0
        // of SlotConfig. A serial link needs both, from 1 up.
        if (object.contains("port") &&
            !IntegerMember(object, "port", 0, 9, c.serialPort, action.reply)) {
            return action;
        }
        if (object.contains("baud") &&
            !IntegerMember(object, "baud", 0, 99999, c.baud, action.reply)) {
            return action;
        }
    } else {
        if (!IntegerMember(object, "port", 1, 9, c.serialPort, action.reply) ||
            !IntegerMember(object, "baud", 1, 99999, c.baud, action.reply)) {
            return action;
        }
        if (object.contains("address") || object.contains("tcpPort")) {
            action.reply = ErrorReply(400, "a serial link takes no \"address\" or \"tcpPort\"");
            return action;
        }
    }
    // Left out, "start" keeps the default true, so a plain PUT asks for the slot to be read as
    // soon as it is stored.
    if (const auto start = object.find("start"); start != object.end()) {
        if (!start->is_boolean()) {
            action.reply = ErrorReply(400, "\"start\" must be true or false");
            return action;
        }
        c.start = start->get<bool>();
    }
    action.kind = Action::kConfigure;
    action.slot = slot;
    return action;
}

// True when `model` is in the catalogue and its scales take a price per kilogram.
bool TakesPrice(const BoardView& board, int model) {
    // An unconfigured slot has model -1 and so counts as one that takes no price. The bounds come
    // first because the catalogue is indexed in the last operand.
    const std::span<const DalvexModelInfo> models = board.Models();
    return model >= 0 && static_cast<std::size_t>(model) < models.size() &&
           (models[static_cast<std::size_t>(model)].commands & DALVEX_COMMAND_PRICE) != 0;
}

// GET /v1/models and /v1/models/{model}.
Action ModelsAction(std::string_view method, const std::vector<std::string_view>& parts,
                    const BoardView& board) {
    Action action;
    const std::span<const DalvexModelInfo> models = board.Models();
    if (method != "GET") {
        action.reply = MethodNotAllowed("GET");
        return action;
    }
    // Route calls this with at least two parts, so once the case of exactly two has returned,
    // parts[2] exists.
    if (parts.size() == 2) {
        nlohmann::json list = nlohmann::json::array();
        for (const DalvexModelInfo& model : models) list.push_back(ModelJson(model));
        action.reply = JsonReply(200, list);
        return action;
    }
    std::size_t model = 0;
    const std::string_view text = parts[2];
    // The target is unsigned, so from_chars takes no minus sign and "-1" ends as a 404. The count
    // in the condition below refuses longer paths such as /v1/models/0/x, whose number alone would
    // parse.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), model);
    if (parts.size() != 3 || ec != std::errc() || end != text.data() + text.size() ||
        model >= models.size()) {
        action.reply = ErrorReply(404, "no such model; GET /v1/models lists them");
        return action;
    }
    action.reply = JsonReply(200, ModelJson(models[model]));
    return action;
}

// The body is judged before the slot: a bad price gets 400 whatever the slot is, then a model
// without prices or a slot that is not reading gets 409. Route and PriceCommand both end here, so
// a rule added here holds for both.
Action PriceAction(int slot, std::string_view body, const BoardView& board) {
    Action action;
    json object;
    if (!ParseObject(body, object, action.reply) ||
        !OnlyKnownMembers(object, {"price"}, action.reply)) {
        return action;
    }
    const auto price = object.find("price");
    // The order matters: get<double>() throws on a value that is not a number, so is_number() has
    // to be asked first. Both ends of the range are allowed, and the price is passed on without
    // rounding.
    if (price == object.end() || !price->is_number() || !(price->get<double>() >= 0.0) ||
        price->get<double>() > 9999.99) {
        action.reply = ErrorReply(400, "\"price\" must be a number from 0 to 9999.99");
        return action;
    }
    if (!TakesPrice(board, board.Model(slot))) {
        action.reply = ErrorReply(409,
                                  "prices are sent only to scales whose model takes them (see "
                                  "GET /v1/models); slot " +
                                      std::to_string(slot) + " is not one");
        return action;
    }
    if (!board.IsStarted(slot)) {
        action.reply = ErrorReply(409, "slot " + std::to_string(slot) + " is not reading");
        return action;
    }
    action.kind = Action::kPrice;
    action.slot = slot;
    action.price = price->get<double>();
    return action;
}

// A time-out in seconds (above 0, at most kMaxWaitSeconds); false with the error reply set.
bool ParseTimeout(const std::string& text, double& seconds, Reply& error) {
    // from_chars also reads "nan" and "inf". NaN fails every comparison, so the test is written
    // !(seconds > 0), which catches it, and infinity is above the maximum. The check of `end`
    // refuses trailing text, as in "5s".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
        seconds > kMaxWaitSeconds) {
        error = ErrorReply(400, "\"timeout\" must be seconds above 0 and at most " +
                                    std::to_string(kMaxWaitSeconds));
        return false;
    }
    return true;
}

// Without stable=1 the latest reading is answered at once, also for a slot that is not reading,
// and the time-out is not even parsed. With it the request becomes kWaitStable, which needs a
// started slot.
Action ReadingAction(int slot, std::string_view target, const BoardView& board) {
    Action action;
    const std::string stable = QueryParameter(target, "stable");
    const std::string timeout = QueryParameter(target, "timeout");
    if (stable.empty() || stable == "0") {
        action.reply = JsonReply(200, board.ReadingJson(slot));
        return action;
    }
    if (stable != "1") {
        action.reply = ErrorReply(400, "\"stable\" must be 0 or 1");
        return action;
    }
    double seconds = 5;
    // An absent or empty time-out keeps the 5 seconds; a bad one has already set the error reply.
    if (!timeout.empty() && !ParseTimeout(timeout, seconds, action.reply)) return action;
    if (!board.IsStarted(slot)) {
        action.reply = ErrorReply(409, "slot " + std::to_string(slot) + " is not reading");
        return action;
    }
    action.kind = Action::kWaitStable;
    action.slot = slot;
    // Rounded to whole milliseconds: 2.5 gives 2500, and the maximum of 60 gives 60000, well
    // within an int.
    action.timeoutMs = static_cast<int>(std::lround(seconds * 1000));
    return action;
}

// POST .../weighings[?timeout=S], or {"timeout": S} as the body.
Action WeighAction(int slot, std::string_view target, std::string_view body) {
    Action action;
    double seconds = 5;
    const std::string timeout = QueryParameter(target, "timeout");
    if (!timeout.empty() && !ParseTimeout(timeout, seconds, action.reply)) return action;
    // A body of nothing but white space counts as none, so a plain POST works; parsing it would be
    // answered with 400.
    if (body.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        json object;
        if (!ParseObject(body, object, action.reply) ||
            !OnlyKnownMembers(object, {"timeout"}, action.reply)) {
            return action;
        }
        if (const auto it = object.find("timeout"); it != object.end()) {
            // The same limits as in ParseTimeout, on a JSON number; is_number() guards
            // get<double>(), which throws on other types.
            if (!it->is_number() || !(it->get<double>() > 0) ||
                it->get<double>() > kMaxWaitSeconds) {
                action.reply = ErrorReply(400, "\"timeout\" must be seconds above 0 and at most " +
                                                   std::to_string(kMaxWaitSeconds));
                return action;
            }
            // The body's time-out replaces the one in the query, though a bad one in the query has
            // already been refused above.
            seconds = it->get<double>();
        }
    }
    // The board is not asked here, so a slot that is not reading also yields kWeigh, unlike
    // kWaitStable in ReadingAction.
    action.kind = Action::kWeigh;
    action.slot = slot;
    action.timeoutMs = static_cast<int>(std::lround(seconds * 1000));
    return action;
}

// PUT .../weighing-rule {"rule": "return-to-zero" | "change"}.
Action WeighingRuleAction(int slot, std::string_view body) {
    Action action;
    json object;
    if (!ParseObject(body, object, action.reply) ||
        !OnlyKnownMembers(object, {"rule"}, action.reply)) {
        return action;
    }
    // The names are compared exactly, capitals included, and the text itself goes on as
    // action.rule, so a new rule has to be added to this comparison.
    const auto rule = object.find("rule");
    if (rule == object.end() || !rule->is_string() ||
        (*rule != "return-to-zero" && *rule != "change")) {
        action.reply = ErrorReply(400, "\"rule\" must be \"return-to-zero\" or \"change\"");
        return action;
    }
    action.kind = Action::kSetWeighingRule;
    action.slot = slot;
    action.rule = rule->get<std::string>();
    return action;
}

// GET /v1/weighings?since=ID&limit=N[&format=csv], or ?last=N for the newest N.
Action RecordsAction(std::string_view target, std::string_view accept) {
    Action action;
    const std::string last = QueryParameter(target, "last");
    std::string since = QueryParameter(target, "since");
    std::string limit = QueryParameter(target, "limit");
    if (!last.empty()) {
        if (!since.empty() || !limit.empty()) {
            action.reply = ErrorReply(400, "\"last\" is given without \"since\" and \"limit\"");
            return action;
        }
        // From here on `last` is treated as the limit and shares its parsing and range; only the
        // error text below tells the two apart.
        limit = last;
    }
    const std::string format = QueryParameter(target, "format");
    // Record ids start at 1, so 0 asks for everything from the oldest record kept, up to `count`.
    int64_t after = 0;
    int count = 100;
    if (!since.empty()) {
        const auto [end, ec] = std::from_chars(since.data(), since.data() + since.size(), after);
        // A negative id is refused because -1 is what marks a request for the newest records
        // further down.
        if (ec != std::errc() || end != since.data() + since.size() || after < 0) {
            action.reply = ErrorReply(400, "\"since\" must be a record's id (0 or more)");
            return action;
        }
    }
    if (!limit.empty()) {
        const auto [end, ec] = std::from_chars(limit.data(), limit.data() + limit.size(), count);
        if (ec != std::errc() || end != limit.data() + limit.size() || count < 1 ||
            count > kMaxExportRecords) {
            action.reply =
                ErrorReply(400, std::string(last.empty() ? "\"limit\"" : "\"last\"") +
                                    " must be from 1 to " + std::to_string(kMaxExportRecords));
            return action;
        }
    }
    if (!format.empty() && format != "csv" && format != "json") {
        action.reply = ErrorReply(400, "\"format\" must be csv or json");
        return action;
    }
    action.kind = Action::kListRecords;
    // For example, ?last=20 gives since -1 and limit 20, while ?since=40&limit=10 gives the first
    // ten records with an id above 40. A client pages on by sending the last id it got as the next
    // `since`.
    action.since = last.empty() ? after : -1;
    action.limit = count;
    // An explicit format wins over the Accept header: format=json gives JSON even when the header
    // names text/csv. The header is only searched for that text, without weighing preferences.
    action.csv =
        format == "csv" || (format.empty() && accept.find("text/csv") != std::string_view::npos);
    return action;
}

// GET .../trace[?after=N]: the slot's trace records after sequence N (all kept when absent).
Action TraceAction(int slot, std::string_view target, const BoardView& board) {
    Action action;
    const std::string text = QueryParameter(target, "after");
    // Being unsigned, this takes the full 64-bit range of sequence numbers; "-1" or a number too
    // large for it gets 400.
    uint64_t after = 0;
    if (!text.empty()) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), after);
        if (ec != std::errc() || end != text.data() + text.size()) {
            action.reply =
                ErrorReply(400, "\"after\" must be a record's sequence number (0 or more)");
            return action;
        }
    }
    action.reply = JsonReply(200, board.TraceJson(slot, after));
    return action;
}

}  // namespace

Reply JsonReply(unsigned status, const json& body) {
    return {status, "application/json", JsonText(body)};
}

// Building the body as JSON escapes the quotes that many of the messages hold around field names.
Reply ErrorReply(unsigned status, const std::string& message) {
    return JsonReply(status, json{{"error", message}});
}

// The payload is parsed here only to tell its two forms apart; PriceAction parses and checks it
// again. A payload that is not JSON gives a discarded value, which is neither a number nor an
// object and so reaches the 400 at the end.
Action PriceCommand(int slot, std::string_view payload, const BoardView& board) {
    const json parsed = json::parse(payload.begin(), payload.end(), nullptr, false);
    // nlohmann reads the doubled braces as an object with one member, so 12.5 becomes
    // {"price":12.5}, the body of the HTTP request.
    if (parsed.is_number()) return PriceAction(slot, JsonText(json{{"price", parsed}}), board);
    if (parsed.is_object()) return PriceAction(slot, payload, board);
    Action action;
    action.reply = ErrorReply(400, "the payload must be a price, e.g. 12.5 or {\"price\": 12.5}");
    return action;
}

// The first parameter of that name wins and its value is returned as sent, with no
// percent-decoding. An absent name, "name" alone and "name=" all give "", so callers cannot tell
// them apart. For "limit" in "/v1/weighings?since=40&limit=10" the first round skips since=40 and
// the second returns "10".
std::string QueryParameter(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        // When there is no further '&', substr(0, npos) takes the whole rest; the same holds for a
        // pair without '='.
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

bool PadIpv4(std::string_view dotted, std::string& padded) {
    std::string out;
    int parts = 0;
    while (parts < 4) {
        const auto dot = dotted.find('.');
        const std::string_view part = dotted.substr(0, dot);
        int value = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that does not fit, so `end` has to be compared:
        // "1a" would otherwise pass as 1. An empty part, as in "1..2.3", is refused too.
        if (ec != std::errc() || end != part.data() + part.size() || part.empty() ||
            part.size() > 3 || value < 0 || value > 255) {
            return false;
        }
        // Three digits and the closing NUL fit exactly, since the value was limited to 255 above.
        char text[4];
        std::snprintf(text, sizeof text, "%03d", value);
        out += (parts ? "." : "") + std::string(text);
        ++parts;
        // Fewer than four parts leave the loop here and fail the count after it; a dot after the
        // fourth part, even a trailing one, is refused just below.
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
        if (parts == 4) return false;  // more than four parts
    }
    if (parts != 4) return false;
    padded = out;
    return true;
}

// Fixed paths are compared whole and the rest by parts, so "/v1/scales/" is found while
// "/v1/status/" ends as a 404. POST /v1/scales/3/price, for instance, gives four parts, slot 3 and
// then PriceAction.
Action Route(std::string_view method, std::string_view target, std::string_view body,
             const BoardView& board, std::string_view accept) {
    Action action;
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/" || path == "/index.html") {
        // HEAD is accepted for this page and the OpenAPI text; resources such as /v1/status answer
        // it with 405.
        if (method != "GET" && method != "HEAD") {
            action.reply = MethodNotAllowed("GET");
        } else {
            action.reply = {200, "text/html; charset=utf-8", kIndexHtml};
        }
        return action;
    }
    if (path == "/openapi.json" || path == "/v1/openapi.json") {
        action.reply = method == "GET" || method == "HEAD"
                           ? Reply{200, "application/json", kOpenApiJson}
                           : MethodNotAllowed("GET");
        return action;
    }
    if (path == "/v1/status") {
        action.reply =
            method == "GET" ? JsonReply(200, board.StatusJson()) : MethodNotAllowed("GET");
        return action;
    }
    if (path == "/v1/weighings") {
        if (method != "GET") {
            action.reply = MethodNotAllowed("GET");
            return action;
        }
        return RecordsAction(target, accept);
    }
    const auto parts = Segments(path);
    if (parts.size() >= 2 && parts[0] == "v1" && parts[1] == "models") {
        return ModelsAction(method, parts, board);
    }
    if (parts.size() < 2 || parts[0] != "v1" || parts[1] != "scales") {
        action.reply = ErrorReply(404, "no such resource");
        return action;
    }
    if (parts.size() == 2) {
        action.reply =
            method == "GET" ? JsonReply(200, board.ScalesJson()) : MethodNotAllowed("GET");
        return action;
    }
    int slot = 0;
    if (!ParseSlot(parts[2], slot)) {
        action.reply = ErrorReply(404, "the slot must be a number from 0 to 7");
        return action;
    }
    if (parts.size() == 3) {
        if (method == "GET") {
            // Takes the slot's entry by its index, so ScalesJson() must be an array with an entry
            // for each slot, unconfigured ones included; at() throws otherwise.
            action.reply = JsonReply(200, board.ScalesJson().at(static_cast<std::size_t>(slot)));
        } else if (method == "PUT") {
            action = ConfigureAction(slot, body, board);
        } else if (method == "DELETE") {
            // The slot's state is not checked, so removing an unconfigured slot also yields
            // kRemove.
            action.kind = Action::kRemove;
            action.slot = slot;
        } else {
            action.reply = MethodNotAllowed("GET, PUT or DELETE");
        }
        return action;
    }
    if (parts.size() == 4) {
        // The name is compared before the method, so a known name with the wrong method gets 405
        // and an unknown name falls through to the 404 at the end.
        const std::string_view what = parts[3];
        if (what == "reading") {
            if (method != "GET") {
                action.reply = MethodNotAllowed("GET");
                return action;
            }
            return ReadingAction(slot, target, board);
        }
        if (what == "trace") {
            if (method != "GET") {
                action.reply = MethodNotAllowed("GET");
                return action;
            }
            return TraceAction(slot, target, board);
        }
        if (what == "weighings") {
            if (method != "POST") {
                action.reply = MethodNotAllowed("POST");
                return action;
            }
            return WeighAction(slot, target, body);
        }
        if (what == "weighing-rule") {
            if (method != "PUT") {
                action.reply = MethodNotAllowed("PUT");
                return action;
            }
            return WeighingRuleAction(slot, body);
        }
        if (what == "price") {
            if (method != "POST") {
                action.reply = MethodNotAllowed("POST");
                return action;
            }
            return PriceAction(slot, body, board);
        }
        if (what == "start" || what == "stop") {
            if (method != "POST") {
                action.reply = MethodNotAllowed("POST");
                return action;
            }
            // Starting needs a stored model; stopping is passed on for any slot, configured or
            // not.
            if (what == "start" && board.Model(slot) < 0) {
                action.reply =
                    ErrorReply(409, "slot " + std::to_string(slot) + " is not configured");
                return action;
            }
            action.kind = what == "start" ? Action::kStart : Action::kStop;
            action.slot = slot;
            return action;
        }
    }
    // Reached by an unknown fourth part and by paths of five parts or more.
    action.reply = ErrorReply(404, "no such resource");
    return action;
}

}  // namespace dalvexd
