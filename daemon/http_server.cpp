#include "http_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "http_access.h"
#include "reading_json.h"
#include "stream_commands.h"

namespace dalvexd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class Connection;

// What the sessions share with the server: the board, the policy, the limits and the open
// connections (for the budgets and for Close()).
struct ServerShared {
    ScaleBoard& board;
    const AccessPolicy& access;
    const Options& options;
    std::set<Connection*> connections;
    std::size_t requests = 0;                        // connections reading or answering requests
    std::size_t streams = 0;                         // WebSocket streams
    std::size_t refusals = 0;                        // answered 503, the answer leaving
    std::map<asio::ip::address, std::size_t> peers;  // connections of each client address
    bool closed = false;
};

// One accepted connection, counted in its budget and its client address's for its lifetime.
// It holds the shared part, which outlives the server when a connection held by an unrun
// handler ends with the io_context.
class Connection {
  public:
    enum class Kind { kRequests, kStream, kRefusal };

    Connection(std::shared_ptr<ServerShared> shared, const asio::ip::address& peer, Kind kind)
        : owner_(std::move(shared)), peer_(peer), kind_(kind) {
        owner_->connections.insert(this);
        ++Budget();
        if (kind_ != Kind::kRefusal) ++owner_->peers[peer_];
    }
    virtual ~Connection() {
        owner_->connections.erase(this);
        --Budget();
        if (kind_ != Kind::kRefusal && --owner_->peers[peer_] == 0) owner_->peers.erase(peer_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual void Shut() = 0;
    // The daemon is stopping: by default the same as Shut().
    virtual void Stop() { Shut(); }

  protected:
    const asio::ip::address& Peer() const { return peer_; }

  private:
    std::size_t& Budget() {
        return kind_ == Kind::kRequests ? owner_->requests
               : kind_ == Kind::kStream ? owner_->streams
                                        : owner_->refusals;
    }

    const std::shared_ptr<ServerShared> owner_;
    const asio::ip::address peer_;
    const Kind kind_;
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The answer to `request` with the headers every answer carries, and CORS ones for a page of
// a configured origin.
std::shared_ptr<Response> MakeResponse(const Request& request, const Reply& reply, bool keepAlive,
                                       const AccessPolicy& access) {
    auto response =
        std::make_shared<Response>(static_cast<http::status>(reply.status), request.version());
    response->set(http::field::server, "dalvexd");
    if (!reply.contentType.empty()) response->set(http::field::content_type, reply.contentType);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    const auto origin = request[http::field::origin];
    if (!origin.empty() && access.IsConfiguredOrigin(origin)) {
        response->set(http::field::access_control_allow_origin, origin);
        response->set(http::field::vary, "Origin");
        response->set(http::field::access_control_allow_methods, "GET, POST, PUT, DELETE, OPTIONS");
        response->set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    }
    if (reply.status == 503) response->set(http::field::retry_after, "1");
    response->keep_alive(keepAlive && request.keep_alive());
    if (request.method() != http::verb::head) response->body() = reply.body;
    response->prepare_payload();
    if (request.method() == http::verb::head) response->content_length(reply.body.size());
    return response;
}

Request BareRequest() {
    Request bare;
    bare.version(11);
    bare.keep_alive(false);
    return bare;
}

// A client past a limit: answered 503 without reading its request, then closed once it has
// closed its side or the linger time is over (closing with its request unread would reset the
// connection, and the answer could be lost with it).
class Refusal final : public Connection, public std::enable_shared_from_this<Refusal> {
  public:
    Refusal(tcp::socket&& socket, std::shared_ptr<ServerShared> shared,
            const asio::ip::address& peer)
        : Connection(std::move(shared), peer, Kind::kRefusal), stream_(std::move(socket)) {}

    void Run(const std::string& reason, const AccessPolicy& access) {
        response_ = MakeResponse(BareRequest(), ErrorReply(503, reason), false, access);
        stream_.expires_after(std::chrono::seconds(kRefusalLingerSeconds));
        http::async_write(stream_, *response_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) {
                                  self->Shut();
                                  return;
                              }
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              self->Drain();
                          });
    }

    void Shut() override {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

  private:
    void Drain() {
        stream_.async_read_some(asio::buffer(discard_),
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) {
                                        self->Shut();
                                        return;
                                    }
                                    self->Drain();
                                });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Response> response_;
    std::array<char, 1024> discard_{};
};

// Wall-clock time, as the heartbeat reports a date and time to the client; it may jump when the
// system clock is set.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One WebSocket client: gets the latest reading of its slots at once, then every change and a
// heartbeat; it may change its slots with subscription messages (stream_commands.h). A client
// too slow to take its messages is dropped.
class StreamSession final : public Connection, public std::enable_shared_from_this<StreamSession> {
  public:
    StreamSession(tcp::socket&& socket, std::shared_ptr<ServerShared> shared,
                  const asio::ip::address& peer, SlotSet slots)
        : Connection(shared, peer, Kind::kStream),
          ws_(std::move(socket)),
          heartbeat_(ws_.get_executor()),
          shared_(std::move(shared)),
          slots_(slots) {}
    ~StreamSession() override {
        // After Close() the board may be gone (a session still held by an unrun handler ends
        // with the io_context); its listener only holds a weak reference to the session.
        if (listener_ != 0 && !shared_->closed) shared_->board.Unsubscribe(listener_);
    }

    void Run(Request request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message over kMaxStreamMessageBytes is answered with an error; one beyond this is
        // not even buffered: the connection is closed (close code 1009, too big).
        ws_.read_message_max(kMaxBufferedMessageBytes);
        // If the handshake fails, nothing else holds the session and it ends with this handler,
        // before it ever subscribed (listener_ is still 0).
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) self->Begin();
        });
    }

    void Shut() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
        // Without this the timer would keep the session alive until the next heartbeat was due.
        heartbeat_.cancel();
    }

  private:
    void Begin() {
        // A strong pointer in the listener would keep the session alive for as long as the board
        // holds the listener, and the destructor that unsubscribes would never run.
        std::weak_ptr<StreamSession> weak = shared_from_this();
        listener_ = shared_->board.Subscribe(
            [weak](int slot, const std::shared_ptr<const std::string>& message) {
                const auto self = weak.lock();
                // slots_ is tested at delivery, so a subscription message takes effect without
                // subscribing to the board again.
                if (self && self->slots_.test(static_cast<std::size_t>(slot))) self->Send(message);
            });
        // Comes after Subscribe, so no change can fall between the first readings and the updates.
        SendLatest(slots_);
        Heartbeat();
        Read();
    }

    void Read() {
        ws_.async_read(
            incoming_, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error) {
                    self->Shut();
                    return;
                }
                // A flat_buffer is contiguous, so the whole message can be viewed without a copy.
                // The view is valid only until consume() below, which must run before the next
                // read or the next message would be appended to this one.
                const std::string_view text(static_cast<const char*>(self->incoming_.data().data()),
                                            self->incoming_.size());
                const StreamAnswer answer =
                    ApplyStreamMessage(text, !self->ws_.got_text(), self->slots_);
                self->incoming_.consume(self->incoming_.size());
                self->Send(std::make_shared<const std::string>(answer.text));
                // ApplyStreamMessage has updated slots_; the slots it reports as added get their
                // latest reading at once, after the answer, instead of waiting for the next
                // change.
                self->SendLatest(answer.added);
                self->Read();
            });
    }

    void SendLatest(const SlotSet& slots) {
        for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
            if (slots.test(static_cast<std::size_t>(slot))) {
                Send(shared_->board.LatestMessage(slot));
            }
        }
    }

    // Each expiry sends one message and arms the timer again; cancelling it ends the chain.
    // Heartbeats pass through the same queue as readings, so a client that stops reading reaches
    // the queue limit even when no weight changes.
    void Heartbeat() {
        heartbeat_.expires_after(std::chrono::seconds(kHeartbeatSeconds));
        heartbeat_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error) return;
            self->Send(std::make_shared<const std::string>(
                nlohmann::json{{"type", "heartbeat"}, {"time", IsoTime(NowMs())}}.dump()));
            self->Heartbeat();
        });
    }

    // Queues a message and starts writing if nothing is under way. A null message is ignored, so
    // callers need not check. The front entry is the one being written and counts towards the
    // limit.
    void Send(std::shared_ptr<const std::string> message) {
        if (!message || dropped_) return;
        if (queue_.size() >= kMaxQueuedMessages) {
            // From here on new messages are discarded. The queue is left alone because the write
            // in progress still uses its front entry.
            dropped_ = true;
            Shut();
            return;
        }
        queue_.push_back(std::move(message));
        // A size of 1 means the queue was empty and no write is running. With 2 or more, the
        // handler in Write() goes on to the next entry; a second write at the same time is not
        // allowed on a WebSocket stream.
        if (queue_.size() == 1) Write();
    }

    void Write() {
        ws_.text(true);
        // The buffer only points into the string, so the entry stays at the front until the
        // handler pops it. Adding to the back of a deque does not move the entries already there.
        ws_.async_write(asio::buffer(*queue_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) {
                                self->queue_.clear();
                                self->Shut();
                                return;
                            }
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) self->Write();
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer heartbeat_;
    beast::flat_buffer incoming_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::shared_ptr<ServerShared> shared_;
    SlotSet slots_;
    uint64_t listener_ = 0;
    bool dropped_ = false;
};

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<ServerShared> shared,
                const asio::ip::address& peer)
        : Connection(shared, peer, Kind::kRequests),
          stream_(std::move(socket)),
          shared_(std::move(shared)),
          peerIsLoopback_(IsLoopbackAddress(peer)) {}

    void Run() { Read(); }

    void Shut() override {
        awaiting_.reset();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    // A request waiting for the board is answered 503 before the connection closes. The
    // answer is written at once, without waiting: the earlier answer on this connection has
    // left, so the socket's buffer has room for it.
    void Stop() override {
        if (awaiting_) {
            const auto response = MakeResponse(
                *awaiting_, ErrorReply(503, "the daemon is stopping"), false, shared_->access);
            beast::error_code ignored;
            stream_.socket().non_blocking(true, ignored);
            http::write(stream_.socket(), *response, ignored);
        }
        Shut();
    }

  private:
    // The header first, within the header time-out (which also bounds how long a kept
    // connection waits idle for it), then the body, within what is left of the request's.
    void Read() {
        parser_.emplace();
        parser_->body_limit(shared_->options.maxBodyBytes);
        parser_->header_limit(8 * 1024);
        const auto start = std::chrono::steady_clock::now();
        const auto requestDeadline =
            start + std::chrono::seconds(shared_->options.requestTimeoutSeconds);
        stream_.expires_at(std::min(
            start + std::chrono::seconds(shared_->options.headerTimeoutSeconds), requestDeadline));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this(), requestDeadline](beast::error_code error, std::size_t) {
                if (error) {
                    self->OnRead(error);
                    return;
                }
                self->stream_.expires_at(requestDeadline);
                http::async_read(self->stream_, self->buffer_, *self->parser_,
                                 [self](beast::error_code e, std::size_t) { self->OnRead(e); });
            });
    }

    void OnRead(beast::error_code error) {
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::operation_aborted) {
            Shut();
            return;
        }
        if (error) {
            const bool tooLarge =
                error == http::error::body_limit || error == http::error::header_limit;
            SendReply(BareRequest(),
                      tooLarge ? ErrorReply(413, "the request is too large")
                               : ErrorReply(400, "malformed request"),
                      false);
            return;
        }
        Request request = parser_->release();
        const bool upgrade = websocket::is_upgrade(request);
        const std::string target(request.target());
        std::string queryToken;
        const AccessRequest access = AccessRequestOf(request, peerIsLoopback_, queryToken);
        const AccessVerdict verdict = shared_->access.Check(access);
        if (verdict.status != 0) {
            SendReply(request, ErrorReply(verdict.status, verdict.reason), false);
            return;
        }
        if (request.method() == http::verb::options) {
            Preflight(request);
            return;
        }
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/v1/stream") {
            if (!upgrade) {
                SendReply(request, ErrorReply(426, "/v1/stream is a WebSocket"), true);
                return;
            }
            // Every slot, or the one of ?slot=; subscription messages change that later.
            SlotSet slots;
            slots.set();
            const std::string wanted = QueryParameter(target, "slot");
            if (!wanted.empty()) {
                if (wanted.size() != 1 || wanted[0] < '0' || wanted[0] - '0' >= DALVEX_SLOT_COUNT) {
                    SendReply(request, ErrorReply(400, "the slot must be 0 to 7"), false);
                    return;
                }
                slots.reset();
                slots.set(static_cast<std::size_t>(wanted[0] - '0'));
            }
            if (shared_->streams >= shared_->options.maxStreams) {
                SendReply(request, ErrorReply(503, "too many streams are open; try again later"),
                          false);
                return;
            }
            stream_.expires_never();
            auto session =
                std::make_shared<StreamSession>(stream_.release_socket(), shared_, Peer(), slots);
            session->Run(std::move(request));
            return;
        }
        const Action action = Route(request.method_string(), target, request.body(), shared_->board,
                                    request[http::field::accept]);
        if (action.kind == Action::kReply) {
            SendReply(request, action.reply, true);
            return;
        }
        // The answer comes later; the connection reads nothing meanwhile. Whoever answers
        // first (the board, or Stop()) answers.
        stream_.expires_never();
        awaiting_ = std::move(request);
        shared_->board.Execute(action, [self = shared_from_this()](Reply reply) {
            if (!self->awaiting_) return;
            const Request waiting = std::move(*self->awaiting_);
            self->awaiting_.reset();
            self->SendReply(waiting, reply, true);
        });
    }

    void Preflight(const Request& request) {
        const auto origin = request[http::field::origin];
        if (!shared_->access.IsConfiguredOrigin(origin)) {
            SendReply(request, ErrorReply(403, "origin not allowed"), false);
            return;
        }
        Reply reply{204, "", ""};
        SendReply(request, reply, true, kPreflightMaxAgeSeconds);
    }

    // `maxAgeSeconds`: how long a browser may keep a preflight's answer (preflights only).
    void SendReply(const Request& request, const Reply& reply, bool keepAlive,
                   int maxAgeSeconds = 0) {
        auto response = MakeResponse(request, reply, keepAlive, shared_->access);
        if (maxAgeSeconds > 0) {
            response->set(http::field::access_control_max_age, std::to_string(maxAgeSeconds));
        }
        stream_.expires_after(std::chrono::seconds(shared_->options.requestTimeoutSeconds));
        http::async_write(
            stream_, *response,
            [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                if (error || !response->keep_alive()) {
                    self->Shut();
                    return;
                }
                self->Read();
            });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<ServerShared> shared_;
    const bool peerIsLoopback_;
    // The request whose answer the board is preparing (none while reading or writing).
    std::optional<Request> awaiting_;
};

}  // namespace

HttpServer::HttpServer(asio::io_context& io, ScaleBoard& board, const AccessPolicy& access,
                       const Options& options)
    : io_(io),
      acceptor_(io),
      acceptPause_(io),
      shared_(std::make_shared<ServerShared>(
          ServerShared{board, access, options, {}, 0, 0, 0, {}, false})),
      options_(options) {}

HttpServer::~HttpServer() { Close(); }

bool HttpServer::Listen(std::string& error) {
    boost::system::error_code e;
    // Takes only a numeric address; a host name is not resolved and gives the error below.
    const auto address = asio::ip::make_address(options_.listen.host, e);
    if (e) {
        error = "not an IP address: " + options_.listen.host;
        return false;
    }
    const tcp::endpoint endpoint(address, options_.listen.port);
    acceptor_.open(endpoint.protocol(), e);
    // Each step runs only if those before it succeeded, so e holds the first failure.
    // reuse_address lets a restarted daemon bind while old connections on the port are still in
    // TIME_WAIT.
    if (!e) acceptor_.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) acceptor_.bind(endpoint, e);
    if (!e) acceptor_.listen(asio::socket_base::max_listen_connections, e);
    if (e) {
        error = "cannot listen on " + options_.listen.host + ":" +
                std::to_string(options_.listen.port) + ": " + e.message();
        return false;
    }
    Accept();
    return true;
}

// The port really bound, which differs from the option when that is 0 and the system picks one.
// Gives 0 if the acceptor is not open.
uint16_t HttpServer::Port() const {
    boost::system::error_code e;
    return acceptor_.local_endpoint(e).port();
}

namespace {

// Whether kSpareDescriptors descriptors are free: tried by making that many copies of `fd`
// (and closing them again). Plain system calls only, so that nothing else runs in the moment
// when no descriptor is left.
bool DescriptorsToSpare(int fd) {
    std::array<int, kSpareDescriptors> copies{};
    std::size_t made = 0;
    while (made < copies.size()) {
        copies[made] = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copies[made] < 0) break;
        ++made;
    }
    for (std::size_t i = 0; i < made; ++i) close(copies[i]);
    return made == copies.size();
}

}  // namespace

void HttpServer::Accept() {
    if (!DescriptorsToSpare(acceptor_.native_handle())) {
        PauseAccepting("too few descriptors are left");
        return;
    }
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || shared_->closed) return;
        if (error && error != asio::error::connection_aborted) {
            // Out of descriptors or memory all the same (taken by another thread meanwhile).
            PauseAccepting(error.message());
            return;
        }
        if (pause_.count() != 0) {
            pause_ = {};
            std::fprintf(stderr, "dalvexd: accepting connections again\n");
        }
        if (!error) Admit(std::move(socket));
        Accept();
    });
}

void HttpServer::PauseAccepting(const std::string& why) {
    if (pause_.count() == 0) {
        // Once per episode; the connections wait in the listen queue meanwhile.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        std::fprintf(stderr,
                     "dalvexd: cannot accept connections: %s (%zu connections open, descriptor "
                     "limit %llu); trying again as they close\n",
                     why.c_str(), shared_->connections.size(),
                     static_cast<unsigned long long>(limit.rlim_cur));
        pause_ = kAcceptPauseMin;
    } else {
        pause_ = std::min(pause_ * 2, kAcceptPauseMax);
    }
    acceptPause_.expires_after(pause_);
    acceptPause_.async_wait([this](const boost::system::error_code& e) {
        if (!e && !shared_->closed) Accept();
    });
}

void HttpServer::Admit(tcp::socket socket) {
    boost::system::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    if (error) return;  // already gone
    const asio::ip::address peer = Unmapped(endpoint.address());
    const auto refuse = [&](const std::string& reason) {
        if (shared_->refusals >= kMaxRefusals) return;  // closed unanswered
        std::make_shared<Refusal>(std::move(socket), shared_, peer)->Run(reason, shared_->access);
    };
    const auto known = shared_->peers.find(peer);
    if (shared_->requests >= shared_->options.maxConnections) {
        refuse("too many connections; try again later");
    } else if (known != shared_->peers.end() &&
               known->second >= shared_->options.maxPeerConnections) {
        refuse("too many connections from " + peer.to_string() + "; try again later");
    } else {
        std::make_shared<HttpSession>(std::move(socket), shared_, peer)->Run();
    }
}

void HttpServer::Close() {
    if (shared_->closed) return;
    shared_->closed = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
    const auto open = shared_->connections;
    for (Connection* connection : open) connection->Stop();
}

}  // namespace dalvexd
