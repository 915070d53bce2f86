// How many echo replies make a host reachable, and what an Ethernet reader does with the answer.
#include "acquisition/echo.h"

#include <algorithm>
#include <cctype>

namespace dalvex {

bool ReservedInvalidName(std::string_view name) {
    // One trailing dot is removed, so "x.invalid." matches like "x.invalid"; a second dot would
    // stay and fail the comparison.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    constexpr std::string_view kDomain = "invalid";
    if (name.size() < kDomain.size()) return false;
    const std::string_view tail = name.substr(name.size() - kDomain.size());
    for (std::size_t i = 0; i < kDomain.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kDomain[i]) return false;
    }
    // The size test comes first so that the index cannot wrap below zero. "scale.invalid" has its
    // dot at 13 - 7 - 1 = 5 and matches; "notinvalid" has a 't' there and does not.
    return name.size() == kDomain.size() || name[name.size() - kDomain.size() - 1] == '.';
}

int Ping(const char* host, int attempts, const EchoFunction& echo, const std::atomic<bool>* stop) {
    attempts = std::clamp(attempts, 1, 100);
    int successes = 0;
    int failures = 0;
    for (int i = 0; i < attempts; ++i) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) break;
        const int result = echo ? echo(host) : PingHost(host, kEchoReplyTimeout, stop);
        if (result == kEchoReplied) {
            ++successes;
        } else {
            ++failures;
        }
    }
    // Attempts cut off by `stop` count on neither side; with none made, 0 > 0 gives kEchoNoReply.
    return successes > failures ? kEchoReplied : kEchoNoReply;
}

bool EchoCheckDropsConnection(const char* host, const std::atomic<bool>* stop,
                              const EchoFunction& echo) {
    int code = kEchoReplied;
    const int result = Ping(
        host, 1,
        [&](const char* name) {
            // Ping folds every failure into kEchoNoReply, so the raw code is kept here for
            // EchoUnavailable.
            return code = echo ? echo(name) : PingHost(name, kEchoReplyTimeout, stop);
        },
        stop);
    // Checked after Ping, since a stopped wait also ends as kEchoNoReply and would otherwise drop
    // the connection.
    if (stop != nullptr && stop->load(std::memory_order_acquire)) return false;
    return result != kEchoReplied && !EchoUnavailable(code);
}

bool EchoUnavailable(int code) {
    switch (code) {
        case kEchoLibraryMissing:
        case kEchoFunctionMissing:
        case kEchoHandleFailed:
        case kEchoBufferFailed:
        case kEchoSocketsFailed:
        case kEchoSocketsVersion:
            return true;
        default:
            return false;
    }
}

}  // namespace dalvex
