// What a WebSocket client of /v1/stream may say: which slots it follows. A text message holding
// a JSON object with "subscribe" and/or "unsubscribe", each a list of slots or "all":
//   {"subscribe": [0, 1]}   {"unsubscribe": [1]}   {"unsubscribe": "all", "subscribe": [2]}
// ("unsubscribe" is applied first, so the last one follows slot 2 only). The answer is the
// whole set now followed, {"type": "subscribed", "slots": [0, 2]}, or an error that changes
// nothing, {"type": "error", "error": "..."}; the connection stays open either way.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "dalvex/Dalvex.h"

namespace dalvexd {

using SlotSet = std::bitset<DALVEX_SLOT_COUNT>;

// The largest message taken; a longer one is answered with an error.
inline constexpr std::size_t kMaxStreamMessageBytes = 1024;

struct StreamAnswer {
    std::string text;  // the JSON answer to send back
    SlotSet added;     // slots followed now that were not before (their latest reading is due)
};

// Applies `message` to `slots` (unchanged on an error). `binary`: the message came as a binary
// frame, which is refused.
StreamAnswer ApplyStreamMessage(std::string_view message, bool binary, SlotSet& slots);

// {"type": "subscribed", "slots": [...]}.
std::string SubscribedMessage(const SlotSet& slots);

}  // namespace dalvexd
