// The reachability test of an Ethernet scale: one ICMP echo request and its reply.
//
// "The ICMP library" and "the ICMP handle" are an ICMP socket here: an unprivileged datagram
// ping socket where the system permits it (the caller's group lies in
// /proc/sys/net/ipv4/ping_group_range), else a raw socket (root or CAP_NET_RAW). Everything
// PingHost obtains is given back on every path. Both functions may run in several threads
// at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

namespace dalvex {

// PingHost results.
inline constexpr int kEchoReplied = 1;
// The system has no ICMP sockets at all (neither kind is supported).
inline constexpr int kEchoLibraryMissing = 2;
inline constexpr int kEchoUnresolved = 3;
// Kept for the numbering; never returned here (there is no library of functions to miss).
inline constexpr int kEchoFunctionMissing = 4;
// ICMP sockets exist but none may be opened (no permission, no descriptors left).
inline constexpr int kEchoHandleFailed = 5;
// Kept for the numbering; never returned here (the reply buffer lives on the stack).
inline constexpr int kEchoBufferFailed = 6;
inline constexpr int kEchoNoReply = 7;
// Kept for the numbering; never returned here (sockets need no start-up).
inline constexpr int kEchoSocketsFailed = 8;
inline constexpr int kEchoSocketsVersion = 9;

// How long PingHost waits for the reply.
inline constexpr std::chrono::milliseconds kEchoReplyTimeout{5000};

// Sends one echo request with 64 data bytes (63 of 0xAA and one 0x00) to the first IPv4
// address of `host` (a dotted address or a name) and waits up to `replyTimeout` for the
// reply. Result: one of the codes above. A text of digits and points that is not a dotted
// IPv4 address, and a name under the reserved domain "invalid", give 3 without asking any
// name server. When `stop` is given and becomes true, the wait ends within about 20 ms with 7.
int PingHost(const char* host, std::chrono::milliseconds replyTimeout = kEchoReplyTimeout,
             const std::atomic<bool>* stop = nullptr);

// True for a name under the reserved domain "invalid" ("x.invalid", "invalid."): such a name
// never resolves, and PingHost answers 3 for it without asking a name server.
bool ReservedInvalidName(std::string_view name);

// What Ping calls for each attempt; PingHost with its 5000 ms wait when empty.
using EchoFunction = std::function<int(const char* host)>;

// Tests `host` with `attempts` echo requests (0 or less makes 1, more than 100 makes 100)
// and returns 1 when the replies outnumber the failures, else 7 (a tie is not a majority).
// Stops early, before the next attempt, once `stop` (when given) is true.
int Ping(const char* host, int attempts, const EchoFunction& echo = {},
         const std::atomic<bool>* stop = nullptr);

// True for the codes that mean the echo test cannot be made on this system at all (2, 4, 5,
// 6, 8, 9), as opposed to a scale that did not answer (7) or an address that does not
// resolve (3). A reader keeps a working connection on these: dropping it every 20 seconds
// would cut off a scale that is delivering frames.
bool EchoUnavailable(int code);

// The reachability check of an Ethernet reader: tests `host` with Ping and one attempt and
// says whether the connection must be dropped (so that the next read reconnects). A scale
// that does not answer (7) or an address that does not resolve (3) drops it; when this system
// cannot make an echo test at all, a working connection is kept. Nothing is dropped once
// `stop` is true.
bool EchoCheckDropsConnection(const char* host, const std::atomic<bool>* stop,
                              const EchoFunction& echo = {});

}  // namespace dalvex
