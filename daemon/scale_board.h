// The scale board: the daemon's eight slots as its clients see them. It starts the configured
// slots through the library's API, polls each started slot's latest reading (ObtemLeitura),
// keeps it with its JSON form, tells listeners (WebSocket clients, the MQTT bridge) of every
// change, answers waits for a stable reading, and carries out the API's actions.
//
// Threads: everything here runs on the io_context's one thread, except the library calls that
// may take time, which post their outcome back. Each slot's changes (store, remove, start,
// stop) run in the order asked on a worker thread of that slot's own, since opening a TCP link
// whose scale never answers takes the library about 21 s, and no other slot waits for that; a
// later change of the same slot ends such an open at once instead of waiting behind it. A
// price is sent on another thread of its slot's own, since a scale may take seconds to
// acknowledge it (or never does), and nothing else waits for that either.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_router.h"
#include "dalvex/Dalvex.h"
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

    // Reads the stored slots, starts them and begins polling; `ready` runs on the io thread
    // once every slot has been tried.
    void Start(std::function<void()> ready);
    // Stops polling, answers waiting requests, stops every slot and ends the worker. Waits.
    void Shutdown();

    // BoardView
    nlohmann::json ScalesJson() const override;
    nlohmann::json ReadingJson(int slot) const override;
    nlohmann::json StatusJson() const override;
    nlohmann::json TraceJson(int slot, uint64_t after) const override;
    bool IsStarted(int slot) const override;
    int Model(int slot) const override;

    // Carries out an action of the router; `done` runs on the io thread with the answer.
    void Execute(const Action& action, Done done);

    uint64_t Subscribe(Listener listener);
    void Unsubscribe(uint64_t id);
    // The latest reading of a slot as a message, for a new listener.
    std::shared_ptr<const std::string> LatestMessage(int slot) const;

    struct SlotCounts {
        int configured = 0;
        int reading = 0;
        int reconnecting = 0;
    };
    SlotCounts Counts() const;
    // What the MQTT bridge says of its connection, for StatusJson() (null: no broker set).
    void SetMqttStatus(nlohmann::json status) { mqttStatus_ = std::move(status); }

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
        std::string lastError;
        DalvexReading latest{};
        std::shared_ptr<const std::string> message;
        std::vector<std::shared_ptr<Waiter>> waiters;
    };
    // What the worker learnt of a slot.
    struct SlotOutcome {
        int model = -1;
        nlohmann::json config;
        bool started = false;
        // The open was not made, or was ended, because a later change of the slot came.
        bool superseded = false;
        std::string error;
    };
    // A slot's changes and the thread they run on (made at the slot's first change).
    struct Changes {
        // Counts the changes asked for (stops, starts, removals, configurations): an open
        // made for an earlier one is ended, and a price that fails knows whether its slot was
        // stopped meanwhile.
        std::atomic<uint64_t> generation{0};
        // The generation of the open in flight on the slot's worker (0: none); set by it.
        std::atomic<uint64_t> opening{0};
        int pending = 0;  // posted and not yet answered (io thread)
        std::unique_ptr<Worker> worker;
    };
    // A worker job: runs the library calls, and gives what then runs on the io thread.
    using ChangeJob = std::function<std::function<void()>(uint64_t generation)>;

    void Poll();
    void SchedulePoll();
    void Update(int slot, const DalvexReading& reading);
    void Notify(int slot);
    void ServeWaiters(int slot);
    void Apply(int slot, const SlotOutcome& outcome);
    void SendPrice(int slot, double price, Done done);
    void FinishPrice(int slot, uint64_t generation, double price, bool sent,
                     const std::string& error, const Done& done);
    void StopPriceSenders();
    // Makes the threads a change of `slot` needs; false (with `done` answered) when the
    // slot has too many changes waiting or the system refuses a thread.
    bool ReadyForChange(int slot, const Done& done);
    // Queues `job` on the slot's worker, after the slot's earlier changes, and ends the open
    // of an earlier change still in flight.
    void PostChange(int slot, ChangeJob job);
    // Ends the slot's open in flight if it belongs to a change before `generation`. Ends
    // only once that open has returned: a stop that comes before the library has claimed
    // the slot is repeated.
    void EndOpenBefore(int slot, uint64_t generation);
    nlohmann::json SlotJson(int slot) const;
    // Worker side.
    static SlotOutcome LoadSlot(int slot);
    SlotOutcome StartSlot(int slot, uint64_t generation);

    boost::asio::io_context& io_;
    boost::asio::steady_timer pollTimer_;
    const int pollIntervalMs_;
    bool running_ = false;
    std::array<Slot, 8> slots_;
    std::vector<std::string> modelNames_;
    std::map<uint64_t, Listener> listeners_;
    uint64_t nextListener_ = 1;
    uint64_t changes_ = 0;
    nlohmann::json mqttStatus_;
    std::array<Changes, 8> slotChanges_;
    // Ends opens that a later change made needless (short calls only).
    std::unique_ptr<Worker> interrupter_;
    std::atomic<bool> stopping_{false};
    // The price senders, made at a slot's first price.
    std::array<std::unique_ptr<Worker>, 8> priceSenders_;
};

}  // namespace dalvexd
