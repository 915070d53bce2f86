// The MQTT bridge (libmosquitto): publishes every change of a slot's reading, retained, on
// dalvex/<node>/<slot>/reading and its state on dalvex/<node>/<slot>/state; every accepted
// sale weighing, once, on dalvex/<node>/<slot>/weighing (weighing_feed.h: unlike the readings
// these are a backlog, sent when the broker comes back); the daemon's own
// presence on dalvex/<node>/state ("online", and "offline" as its last will); a heartbeat on
// dalvex/<node>/heartbeat. When enabled it takes prices from dalvex/<node>/<slot>/price/set
// and answers on .../price/result. A clean stop publishes "stopped" for every slot it had
// announced, then "offline".
//
// Only the current state is ever sent: nothing is handed to libmosquitto while the broker is
// away (a broker that comes back gets the current state of every topic once, never a backlog),
// and each topic has at most one message on its way; a newer one waits in its place for the
// broker's acknowledgement, replacing any older one that waits. The heartbeat is QoS 0 and
// only sent while connected.
//
// The connection is kept by a network thread of the bridge's own, which runs libmosquitto's
// loop: it connects, and whatever ends or refuses a connection (a wrong password, a broker
// whose certificate does not verify, a name that does not resolve, a broker that goes away) is
// reported and tried again after a pause that doubles up to 30 s. The state and the last
// failure are in GET /v1/status and the log; no text of it holds the password.
//
// A node name is one daemon's: the broker keeps one connection per client id
// ("dalvexd-<node>"), and drops the older one for a newer. Each run claims the node on
// dalvex/<node>/instance (retained, an id of the run) right after it connects, having first
// asked for the id the broker kept: at a reconnection, an id that is not the run's own means
// that another daemon connected as this node meanwhile. That is said in the log and in
// GET /v1/status ("conflict"), and a connection lost while it holds is tried again only after
// 30 s, doubling up to 5 minutes, so that two such daemons do not knock each other off over
// and over at full speed.
//
// Threads: what the network thread hears is posted to the io thread, which alone touches the
// board and the topics' queue; publishing from the io thread is libmosquitto's thread-safe
// queue.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "scale_board.h"
#include "weighing_feed.h"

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
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    // The network thread.
    void Run();
    void Connect();
    // Waits `seconds` unless stopped meanwhile; false when stopping.
    bool Pause(int seconds);
    void SetLibraryError(const std::string& text);
    std::string LibraryError();
    // Tells the io thread the connection's state; `error` empty when connected.
    void Report(bool connected, const std::string& error);
    // Network thread: the id the broker kept on the instance topic before this connection.
    void HeardInstance(const std::string& id);
    // Tells the io thread of a conflict over the node's name ("" none).
    void ReportConflict(const std::string& text);

    // io thread: the connection came or went.
    void Connected();
    void Disconnected();
    void PublishAll();
    void PublishSlot(int slot, const std::shared_ptr<const std::string>& message);
    // The latest `payload` of `topic`: sent at once unless the topic's previous message is
    // still on its way (then it waits in that topic's place); dropped while disconnected.
    void Publish(const std::string& topic, std::string payload, bool retain);
    // The broker acknowledged message `mid`: the topic's waiting message goes.
    void Acknowledged(int mid);
    void HandlePriceSet(int slot, const std::string& payload);
    void Heartbeat();

    boost::asio::io_context& io_;
    ScaleBoard& board_;
    const Options& options_;
    const std::string instance_;
    const std::string instanceTopic_;
    mosquitto* client_ = nullptr;
    uint64_t listener_ = 0;
    // io thread only: each slot's state as last published ("" none since the connection).
    std::array<std::string, DALVEX_SLOT_COUNT> states_;
    struct Topic {
        int inFlight = 0;  // message id on its way, 0 none
        bool retain = false;
        std::optional<std::string> waiting;
    };
    std::map<std::string, Topic> topics_;  // io thread only
    bool online_ = false;                  // io thread only: connected, as last reported
    boost::asio::steady_timer heartbeat_;
    // The accepted weighings, sent in order from the audit trail (io thread only).
    std::unique_ptr<WeighingFeed> weighings_;
    // Shared with callbacks posted to the io thread, which may outlive a stop.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    // Slot state topics a clean stop publishes "stopped" on; guarded by mutex_.
    std::vector<std::string> farewell_;
    // What libmosquitto last said of a failure (its log may speak on any thread that calls
    // it); guarded by mutex_.
    std::string lastLibraryError_;
    // Network thread only.
    bool connected_ = false;
    bool claimed_ = false;   // the broker has taken this run's claim of the node
    bool conflict_ = false;  // another daemon connected as this node
    int conflictPause_ = 30;
    // io thread only: the state last reported, to log changes only.
    std::string reported_ = "not connected yet";
    // io thread only: the conflict over the node's name, "" none.
    std::string conflictText_;
};

}  // namespace dalvexd
