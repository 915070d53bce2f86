#include "acquisition/socket_link.h"

// Asio orders handler memory with std::atomic_thread_fence, which ThreadSanitizer does not
// model and GCC warns about under it. Every handler here is queued and run through the
// io_context's locked queue, an order ThreadSanitizer does see.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "acquisition/hooks.h"
#include "acquisition/socket_errors.h"
#include "acquisition/windows_errors.h"

namespace dalvex {

namespace asio = boost::asio;

namespace {

// OnReceived's error when the scale closed the connection in order.
constexpr int32_t kPeerClosed = -1;
constexpr int32_t kWsaInvalidArgument = 10022;

// The Windows Sockets error number of an asio error.
int32_t WinsockError(const boost::system::error_code& error) {
    if (error.category() == boost::system::system_category()) {
        return WinsockErrorOfSystemError(error.value());
    }
    if (error == asio::error::eof) return kWsaConnectionReset;
    return kWsaInvalidArgument;
}

}  // namespace

std::optional<std::string> NormaliseAddress(std::string_view stored) {
    std::string address;
    for (std::size_t group = 0; group < 4; ++group) {
        const std::size_t at = group * 4;
        if (at >= stored.size()) return std::nullopt;
        const std::string_view digits = stored.substr(at, 3);
        int value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return std::nullopt;
        if (group > 0) address += '.';
        address += std::to_string(value);
    }
    return address;
}

// What lives on the io thread. The thread is declared last: it is started after everything
// else exists, and joined by ~SocketLink before anything here is destroyed.
struct SocketLink::Io {
    asio::io_context context;
    asio::ip::tcp::socket socket{context};
    asio::steady_timer deadline{context};
    std::array<uint8_t, kReceiveChunk> chunk{};
    uint64_t generation = 0;     // of the handlers that may act
    uint64_t connectNumber = 0;  // of the latest attempt started
    bool connecting = false;     // the latest attempt is pending
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
};

SocketLink::SocketLink(std::string storedAddress, int32_t port, Options options)
    : stored_(std::move(storedAddress)),
      port_(port),
      options_(std::move(options)),
      io_(std::make_unique<Io>()) {
    io_->thread = std::thread([io = io_.get()] {
        // Handlers do not throw; should one ever do so (memory exhausted while appending),
        // the link keeps serving instead of ending the process.
        for (;;) {
            try {
                io->context.run();
                return;
            } catch (...) {
            }
        }
    });
}

SocketLink::~SocketLink() {
    RequestStop();
    io_->context.stop();
    io_->thread.join();
}

template <typename Operation>
auto SocketLink::OnIoThread(Operation operation) -> decltype(operation()) {
    std::packaged_task<decltype(operation())()> task(std::move(operation));
    auto done = task.get_future();
    asio::post(io_->context, [&task] { task(); });
    return done.get();
}

void SocketLink::WakeWaiters() {
    { MutexLock lock(waitMutex_); }
    wake_.NotifyAll();
}

void SocketLink::RequestStop() {
    stop_.store(true, std::memory_order_release);
    WakeWaiters();
}

std::string SocketLink::Address() const { return NormaliseAddress(stored_).value_or(stored_); }

std::size_t SocketLink::BufferedBytes() const {
    MutexLock lock(bufferMutex_);
    return Recebido.size();
}

// ---------------------------------------------------------------------------------------------
// Event effects (io thread)

void SocketLink::OnConnected() {
    {
        MutexLock lock(bufferMutex_);
        Recebido.clear();
        Consumido = 0;
    }
    connectionState_.store(kConnected, std::memory_order_release);
}

void SocketLink::OnDisconnected() {
    connectionState_.store(kNotConnected, std::memory_order_release);
}

void SocketLink::OnError(int32_t& error) {
    socketError_.store(error, std::memory_order_relaxed);
    connectionState_.store(kConnectionFailed, std::memory_order_release);
    error = 0;
}

void SocketLink::OnReceived(const uint8_t* data, std::size_t size) {
    {
        MutexLock lock(bufferMutex_);
        if (Recebido.size() >= kReceiveLimit) {
            discarded_.fetch_add(size, std::memory_order_relaxed);
            return;
        }
        Recebido.append(reinterpret_cast<const char*>(data), size);
    }
    // Ends the pause of a read waiting for data.
    arrivals_.fetch_add(1, std::memory_order_release);
    WakeWaiters();
}

// ---------------------------------------------------------------------------------------------
// Socket operations (io thread)

void SocketLink::EndAttempt(int32_t error) {
    {
        MutexLock lock(waitMutex_);
        endedAttempt_ = io_->connectNumber;
        attemptError_ = error;
    }
    wake_.NotifyAll();
}

void SocketLink::DiscardSocket() {
    ++io_->generation;
    io_->connecting = false;
    io_->deadline.cancel();
    boost::system::error_code ignored;
    io_->socket.close(ignored);
}

void SocketLink::CloseSocket() {
    if (!io_->socket.is_open()) return;
    const bool wasConnecting = io_->connecting;
    DiscardSocket();
    if (wasConnecting) EndAttempt(kWsaConnectionAborted);
    OnDisconnected();
}

uint64_t SocketLink::StartAttempt() {
    CloseSocket();
    connectionState_.store(kNotConnected, std::memory_order_release);
    ++io_->connectNumber;
    const uint64_t generation = ++io_->generation;
    const auto fail = [this](int32_t error) {
        const int32_t reported = error;
        OnError(error);
        EndAttempt(reported);
        return io_->connectNumber;
    };

    // An address that does not normalise, the unspecified address and a port outside 1 to
    // 65535 cannot be connected to: "address not available", as the platform this contract
    // comes from reports them (Linux would take 0.0.0.0 for this very machine).
    boost::system::error_code error;
    const std::optional<std::string> address = NormaliseAddress(stored_);
    asio::ip::address_v4 ip;
    if (address) ip = asio::ip::make_address_v4(*address, error);
    if (!address || error || ip.is_unspecified() || port_ < 1 || port_ > 65535) {
        return fail(kWsaAddressNotAvailable);
    }
    io_->socket.open(asio::ip::tcp::v4(), error);
    if (error) return fail(WinsockError(error));

    io_->connecting = true;
    io_->socket.async_connect(asio::ip::tcp::endpoint(ip, static_cast<uint16_t>(port_)),
                              [this, generation](const boost::system::error_code& result) {
                                  OnConnected(generation, result ? WinsockError(result) : 0);
                              });
    io_->deadline.expires_after(options_.connectTimeLimit);
    io_->deadline.async_wait([this, generation](const boost::system::error_code& result) {
        if (!result) OnDeadline(generation);
    });
    return io_->connectNumber;
}

void SocketLink::OnConnected(uint64_t generation, int32_t error) {
    if (generation != io_->generation || !io_->connecting) return;
    io_->connecting = false;
    io_->deadline.cancel();
    if (error != 0) {
        DiscardSocket();
        const int32_t reported = error;
        OnError(error);
        EndAttempt(reported);
        return;
    }
    // Sends hand their bytes over without waiting; the asynchronous receive is unaffected.
    boost::system::error_code ignored;
    io_->socket.non_blocking(true, ignored);
    OnConnected();
    EndAttempt(0);
    ReceiveNext(generation);
}

void SocketLink::OnDeadline(uint64_t generation) {
    if (generation != io_->generation || !io_->connecting) return;
    DiscardSocket();
    int32_t error = kWsaTimedOut;
    OnError(error);
    EndAttempt(kWsaTimedOut);
}

void SocketLink::ReceiveNext(uint64_t generation) {
    io_->socket.async_read_some(
        asio::buffer(io_->chunk),
        [this, generation](const boost::system::error_code& result, std::size_t size) {
            int32_t error = 0;
            if (result == asio::error::eof) {
                error = kPeerClosed;
            } else if (result) {
                error = WinsockError(result);
            }
            OnReceived(generation, error, size);
        });
}

void SocketLink::OnReceived(uint64_t generation, int32_t error, std::size_t size) {
    if (generation != io_->generation) return;
    if (error == 0) {
        OnReceived(io_->chunk.data(), size);
        ReceiveNext(generation);
        return;
    }
    DiscardSocket();
    if (error == kPeerClosed) {
        OnDisconnected();
    } else {
        OnError(error);
    }
}

// ---------------------------------------------------------------------------------------------
// Calls of the owner and the decoders

bool SocketLink::Connect() {
    if (StopRequested()) return false;
    const uint64_t number = OnIoThread([this] { return StartAttempt(); });

    int32_t error = 0;
    {
        MutexLock lock(waitMutex_);
        while (endedAttempt_ < number && !StopRequested()) {
            if (!options_.pump) {
                wake_.Wait(lock);
                continue;
            }
            lock.Unlock();
            options_.pump();
            lock.Lock();
            if (endedAttempt_ >= number || StopRequested()) break;
            wake_.WaitFor(lock, std::chrono::milliseconds(1));
        }
        error = attemptError_;
    }
    if (StopRequested()) {
        OnIoThread([this] { CloseSocket(); });
        return false;
    }
    if (error == 0) return true;
    const char* words = WinsockErrorWords(error);
    ReportError(DALVEX_ERROR_CONNECTION_FAILED, ConnectionErrorText(error),
                words != nullptr ? words : "");
    return false;
}

uint32_t SocketLink::TakeReceived(uint8_t* buffer, uint32_t count) {
    MutexLock lock(bufferMutex_);
    const std::size_t length = Recebido.size();
    if (Consumido >= length) return 0;
    const std::size_t n = std::min<std::size_t>(count, length - Consumido);
    if (n > 0) std::memcpy(buffer, Recebido.data() + Consumido, n);
    Consumido += n;
    if (Consumido == length && length >= kReceiveLimit) {
        Recebido.clear();
        Consumido = 0;
    }
    return static_cast<uint32_t>(n);
}

bool SocketLink::ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    const TracedTransfer traced(trace_, TraceDirection::kRead, buffer, got);
    if (StopRequested()) return false;
    // Not connected: nothing has arrived; the next Read connects again.
    if (ConnectionState() != kConnected) return true;
    got = TakeReceived(buffer, count);
    return true;
}

bool SocketLink::Read(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    const TracedTransfer traced(trace_, TraceDirection::kRead, buffer, got);
    if (StopRequested()) return false;
    if (ConnectionState() != kConnected) {
        Connect();
        if (ConnectionState() != kConnected) return false;
    }
    if (count == 0) return true;
    // Noted before looking, so that an arrival between the look and the wait ends the wait.
    uint64_t seen = arrivals_.load(std::memory_order_acquire);
    got = TakeReceived(buffer, count);
    if (got > 0) return true;

    // Nothing waiting: the pause that paces decoders polling the network, cut short by the
    // first bytes to arrive.
    if (options_.pump) options_.pump();
    const auto deadline = std::chrono::steady_clock::now() + kEmptyReadPause;
    for (;;) {
        {
            MutexLock lock(waitMutex_);
            wake_.WaitUntil(lock, deadline, [&] {
                return StopRequested() || arrivals_.load(std::memory_order_acquire) != seen;
            });
        }
        if (StopRequested()) return false;
        seen = arrivals_.load(std::memory_order_acquire);
        got = TakeReceived(buffer, count);
        if (got > 0 || std::chrono::steady_clock::now() >= deadline) return true;
    }
}

bool SocketLink::Write(const uint8_t* buffer, uint32_t count, uint32_t& written) {
    written = 0;
    const TracedTransfer traced(trace_, TraceDirection::kWrite, buffer, written);
    if (StopRequested()) return false;
    if (ConnectionState() != kConnected) {
        Connect();
        if (ConnectionState() != kConnected) return false;
    }
    return OnIoThread([&] {
        if (!io_->socket.is_open() || io_->connecting) return false;
        boost::system::error_code error;
        const std::size_t sent = io_->socket.send(asio::buffer(buffer, count), 0, error);
        if (error == asio::error::would_block || error == asio::error::try_again) return true;
        if (error) {
            // Reported as the error event: the next read or write reconnects.
            DiscardSocket();
            int32_t code = WinsockError(error);
            OnError(code);
            return true;
        }
        written = static_cast<uint32_t>(sent);
        return true;
    });
}

void SocketLink::Close() {
    RequestStop();
    OnIoThread([this] { CloseSocket(); });
}

void SocketLink::DropConnection() {
    OnIoThread([this] { CloseSocket(); });
    connectionState_.store(kNotConnected, std::memory_order_release);
}

}  // namespace dalvex
