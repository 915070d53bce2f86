// The MQTT bridge (libmosquitto): publishes every change of a slot's reading, retained, on
// dalvex/<node>/<slot>/reading and its state on dalvex/<node>/<slot>/state; the daemon's own
// presence on dalvex/<node>/state ("online", and "offline" as its last will); a heartbeat on
// dalvex/<node>/heartbeat. When enabled it takes prices from dalvex/<node>/<slot>/price/set
// and answers on .../price/result. A broker that comes back gets every retained value again.
//
// The connection is kept by a network thread of the bridge's own, which runs libmosquitto's
// loop: it connects, and whatever ends or refuses a connection (a wrong password, a broker
// whose certificate does not verify, a name that does not resolve, a broker that goes away) is
// reported and tried again after a pause that doubles up to 30 s. The state and the last
// failure are in GET /v1/status and the log; no text of it holds the password.
//
// Threads: what the network thread hears is posted to the io thread, which alone touches the
// board; publishing from the io thread is libmosquitto's thread-safe queue.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "options.h"
#include "scale_board.h"

struct mosquitto;
struct mosquitto_message;

namespace dalvexd {

class MqttBridge {
  public:
    MqttBridge(boost::asio::io_context& io, ScaleBoard& board, const Options& options);
    ~MqttBridge();

    // Starts connecting (the connection itself comes and goes in the background); false with
    // `error` set when the client cannot be set up.
    bool Start(std::string& error);
    // Says "offline", disconnects and ends the network thread. Waits (at most about half a
    // second beyond a connection attempt in progress).
    void Stop();

    // Topic of `what` ("reading", "state", ...) of a slot.
    std::string SlotTopic(int slot, const char* what) const;
    // The bridge as GET /v1/status shows it: broker, node, connected, and the last failure.
    nlohmann::json StatusJson(bool connected, const std::string& error) const;

  private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    // The network thread.
    void Run();
    // Waits `seconds` unless stopped meanwhile; false when stopping.
    bool Pause(int seconds);
    void SetLibraryError(const std::string& text);
    std::string LibraryError();
    // Tells the io thread the connection's state; `error` empty when connected.
    void Report(bool connected, const std::string& error);

    void PublishAll();
    void PublishSlot(int slot, const std::shared_ptr<const std::string>& message);
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    void HandlePriceSet(int slot, const std::string& payload);
    void Heartbeat();

    boost::asio::io_context& io_;
    ScaleBoard& board_;
    const Options& options_;
    mosquitto* client_ = nullptr;
    uint64_t listener_ = 0;
    std::array<std::string, DALVEX_SLOT_COUNT> states_;
    boost::asio::steady_timer heartbeat_;
    // Shared with callbacks posted to the io thread, which may outlive a stop.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    // What libmosquitto last said of a failure (its log may speak on any thread that calls
    // it); guarded by mutex_.
    std::string lastLibraryError_;
    // Network thread only.
    bool connected_ = false;
    // io thread only: the state last reported, to log changes only.
    std::string reported_ = "not connected yet";
};

}  // namespace dalvexd
