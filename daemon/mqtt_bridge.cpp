#include "mqtt_bridge.h"

#include <mosquitto.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "json_text.h"
#include "reading_json.h"

namespace dalvexd {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// The library's global set-up must happen before a client is created, and call_once holds it to
// one run per process.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The pause before the next attempt while another daemon uses this node's name, and its
// longest.
constexpr int kConflictPause = 30;
constexpr int kLongestConflictPause = 300;

// An id of this run of the daemon, which no other run shares.
std::string NewInstanceId() {
    std::random_device random;
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", random(), random());
    return id;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MqttBridge::MqttBridge(asio::io_context& io, ScaleBoard& board, const Options& options)
    : io_(io),
      board_(board),
      options_(options),
      instance_(NewInstanceId()),
      instanceTopic_("dalvex/" + options.node + "/instance"),
      heartbeat_(io) {}

// Stop may run more than once: a repeat finds no listener, no joinable thread and a null client.
MqttBridge::~MqttBridge() { Stop(); }

std::string MqttBridge::SlotTopic(int slot, const char* what) const {
    return "dalvex/" + options_.node + "/" + std::to_string(slot) + "/" + what;
}

bool MqttBridge::Start(std::string& error) {
    InitLibrary();
    const std::string id = "dalvexd-" + options_.node;
    client_ = mosquitto_new(id.c_str(), true, this);
    if (client_ == nullptr) {
        error = "cannot create the MQTT client";
        return false;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The io thread publishes while the network thread runs the loop.
    mosquitto_threaded_set(client_, true);
    const std::string presence = "dalvex/" + options_.node + "/state";
    int rc = mosquitto_will_set(client_, presence.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !options_.mqttUser.empty()) {
        rc = mosquitto_username_pw_set(
            client_, options_.mqttUser.c_str(),
            options_.mqttPassword.empty() ? nullptr : options_.mqttPassword.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && !options_.mqttCaFile.empty()) {
        rc = mosquitto_tls_set(
            client_, options_.mqttCaFile.c_str(), nullptr,
            options_.mqttCertFile.empty() ? nullptr : options_.mqttCertFile.c_str(),
            options_.mqttKeyFile.empty() ? nullptr : options_.mqttKeyFile.c_str(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // The text names the failing setting, never the password itself.
        error = std::string("MQTT client settings: ") + mosquitto_strerror(rc);
        mosquitto_destroy(client_);
        client_ = nullptr;
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttBridge::OnConnect);
    mosquitto_publish_callback_set(client_, &MqttBridge::OnPublish);
    mosquitto_message_callback_set(client_, &MqttBridge::OnMessage);
    mosquitto_log_callback_set(client_, &MqttBridge::OnLog);

    if (WeighingDesk* desk = board_.Weighings()) {
        weighings_ = std::make_unique<WeighingFeed>(
            desk->Trail(), [this](int slot, const std::string& payload) {
                int mid = 0;
                const std::string topic = SlotTopic(slot, "weighing");
                const int sent =
                    mosquitto_publish(client_, &mid, topic.c_str(),
                                      static_cast<int>(payload.size()), payload.data(), 1, false);
                return sent == MOSQ_ERR_SUCCESS ? mid : 0;
            });
        desk->OnAccepted([this] { weighings_->Accepted(); });
    }
    listener_ = board_.Subscribe(
        [this](int slot, const std::shared_ptr<const std::string>& m) { PublishSlot(slot, m); });
    board_.SetMqttStatus(StatusJson(false, ""));
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        error = "MQTT: the system refused a thread";
        return false;
    }
    Heartbeat();
    return true;
}

void MqttBridge::Stop() {
    {
        // On the io thread: the slots announced so far are told stopped before "offline".
        std::lock_guard lock(mutex_);
        if (*alive_) {
            for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
                const std::string& state = states_[static_cast<std::size_t>(slot)];
                if (!state.empty() && state != "stopped") {
                    farewell_.push_back(SlotTopic(slot, "state"));
                }
            }
        }
    }
    *alive_ = false;
    heartbeat_.cancel();
    if (weighings_) {
        if (WeighingDesk* desk = board_.Weighings()) desk->OnAccepted(nullptr);
        weighings_.reset();
    }
    if (listener_ != 0) {
        board_.Unsubscribe(listener_);
        listener_ = 0;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (client_ == nullptr) return;
    mosquitto_destroy(client_);
    client_ = nullptr;
}

bool MqttBridge::Pause(int seconds) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

void MqttBridge::Run() {
    try {
        Connect();
    } catch (const std::exception& error) {
        // Nothing thrown on this thread may end the daemon; the bridge is then off.
        std::fprintf(stderr, "dalvexd: MQTT stopped: %s\n", error.what());
    }
}

void MqttBridge::Connect() {
    const auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    int pause = 1;
    while (!stopping()) {
        SetLibraryError("");
        // A name that does not resolve, a refused or unreachable broker: the attempt fails
        // here or in the loop below, and is made again after the pause.
        int rc =
            mosquitto_connect_async(client_, options_.mqtt->host.c_str(), options_.mqtt->port, 30);
        bool wasConnected = false;
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
            rc = mosquitto_loop(client_, 500, 1);
            wasConnected = wasConnected || connected_;
        }
        if (stopping()) break;
        connected_ = false;
        std::string error = mosquitto_strerror(rc);
        if (rc == MOSQ_ERR_ERRNO) error = std::strerror(errno);
        // libmosquitto's own words say more (e.g. why a certificate did not verify).
        if (const std::string words = LibraryError(); !words.empty()) error += " (" + words + ")";
        if (conflict_) {
            // Another daemon given this node's name took the connection (the broker keeps
            // one per client id): taking it back at once would knock that one off in turn,
            // over and over. This one waits long instead; the other keeps the node meanwhile.
            pause = wasConnected ? std::max(conflictPause_, kConflictPause) : pause;
            conflictPause_ = std::min(pause * 2, kLongestConflictPause);
            error += "; another dalvexd runs with --node " + options_.node +
                     " (see \"conflict\"); next attempt in " + std::to_string(pause) + " s";
        } else if (wasConnected) {
            pause = 1;
        }
        Report(false, error);
        if (!Pause(pause)) break;
        if (!conflict_) pause = std::min(pause * 2, 30);
    }
    if (connected_) {
        // A clean leave: the slots first, then the daemon itself, since the broker keeps the
        // last will for lost clients only.
        std::vector<std::string> farewell;
        {
            std::lock_guard lock(mutex_);
            farewell.swap(farewell_);
        }
        for (const std::string& topic : farewell) {
            mosquitto_publish(client_, nullptr, topic.c_str(), 7, "stopped", 1, true);
        }
        const std::string presence = "dalvex/" + options_.node + "/state";
        mosquitto_publish(client_, nullptr, presence.c_str(), 7, "offline", 1, true);
        mosquitto_disconnect(client_);
        for (int i = 0; i < 20 && mosquitto_loop(client_, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
}

void MqttBridge::Report(bool connected, const std::string& error) {
    asio::post(io_, [this, alive = alive_, connected, error] {
        if (!*alive) return;
        if (!connected) Disconnected();
        const std::string state = connected ? "connected" : error;
        board_.SetMqttStatus(StatusJson(connected, error));
        if (state == reported_) return;
        reported_ = state;
        if (connected) {
            std::fprintf(stderr, "dalvexd: MQTT connected to %s:%u\n", options_.mqtt->host.c_str(),
                         options_.mqtt->port);
        } else {
            std::fprintf(stderr, "dalvexd: MQTT broker %s:%u: %s; trying again\n",
                         options_.mqtt->host.c_str(), options_.mqtt->port, error.c_str());
        }
    });
}

nlohmann::json MqttBridge::StatusJson(bool connected, const std::string& error) const {
    return {{"broker", options_.mqtt->host + ":" + std::to_string(options_.mqtt->port)},
            {"node", options_.node},
            {"connected", connected},
            {"error", connected || error.empty() ? json(nullptr) : json(error)},
            {"conflict", conflictText_.empty() ? json(nullptr) : json(conflictText_)}};
}

void MqttBridge::OnConnect(mosquitto*, void* self, int rc) {
    auto* bridge = static_cast<MqttBridge*>(self);
    if (rc != 0) {
        // The loop ends with the refusal; the reason is the broker's.
        bridge->SetLibraryError(mosquitto_connack_string(rc));
        return;
    }
    // Who last connected as this node: the broker's retained copy comes first, before this
    // run's own claim that follows it (a broker handles one client's packets in order).
    mosquitto_subscribe(bridge->client_, nullptr, bridge->instanceTopic_.c_str(), 1);
    mosquitto_publish(bridge->client_, nullptr, bridge->instanceTopic_.c_str(),
                      static_cast<int>(bridge->instance_.size()), bridge->instance_.data(), 1,
                      true);
    bridge->connected_ = true;
    bridge->Report(true, "");
    // On the io thread, which owns the board; the bridge may be stopping meanwhile.
    asio::post(bridge->io_, [bridge, alive = bridge->alive_] {
        if (*alive) bridge->Connected();
    });
}

void MqttBridge::OnPublish(mosquitto*, void* self, int mid) {
    auto* bridge = static_cast<MqttBridge*>(self);
    asio::post(bridge->io_, [bridge, alive = bridge->alive_, mid] {
        if (*alive) bridge->Acknowledged(mid);
    });
}

void MqttBridge::HeardInstance(const std::string& id) {
    // The id the broker kept from before this connection. Until the broker has taken this
    // run's claim it may be an earlier run's; after that it is this run's own, unless another
    // daemon connected as this node meanwhile (and knocked this one off doing so).
    const bool first = !claimed_;
    if (id == instance_) {
        conflict_ = false;
        conflictPause_ = kConflictPause;
        ReportConflict("");
        return;
    }
    if (first) return;
    conflict_ = true;
    ReportConflict("another MQTT client connected as node \"" + options_.node +
                   "\" (client id \"dalvexd-" + options_.node +
                   "\") while this daemon was connected, and the broker dropped this one for it "
                   "(it keeps one connection per client id): is a second dalvexd running with "
                   "--node " +
                   options_.node + "? Each node name must be used by one daemon only.");
}

void MqttBridge::ReportConflict(const std::string& text) {
    asio::post(io_, [this, alive = alive_, text] {
        if (!*alive || text == conflictText_) return;
        conflictText_ = text;
        if (!text.empty()) std::fprintf(stderr, "dalvexd: MQTT: %s\n", text.c_str());
        board_.SetMqttStatus(StatusJson(online_, reported_ == "connected" ? "" : reported_));
    });
}

void MqttBridge::OnLog(mosquitto*, void* self, int level, const char* text) {
    // Only failures are kept; libmosquitto's texts name hosts and certificates, not secrets.
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        static_cast<MqttBridge*>(self)->SetLibraryError(text);
    }
}

void MqttBridge::SetLibraryError(const std::string& text) {
    std::lock_guard lock(mutex_);
    lastLibraryError_ = text;
}

std::string MqttBridge::LibraryError() {
    std::lock_guard lock(mutex_);
    return lastLibraryError_;
}

void MqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* bridge = static_cast<MqttBridge*>(self);
    const std::string topic = message->topic != nullptr ? message->topic : "";
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(std::max(0, message->payloadlen)));
    if (topic == bridge->instanceTopic_) {
        if (message->retain) {
            bridge->HeardInstance(payload);
        } else if (payload == bridge->instance_) {
            // The broker took this run's claim: from now on the id it keeps is this run's.
            bridge->claimed_ = true;
        }
        return;
    }
    asio::post(bridge->io_, [bridge, alive = bridge->alive_, topic, payload] {
        if (!*alive) return;
        for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
            if (topic == bridge->SlotTopic(slot, "price/set")) {
                bridge->HandlePriceSet(slot, payload);
            }
        }
    });
}

void MqttBridge::Connected() {
    online_ = true;
    PublishAll();
    if (weighings_) weighings_->Connected();
}

void MqttBridge::Disconnected() {
    // What libmosquitto still holds of the lost connection is at most one message per
    // topic; the next connection sends every topic's current state anyway.
    online_ = false;
    topics_.clear();
    if (weighings_) weighings_->Disconnected();
}

void MqttBridge::PublishAll() {
    Publish("dalvex/" + options_.node + "/state", "online", true);
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
        states_[static_cast<std::size_t>(slot)].clear();
        PublishSlot(slot, board_.LatestMessage(slot));
        if (options_.mqttPriceSet) {
            const std::string topic = SlotTopic(slot, "price/set");
            mosquitto_subscribe(client_, nullptr, topic.c_str(), 1);
        }
    }
}

void MqttBridge::PublishSlot(int slot, const std::shared_ptr<const std::string>& message) {
    // While disconnected the board keeps the latest reading, which the next connection sends.
    if (!message || client_ == nullptr || !online_) return;
    const bool configured = board_.Model(slot) >= 0;
    std::string& state = states_[static_cast<std::size_t>(slot)];
    const json parsed = json::parse(*message, nullptr, false);
    const std::string now = parsed.is_object() ? parsed.value("state", "stopped") : "stopped";
    if (!configured && state.empty()) return;  // never configured: nothing to say
    if (now != state) {
        Publish(SlotTopic(slot, "state"), now, true);
        state = now;
    }
    Publish(SlotTopic(slot, "reading"), *message, true);
}

void MqttBridge::Publish(const std::string& topic, std::string payload, bool retain) {
    if (!online_) return;
    Topic& entry = topics_[topic];
    entry.retain = retain;
    if (entry.inFlight != 0) {
        entry.waiting = std::move(payload);
        return;
    }
    int mid = 0;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), 1, retain);
    entry.inFlight = rc == MOSQ_ERR_SUCCESS ? mid : 0;
}

void MqttBridge::Acknowledged(int mid) {
    if (weighings_ && weighings_->Acknowledged(mid)) return;
    for (auto& [topic, entry] : topics_) {
        if (entry.inFlight != mid) continue;
        entry.inFlight = 0;
        if (entry.waiting) {
            std::string payload = std::move(*entry.waiting);
            entry.waiting.reset();
            Publish(topic, std::move(payload), entry.retain);
        }
        return;
    }
}

void MqttBridge::HandlePriceSet(int slot, const std::string& payload) {
    const Action action = PriceCommand(slot, payload, board_);
    const std::string topic = SlotTopic(slot, "price/result");
    auto answer = [this, alive = alive_, topic](Reply reply) {
        // Every answer goes (not only the latest), as each answers a command of its own.
        if (!*alive || !online_) return;
        json result = json::parse(reply.body, nullptr, false);
        if (!result.is_object()) result = json::object();
        result["status"] = reply.status;
        const std::string text = JsonText(result);
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(text.size()),
                          text.data(), 1, false);
    };
    board_.Execute(action, answer);
}

void MqttBridge::Heartbeat() {
    heartbeat_.expires_after(std::chrono::seconds(options_.mqttHeartbeatSeconds));
    heartbeat_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;
        // QoS 0: a heartbeat proves the daemon alive now, or nothing; none is kept for later.
        if (online_) {
            const std::string topic = "dalvex/" + options_.node + "/heartbeat";
            const std::string text = JsonText(json{{"time", IsoTime(NowMs())}});
            mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(text.size()),
                              text.data(), 0, false);
        }
        Heartbeat();
    });
}

}  // namespace dalvexd
