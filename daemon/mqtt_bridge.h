// The MQTT bridge (libmosquitto): publishes every change of a slot's reading, retained, on
// dalvex/<node>/<slot>/reading and its state on dalvex/<node>/<slot>/state; the daemon's own
// presence on dalvex/<node>/state ("online", and "offline" as its last will); a heartbeat on
// dalvex/<node>/heartbeat. When enabled it takes prices from dalvex/<node>/<slot>/price/set
// and answers on .../price/result. A broker that comes back gets every retained value again.
//
// Threads: libmosquitto's own network thread runs the connection; what it hears is posted to
// the io thread, which alone touches the board.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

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
    // Says "offline", disconnects and ends the network thread. Waits.
    void Stop();

    // Topic of `what` ("reading", "state", ...) of a slot.
    std::string SlotTopic(int slot, const char* what) const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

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
    std::array<std::string, 8> states_;
    boost::asio::steady_timer heartbeat_;
    // Shared with callbacks posted to the io thread, which may outlive a stop.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool started_ = false;
};

}  // namespace dalvexd
