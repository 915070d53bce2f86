#include "http_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <set>

#include "reading_json.h"
#include "stream_commands.h"

namespace dalvexd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class Connection {
  public:
    virtual ~Connection() = default;
    virtual void Shut() = 0;
};

// What the sessions share with the server: the board, the policy, the limits and the set of
// open connections (for the limit and for Close()).
struct ServerShared {
    ScaleBoard& board;
    const AccessPolicy& access;
    const Options& options;
    std::set<Connection*> connections;
    bool closed = false;
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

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
    StreamSession(tcp::socket&& socket, std::shared_ptr<ServerShared> shared, SlotSet slots)
        : ws_(std::move(socket)),
          heartbeat_(ws_.get_executor()),
          shared_(std::move(shared)),
          slots_(slots) {
        shared_->connections.insert(this);
    }
    ~StreamSession() override {
        shared_->connections.erase(this);
        // After Close() the board may be gone (a session still held by an unrun handler ends
        // with the io_context); its listener only holds a weak reference to the session.
        if (listener_ != 0 && !shared_->closed) shared_->board.Unsubscribe(listener_);
    }

    void Run(Request request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message over kMaxStreamMessageBytes is answered with an error; one beyond this is
        // not even buffered: the connection is closed (close code 1009, too big).
        ws_.read_message_max(kMaxBufferedMessageBytes);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) self->Begin();
        });
    }

    void Shut() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
        heartbeat_.cancel();
    }

  private:
    void Begin() {
        std::weak_ptr<StreamSession> weak = shared_from_this();
        listener_ = shared_->board.Subscribe(
            [weak](int slot, const std::shared_ptr<const std::string>& message) {
                const auto self = weak.lock();
                if (self && self->slots_.test(static_cast<std::size_t>(slot))) self->Send(message);
            });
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
                const std::string_view text(static_cast<const char*>(self->incoming_.data().data()),
                                            self->incoming_.size());
                const StreamAnswer answer =
                    ApplyStreamMessage(text, !self->ws_.got_text(), self->slots_);
                self->incoming_.consume(self->incoming_.size());
                self->Send(std::make_shared<const std::string>(answer.text));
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

    void Heartbeat() {
        heartbeat_.expires_after(std::chrono::seconds(kHeartbeatSeconds));
        heartbeat_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error) return;
            self->Send(std::make_shared<const std::string>(
                nlohmann::json{{"type", "heartbeat"}, {"time", IsoTime(NowMs())}}.dump()));
            self->Heartbeat();
        });
    }

    void Send(std::shared_ptr<const std::string> message) {
        if (!message || dropped_) return;
        if (queue_.size() >= kMaxQueuedMessages) {
            dropped_ = true;
            Shut();
            return;
        }
        queue_.push_back(std::move(message));
        if (queue_.size() == 1) Write();
    }

    void Write() {
        ws_.text(true);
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
    HttpSession(tcp::socket&& socket, std::shared_ptr<ServerShared> shared)
        : stream_(std::move(socket)), shared_(std::move(shared)) {
        shared_->connections.insert(this);
        boost::system::error_code error;
        const auto peer = stream_.socket().remote_endpoint(error);
        peerIsLoopback_ = !error && peer.address().is_loopback();
    }
    ~HttpSession() override { shared_->connections.erase(this); }

    void Run() { Read(); }

    void Shut() override {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

  private:
    void Read() {
        parser_.emplace();
        parser_->body_limit(shared_->options.maxBodyBytes);
        parser_->header_limit(8 * 1024);
        stream_.expires_after(std::chrono::seconds(shared_->options.requestTimeoutSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRead(error);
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
            Request bare;
            bare.version(11);
            bare.keep_alive(false);
            SendReply(bare,
                      tooLarge ? ErrorReply(413, "the request is too large")
                               : ErrorReply(400, "malformed request"),
                      false);
            return;
        }
        Request request = parser_->release();
        const bool upgrade = websocket::is_upgrade(request);
        const std::string target(request.target());
        AccessRequest access;
        access.method = request.method_string();
        access.host = request[http::field::host];
        access.origin = request[http::field::origin];
        access.authorization = request[http::field::authorization];
        const std::string queryToken = QueryParameter(target, "token");
        access.queryToken = queryToken;
        access.peerIsLoopback = peerIsLoopback_;
        access.webSocketUpgrade = upgrade;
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
            stream_.expires_never();
            auto session =
                std::make_shared<StreamSession>(stream_.release_socket(), shared_, slots);
            session->Run(std::move(request));
            return;
        }
        const Action action =
            Route(request.method_string(), target, request.body(), shared_->board);
        if (action.kind == Action::kReply) {
            SendReply(request, action.reply, true);
            return;
        }
        // The answer comes later; the connection reads nothing meanwhile.
        stream_.expires_never();
        auto request_ptr = std::make_shared<Request>(std::move(request));
        shared_->board.Execute(action, [self = shared_from_this(), request_ptr](Reply reply) {
            self->SendReply(*request_ptr, reply, true);
        });
    }

    void Preflight(const Request& request) {
        const auto origin = request[http::field::origin];
        if (!shared_->access.IsConfiguredOrigin(origin)) {
            SendReply(request, ErrorReply(403, "origin not allowed"), false);
            return;
        }
        Reply reply{204, "", ""};
        SendReply(request, reply, true);
    }

    void SendReply(const Request& request, const Reply& reply, bool keepAlive) {
        auto response =
            std::make_shared<Response>(static_cast<http::status>(reply.status), request.version());
        response->set(http::field::server, "dalvexd");
        if (!reply.contentType.empty()) response->set(http::field::content_type, reply.contentType);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        const auto origin = request[http::field::origin];
        if (!origin.empty() && shared_->access.IsConfiguredOrigin(origin)) {
            response->set(http::field::access_control_allow_origin, origin);
            response->set(http::field::vary, "Origin");
            response->set(http::field::access_control_allow_methods,
                          "GET, POST, PUT, DELETE, OPTIONS");
            response->set(http::field::access_control_allow_headers, "Authorization, Content-Type");
        }
        response->keep_alive(keepAlive && request.keep_alive());
        if (request.method() != http::verb::head) response->body() = reply.body;
        response->prepare_payload();
        if (request.method() == http::verb::head) response->content_length(reply.body.size());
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
    bool peerIsLoopback_ = false;
};

}  // namespace

HttpServer::HttpServer(asio::io_context& io, ScaleBoard& board, const AccessPolicy& access,
                       const Options& options)
    : io_(io),
      acceptor_(io),
      shared_(std::make_shared<ServerShared>(ServerShared{board, access, options, {}, false})),
      options_(options) {}

HttpServer::~HttpServer() { Close(); }

bool HttpServer::Listen(std::string& error) {
    boost::system::error_code e;
    const auto address = asio::ip::make_address(options_.listen.host, e);
    if (e) {
        error = "not an IP address: " + options_.listen.host;
        return false;
    }
    const tcp::endpoint endpoint(address, options_.listen.port);
    acceptor_.open(endpoint.protocol(), e);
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

uint16_t HttpServer::Port() const {
    boost::system::error_code e;
    return acceptor_.local_endpoint(e).port();
}

void HttpServer::Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || shared_->closed) return;
        if (!error) {
            if (shared_->connections.size() >= shared_->options.maxConnections) {
                // Over the limit: the connection is closed at once, before anything is read.
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<HttpSession>(std::move(socket), shared_)->Run();
            }
        }
        Accept();
    });
}

void HttpServer::Close() {
    if (shared_->closed) return;
    shared_->closed = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    const auto open = shared_->connections;
    for (Connection* connection : open) connection->Shut();
}

}  // namespace dalvexd
