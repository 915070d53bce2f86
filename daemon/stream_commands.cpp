/*
 * Turns one message of a stream client into a change of the slots it follows and the JSON answer
 * to it. ApplyStreamMessage() checks frame kind, size, syntax and fields in that order, gathers
 * the named slots through SlotsOf() into sets of its own, and writes to the caller's set once the
 * whole message has passed. Nothing is kept between calls.
 */
#include "stream_commands.h"

#include <nlohmann/json.hpp>

namespace dalvexd {
namespace {

using nlohmann::json;

// An error may quote the client's text: the replace handler substitutes bytes that are not UTF-8,
// where the default one makes dump() throw.
std::string ErrorMessage(const std::string& error) {
    return json{{"type", "error"}, {"error", error}}.dump(-1, ' ', false,
                                                          json::error_handler_t::replace);
}

// "all" or a list of slot numbers; false with `error` set otherwise.
bool SlotsOf(const json& value, const char* name, SlotSet& slots, std::string& error) {
    if (value.is_string() && value == "all") {
        slots.set();
        return true;
    }
    if (!value.is_array()) {
        error = std::string("\"") + name + "\" must be a list of slots (0 to 7) or \"all\"";
        return false;
    }
    for (const json& slot : value) {
        // 1.0 is a float to the JSON library and is refused. Slots ahead of a bad one are already
        // set, so callers must pass a set they can throw away.
        if (!slot.is_number_integer() || slot < 0 || slot >= DALVEX_SLOT_COUNT) {
            error = std::string("\"") + name + "\": slots are numbers from 0 to 7, not " +
                    slot.dump(-1, ' ', false, json::error_handler_t::replace);
            return false;
        }
        slots.set(slot.get<std::size_t>());
    }
    return true;
}

}  // namespace

std::string SubscribedMessage(const SlotSet& slots) {
    json list = json::array();
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots.test(slot)) list.push_back(slot);
    }
    return json{{"type", "subscribed"}, {"slots", list}}.dump();
}

StreamAnswer ApplyStreamMessage(std::string_view message, bool binary, SlotSet& slots) {
    if (binary) return {ErrorMessage("messages must be JSON text, not binary"), {}};
    if (message.size() > kMaxStreamMessageBytes) {
        return {ErrorMessage("the message is too large (at most " +
                             std::to_string(kMaxStreamMessageBytes) + " bytes)"),
                {}};
    }
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    const json object = json::parse(message.begin(), message.end(), nullptr, false);
    if (object.is_discarded()) return {ErrorMessage("the message is not valid JSON"), {}};
    if (!object.is_object()) {
        return {ErrorMessage("the message must be a JSON object, e.g. {\"subscribe\": [0]}"), {}};
    }
    if (object.empty()) return {ErrorMessage("say \"subscribe\" or \"unsubscribe\""), {}};
    SlotSet subscribe, unsubscribe;
    std::string error;
    for (const auto& [key, value] : object.items()) {
        if (key == "subscribe") {
            if (!SlotsOf(value, "subscribe", subscribe, error)) return {ErrorMessage(error), {}};
        } else if (key == "unsubscribe") {
            if (!SlotsOf(value, "unsubscribe", unsubscribe, error)) {
                return {ErrorMessage(error), {}};
            }
        } else {
            return {ErrorMessage("unknown field \"" + key + "\""), {}};
        }
    }
    const SlotSet before = slots;
    // With 0 and 1 followed, unsubscribing "all" and subscribing [1, 2] leaves 1 and 2; added
    // holds just 2, since 1 was followed before.
    slots = (before & ~unsubscribe) | subscribe;
    return {SubscribedMessage(slots), slots & ~before};
}

}  // namespace dalvexd
