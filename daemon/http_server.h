// The HTTP and WebSocket server (Boost.Beast): accepts connections within their budgets (those
// reading requests, the WebSocket streams, those of one client address), reads each request's
// header and then its body within their time-outs and limits, checks access, routes it, and
// turns upgrades to /v1/stream into WebSocket sessions fed by the scale board. A client past a
// limit is answered 503; out of descriptors, the server pauses accepting instead of spinning.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "access.h"
#include "options.h"
#include "scale_board.h"

namespace dalvexd {

struct ServerShared;

class HttpServer {
  public:
    HttpServer(boost::asio::io_context& io, ScaleBoard& board, const AccessPolicy& access,
               const Options& options);
    ~HttpServer();

    // Binds and listens; false with `error` set when the address cannot be taken.
    bool Listen(std::string& error);
    uint16_t Port() const;
    // Stops accepting and closes every connection; a request still waiting for the board's
    // answer (a stable reading, a price, a slot being opened) is answered 503 first.
    void Close();

  private:
    void Accept();
    void Admit(boost::asio::ip::tcp::socket socket);
    // Accepting paused for want of descriptors (`why`): said once until a connection is
    // accepted again, and tried again after a pause that grows up to kAcceptPauseMax.
    void PauseAccepting(const std::string& why);

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptPause_;
    std::chrono::milliseconds pause_{0};
    std::shared_ptr<ServerShared> shared_;
    const Options& options_;
};

// How long a browser may keep the answer to a preflight of a configured origin.
inline constexpr int kPreflightMaxAgeSeconds = 600;
// Clients answered 503 at once (over a limit) may be lingering at most this many at a time,
// each for at most kRefusalLingerSeconds while the answer leaves; more are closed unanswered.
inline constexpr std::size_t kMaxRefusals = 64;
inline constexpr int kRefusalLingerSeconds = 2;
// Descriptors connections never take: they stay for the scales' links, the MQTT connection,
// the service manager's socket and the log. The server accepts only while this many are free.
inline constexpr int kSpareDescriptors = 16;
// The pauses between accepts while descriptors are short.
inline constexpr std::chrono::milliseconds kAcceptPauseMin{50};
inline constexpr std::chrono::milliseconds kAcceptPauseMax{1000};

// How often a WebSocket client gets a heartbeat when nothing changes.
inline constexpr int kHeartbeatSeconds = 5;
// Messages a WebSocket client may fall behind before it is dropped.
inline constexpr std::size_t kMaxQueuedMessages = 512;
// The largest WebSocket message a client may send before its connection is closed.
inline constexpr std::size_t kMaxBufferedMessageBytes = 64 * 1024;

}  // namespace dalvexd
