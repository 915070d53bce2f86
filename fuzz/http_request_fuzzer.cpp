// Feeds arbitrary bytes to the daemon's request handling as a client would send them: parsed
// by the HTTP parser with the daemon's limits, checked by the access rules (first byte: which
// policy and whether the peer is on loopback), then routed against a board of fixed slots.
// The body is also taken as a WebSocket client's subscription message, as a price command
// over MQTT, and as the texts of a scale's reading (which may be any bytes). Every answer must
// be a well-formed reply, and every JSON text valid UTF-8 JSON; nothing may crash, leak or
// hang.
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "access.h"
#include "api_router.h"
#include "http_access.h"
#include "json_text.h"
#include "reading_json.h"
#include "stream_commands.h"

namespace {

using namespace dalvexd;
namespace http = boost::beast::http;

class FixedBoard : public BoardView {
  public:
    nlohmann::json ScalesJson() const override {
        nlohmann::json list = nlohmann::json::array();
        for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) list.push_back({{"slot", slot}});
        return list;
    }
    nlohmann::json ReadingJson(int slot) const override { return {{"slot", slot}}; }
    bool IsStarted(int slot) const override { return slot < 4; }
    // Even slots hold model 1, which takes prices.
    int Model(int slot) const override { return slot % 2 == 0 ? 1 : slot < 6 ? 0 : -1; }
    std::span<const DalvexModelInfo> Models() const override { return models_; }
    nlohmann::json StatusJson() const override { return {{"mqtt", nullptr}}; }
    nlohmann::json TraceJson(int slot, uint64_t after) const override {
        return {{"slot", slot}, {"records", nlohmann::json::array()}, {"last", after}};
    }

  private:
    static DalvexModelInfo Described(int model, uint32_t commands) {
        DalvexModelInfo info{};
        info.size = sizeof info;
        info.model = model;
        info.commands = commands;
        return info;
    }
    DalvexModelInfo models_[2] = {Described(0, 0), Described(1, DALVEX_COMMAND_PRICE)};
};

const AccessPolicy& Policy(bool remote) {
    static const AccessPolicy local = [] {
        Options o;
        o.allowedOrigins = {"https://pos.example"};
        return AccessPolicy(o, "");
    }();
    static const AccessPolicy wide = [] {
        Options o;
        o.listen = {"0.0.0.0", 8420};
        o.allowedHosts = {"scales.lan"};
        o.allowedOrigins = {"https://pos.example"};
        return AccessPolicy(o, "0123456789abcdef");
    }();
    return remote ? wide : local;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024);
    parser.header_limit(8 * 1024);
    parser.eager(true);
    boost::system::error_code error;
    parser.put(boost::asio::buffer(data + 1, size - 1), error);
    if (error || !parser.is_done()) return 0;
    const auto& request = parser.get();

    const std::string target(request.target());
    std::string token;
    AccessRequest access = AccessRequestOf(request, (flags & 1) != 0, token);
    // The upgrade bit plays a stream's access whatever the header says.
    access.webSocketUpgrade = access.webSocketUpgrade || (flags & 2) != 0;
    const AccessVerdict verdict = Policy((flags & 4) != 0).Check(access);
    if (verdict.status != 0 && verdict.status != 400 && verdict.status != 401 &&
        verdict.status != 403) {
        std::abort();
    }
    // A request with two Host headers is never let in, whichever of them names the daemon.
    if (access.hostCount > 1 && verdict.status != 400) std::abort();

    static const FixedBoard board;
    const Action action = Route(request.method_string(), target, request.body(), board);
    if (action.kind == Action::kReply) {
        if (action.reply.status < 200 || action.reply.status > 599) std::abort();
        if (action.reply.contentType == "application/json" &&
            nlohmann::json::parse(action.reply.body, nullptr, false).is_discarded()) {
            std::abort();
        }
    } else if (action.slot < 0 || action.slot > 7) {
        std::abort();
    }

    const Action command = PriceCommand(flags & 7, request.body(), board);
    if (command.kind == Action::kReply &&
        (command.reply.status != 400 && command.reply.status != 409)) {
        std::abort();
    }

    // The body's bytes as every text of a reading: the JSON text must parse (strictly, as
    // UTF-8) whatever they are.
    DalvexReading reading{};
    reading.size = sizeof reading;
    reading.linkState = DALVEX_LINK_READING;
    reading.sequence = 1;
    for (double& value : reading.values) value = 1.0;
    const std::string& bytes = request.body();
    char* texts[] = {reading.gross,         reading.tare,
                     reading.net,           reading.unit,
                     reading.count,         reading.productCode,
                     reading.unitPrice,     reading.totalPrice,
                     reading.averageWeight, reading.manufactureDate,
                     reading.expiryDate,    reading.linkProblem};
    const std::size_t sizes[] = {sizeof reading.gross,         sizeof reading.tare,
                                 sizeof reading.net,           sizeof reading.unit,
                                 sizeof reading.count,         sizeof reading.productCode,
                                 sizeof reading.unitPrice,     sizeof reading.totalPrice,
                                 sizeof reading.averageWeight, sizeof reading.manufactureDate,
                                 sizeof reading.expiryDate,    sizeof reading.linkProblem};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::size_t n = std::min(bytes.size(), sizes[i] - 1);
        std::memcpy(texts[i], bytes.data(), n);
        texts[i][n] = '\0';
    }
    const std::string readingText = JsonText(dalvexd::ReadingJson(0, reading));
    if (nlohmann::json::parse(readingText, nullptr, false).is_discarded()) std::abort();

    SlotSet slots((flags >> 3) & 0xff);
    const SlotSet before = slots;
    const StreamAnswer answer = ApplyStreamMessage(request.body(), (flags & 8) != 0, slots);
    const nlohmann::json reply = nlohmann::json::parse(answer.text, nullptr, false);
    if (!reply.is_object() || (reply["type"] == "error" && slots != before) ||
        (answer.added & before).any()) {
        std::abort();
    }
    return 0;
}
