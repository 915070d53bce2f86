// The HTTP and WebSocket server (Boost.Beast): accepts connections up to a limit, reads each
// request within the time-out and body limit, checks access, routes it, and turns upgrades
// to /v1/stream into WebSocket sessions fed by the scale board.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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
    // Stops accepting and closes every connection.
    void Close();

  private:
    void Accept();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<ServerShared> shared_;
    const Options& options_;
};

// How often a WebSocket client gets a heartbeat when nothing changes.
inline constexpr int kHeartbeatSeconds = 5;
// Messages a WebSocket client may fall behind before it is dropped.
inline constexpr std::size_t kMaxQueuedMessages = 512;
// The largest WebSocket message a client may send before its connection is closed.
inline constexpr std::size_t kMaxBufferedMessageBytes = 64 * 1024;

}  // namespace dalvexd
