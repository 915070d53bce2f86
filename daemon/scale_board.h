// The scale board: the daemon's eight slots as its clients see them. It starts the configured
// slots through the library's API, polls each started slot's latest reading (ObtemLeitura),
// keeps it with its JSON form, tells listeners (WebSocket clients, the MQTT bridge) of every
// change, answers waits for a stable reading, and carries out the API's actions.
//
// Threads: everything here runs on the io_context's one thread, the library calls that change a
// slot (store, remove, start, stop) included: each returns at once (a slot's link opens on its
// reader's own thread, which keeps trying until the scale is there), so the slots' changes run
// in the order asked. A price, a zero or a tare is sent on a thread of its slot's own, since a
// scale may take seconds to acknowledge it (or never does), and nothing else waits for that;
// its outcome is posted back.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_router.h"
#include "audit_trail.h"
#include "dalvex/Dalvex.h"
#include "library_failure.h"
#include "weighing.h"
#include "worker.h"

namespace dalvexd {

class ScaleBoard final : public BoardView {
  public:
    using Done = std::function<void(Reply)>;
    // A change of a slot's reading or state: the slot and the message (JSON text with
    // "type": "reading") shared by every listener.
    using Listener = std::function<void(int slot, const std::shared_ptr<const std::string>&)>;

    ScaleBoard(boost::asio::io_context& io, int pollIntervalMs);
    ~ScaleBoard() override;

    // Takes sale weighings, recorded in `trail` (which outlives the board) as made by `node`.
    // Before Start().
    void AttachWeighings(AuditTrail& trail, const std::string& node);
    // The sale weighings (null before AttachWeighings), e.g. to record a zero or tare command.
    WeighingDesk* Weighings() { return desk_.get(); }

    // Reads the stored slots, starts them and begins polling; `ready` runs once every stored
    // slot has been started (its link may still be opening).
    void Start(const std::function<void()>& ready);
    // Stops polling, answers waiting requests, stops every slot and ends the price senders.
    void Shutdown();

    // BoardView
    nlohmann::json ScalesJson() const override;
    nlohmann::json ReadingJson(int slot) const override;
    nlohmann::json StatusJson() const override;
    nlohmann::json TraceJson(int slot, uint64_t after) const override;
    bool IsStarted(int slot) const override;
    int Model(int slot) const override;
    std::span<const DalvexModelInfo> Models() const override { return models_; }

    // Carries out an action of the router; `done` runs on the io thread with the answer.
    void Execute(const Action& action, Done done);

    uint64_t Subscribe(Listener listener);
    void Unsubscribe(uint64_t id);
    // The latest reading of a slot as a message, for a new listener.
    std::shared_ptr<const std::string> LatestMessage(int slot) const;

    struct SlotCounts {
        int configured = 0;
        int reading = 0;
        int opening = 0;
        int reconnecting = 0;
    };
    SlotCounts Counts() const;
    // What the MQTT bridge says of its connection, for StatusJson() (null: no broker set).
    void SetMqttStatus(nlohmann::json status) { mqttStatus_ = std::move(status); }

    // A zero or tare that reached the scale's slot, as it ended: the slot, the command
    // ("zero", "tare"), whether the scale acknowledged it, and otherwise the library's
    // DalvexError code and text. Called on the io thread, once per command carried out
    // (not for requests the router refused); the hook for an audit trail of commands.
    struct CommandRecord {
        int slot = 0;
        const char* command = "";
        bool acknowledged = false;
        int32_t code = DALVEX_ERROR_NONE;
        std::string error;
    };
    using CommandObserver = std::function<void(const CommandRecord&)>;
    void SetCommandObserver(CommandObserver observer) { commandObserver_ = std::move(observer); }

    // For tests and benchmarks: counts of readings polled and changes seen.
    uint64_t ChangeCount() const { return changes_; }

  private:
    struct Waiter {
        uint64_t afterSequence = 0;
        std::shared_ptr<boost::asio::steady_timer> timer;
        Done done;
    };
    struct Slot {
        int model = -1;  // -1 not configured
        nlohmann::json config;
        bool started = false;
        bool priceBusy = false;
        bool commandBusy = false;
        // Counts the stops, so that a price that fails knows whether its slot was stopped
        // while it was being sent.
        uint64_t stops = 0;
        std::string lastError;
        DalvexReading latest{};
        std::shared_ptr<const std::string> message;
        std::vector<std::shared_ptr<Waiter>> waiters;
    };
    // What the library says of a slot after a change.
    struct SlotOutcome {
        int model = -1;
        nlohmann::json config;
        bool started = false;
        std::string error;
    };

    void Poll();
    void SchedulePoll();
    void Update(int slot, const DalvexReading& reading);
    void Notify(int slot);
    // The slot's latest reading as a message of the stream and MQTT: with "type" and whether a
    // weighing would be accepted.
    nlohmann::json ReadingMessage(int slot) const;
    void ServeWaiters(int slot);
    void Apply(int slot, const SlotOutcome& outcome);
    void SendPrice(int slot, double price, Done done);
    void FinishPrice(int slot, uint64_t stops, double price, bool sent, const std::string& error,
                     const Done& done);
    void SendCommand(int slot, uint32_t command, Done done);
    void FinishCommand(int slot, uint64_t stops, uint32_t command, bool acknowledged,
                       const LibraryFailure& failure, const Done& done);
    // The slot's sender thread, made at its first price or command; null when the system
    // refused a thread.
    Worker* Sender(int slot);
    void StopPriceSenders();
    void ListRecords(const Action& action, Done done);
    // The last bytes read from the slot's scale, from its trace, in hex.
    static std::string LastReadBytes(int slot);
    // Stops the slot and, when `start`, starts it again from its stored parameters (without
    // waiting for its link); what the library then says of it.
    SlotOutcome Restart(int slot, bool start);
    nlohmann::json SlotJson(int slot) const;
    static SlotOutcome LoadSlot(int slot);

    boost::asio::io_context& io_;
    boost::asio::steady_timer pollTimer_;
    const int pollIntervalMs_;
    bool running_ = false;
    std::array<Slot, DALVEX_SLOT_COUNT> slots_;
    std::vector<DalvexModelInfo> models_;
    std::map<uint64_t, Listener> listeners_;
    uint64_t nextListener_ = 1;
    uint64_t changes_ = 0;
    nlohmann::json mqttStatus_;
    // The senders of prices and commands, made at a slot's first one; a slot's prices and
    // commands go to the scale one after the other.
    std::array<std::unique_ptr<Worker>, DALVEX_SLOT_COUNT> priceSenders_;
    AuditTrail* trail_ = nullptr;
    std::unique_ptr<WeighingDesk> desk_;
    CommandObserver commandObserver_;
};

}  // namespace dalvexd
