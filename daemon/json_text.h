// JSON text as the daemon sends it (HTTP answers, WebSocket and MQTT messages, the log): always
// valid UTF-8, whatever bytes a scale, a port's name or a client put into the values. A byte
// that does not belong to a valid UTF-8 sequence becomes U+FFFD; nothing here throws for what
// the bytes are.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dalvexd {

// `bytes` with every byte that is not part of a valid UTF-8 sequence (a stray continuation
// byte, a cut or overlong sequence, a surrogate, a code point above U+10FFFF) replaced by
// U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// The compact JSON text of `value`; strings that are not valid UTF-8 are written with U+FFFD
// for their invalid bytes.
std::string JsonText(const nlohmann::json& value);

}  // namespace dalvexd
