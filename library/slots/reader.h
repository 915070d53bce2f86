// SlotReader: the reader of one started slot.
//
// A reader owns the slot's link (serial port, HID device or TCP socket), a copy of the slot's
// stored parameters, a block of decoder texts and the measurement record. Its thread calls the
// decoder of the slot's model over and over, converts the texts into numbers and publishes
// them; client threads read the record through ObtemInformacao without a lock.
//
// Threads and ownership:
//  - Either opened (Connect) on a client thread before the thread starts, or given its
//    parameters (PrepareOpening) and left to open the link on its own thread once started:
//    the copied parameters, port_ and socket_ are written before Start() publishes them, or
//    by the reader thread itself.
//  - After Start(), port_, the texts block and the network link are used only by the
//    reader thread. Each cycle hands the decoder a Channel over the slot's link and its stop
//    flag: once a stop has been asked for, the decoder's link calls fail without reaching
//    the link. A client thread stops the reader with Disconnect() and Terminate(), at
//    any moment, also while Connect or the reader thread is still opening the link.
//  - A reader that opens its link on its own thread tries again after a back-off (100 ms
//    doubling to 1 s) for as long as the link does not open, until it is stopped: the state
//    stays kOpening, LinkProblem() says why the last attempt failed, and the record shows a
//    read error from the first failure on. A stop ends a back-off or a connection attempt at
//    once.
//  - What a stop needs to reach the link from another thread (the open port's handle, the
//    socket, whether the link was closed) is guarded by linkMutex_. Disconnect() closes the
//    port or stops the socket through it, which wakes a read blocked in the reader thread or
//    a connection attempt in Connect; a link opened after the stop is closed at once.
//  - A serial port or HID device that goes away (Link::DeviceGone) is closed by the reader
//    thread at once; the thread then reopens the same entry with the same settings after a
//    back-off (100 ms doubling to 1 s), waiting on the yield's condition so that a stop ends
//    the wait. Meanwhile the record shows a read error and LinkProblem() says why.
//  - When the thread ends it releases its link, the socket's io thread included.
//  - The measurement record is an array of atomics indexed by DALVEX_FIELD_*, written only by
//    the reader thread: each value is stored whole, the status last with release order, so a
//    client that sees a status also sees the values of that cycle (or a later one).
//  - pricePerKg_ / priceRequest_ form the price handshake: the client stores the price, then
//    -1 with release; the reader loads -1 with acquire, then the price. command_ /
//    commandState_ form the command handshake the same way. One client request (a price or a
//    command) is in flight per reader at a time: requestHolder_ says which holds the slot's
//    line.
//  - The object is shared (std::shared_ptr) by the slot table, the list of running readers
//    and any client call waiting on it, so it stays valid while anybody looks at it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/channel.h"
#include "common/library_thread.h"
#include "common/thread_annotations.h"
#include "dalvex/Dalvex.h"
#include "decoders/frame_format.h"
#include "decoders/reading_texts.h"
#include "slots/slot_parameters.h"

namespace dalvex {

class SocketLink;

// Where a reader's link stands, as a supervisor reports it.
enum class LinkState : int32_t {
    kOpening,       // created; the link is being opened and has not been open yet
    kReading,       // the link is open and read every cycle
    kReconnecting,  // the device or connection is gone; the reader is reopening it
    kStopped,       // Disconnect has run
};

// Information field numbers, status values and the "no value" -99999 are the public
// header's DALVEX_FIELD_*, DALVEX_STATUS_* and DALVEX_NO_VALUE.

inline constexpr int kFieldCount = DALVEX_FIELD_COUNT_OF_FIELDS;
using Fields = std::array<double, kFieldCount>;

// The record before any cycle: no reading, no decimals, no values.
inline constexpr Fields kEmptyFields = [] {
    Fields fields{};
    fields.fill(DALVEX_NO_VALUE);
    fields[DALVEX_FIELD_STATUS] = DALVEX_STATUS_NO_READING;
    fields[DALVEX_FIELD_DECIMALS] = 0;
    return fields;
}();

// The values of one cycle, converted from the decoder's texts, indexed by DALVEX_FIELD_*. The
// status and the decimals are whole numbers.
struct Measurement {
    Fields fields = kEmptyFields;

    int32_t Status() const { return static_cast<int32_t>(fields[DALVEX_FIELD_STATUS]); }
    int32_t Decimals() const { return static_cast<int32_t>(fields[DALVEX_FIELD_DECIMALS]); }
};

// The conversion step of a cycle: makes the decimal marks of gross, tare and net match
// `separator`, converts every text (empty or unconvertible: -99999; unconvertible also turns
// the status to 0), counts the decimals of the net text (kept from `previousDecimals` when the
// net is empty) and returns the values with the cycle's status.
Measurement ConvertReading(ReadingTexts& texts, int32_t decoderResult, char separator,
                           int32_t previousDecimals);

// The latest cycle as one consistent record: its values, the texts as the decoder left them
// (each terminated within its buffer), a sequence number that grows with every published cycle
// (0 before the first) and the wall-clock time of the cycle in milliseconds since 1970.
struct ReadingSnapshot {
    Measurement values;
    ReadingTexts texts{};
    uint64_t sequence = 0;
    int64_t timeMs = 0;
};

class SlotReader final {
  public:
    explicit SlotReader(int32_t slot);
    ~SlotReader();
    SlotReader(const SlotReader&) = delete;
    SlotReader& operator=(const SlotReader&) = delete;

    // Takes `stored` as the reader's parameters and opens the serial port or connects the
    // socket. False when that fails, with the reason reported through the error hook
    // (acquisition/hooks.h), or when Disconnect() came first or meanwhile (LinkClosed()).
    // Client thread, before Start().
    bool Connect(const SlotParameters& stored);
    // Takes `stored` as the reader's parameters for a thread that opens the link itself:
    // Start() then returns at once and the thread keeps trying to open the link until it opens
    // or the reader is stopped. Client thread, before Start().
    void PrepareOpening(const SlotParameters& stored);
    // True for a reader prepared with PrepareOpening. Any thread.
    bool OpensOnItsThread() const { return opensOnThread_; }
    // Starts the thread (once).
    void Start();
    // Closes the link; the reader's link calls fail from now on. Any thread.
    void Disconnect() EXCLUDES(linkMutex_);
    // True once Disconnect() has run.
    bool LinkClosed() const EXCLUDES(linkMutex_);
    // Asks the thread to leave its loop. Any thread.
    void Terminate();
    // True once the thread has left its loop and released its link.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Waits for the thread to end (it must have been asked to terminate).
    void Join();

    bool IsEthernet() const { return params_.ethernet == 1; }
    int32_t Model() const { return params_.model; }

    // Where the link stands (any thread). kOpening until the link has been open once; a serial
    // slot whose device went away is kReconnecting until its port opens again; an Ethernet
    // slot while its socket is not connected.
    LinkState CurrentLinkState() const { return linkState_.load(std::memory_order_acquire); }
    // While kReconnecting, or kOpening after a failed attempt: what happened and what is being
    // done (its DALVEX_ERROR_* code and the last-error text), and what is known of the cause;
    // code 0 and both empty otherwise. Any thread.
    struct Problem {
        int32_t code = DALVEX_ERROR_NONE;
        std::string text;
        std::string cause;
    };
    Problem LinkProblem() const EXCLUDES(problemMutex_);

    // Field 0 to 11 of the measurement record; -99999.0 for other numbers.
    double Information(int32_t field) const;
    int32_t CurrentStatus() const {
        return static_cast<int32_t>(record_[DALVEX_FIELD_STATUS].load(std::memory_order_acquire));
    }
    // The latest cycle, values and texts together. Any thread.
    ReadingSnapshot LatestReading() const EXCLUDES(snapshotMutex_);

    // One client request per reader at a time, a price or a command: TryBeginRequest()
    // claims the handshake for `kind` and returns kNone, or, when another request is in
    // flight, returns its kind and claims nothing; EndRequest() gives the claim back.
    enum class RequestKind : uint8_t { kNone, kPrice, kCommand };
    RequestKind TryBeginRequest(RequestKind kind);
    void EndRequest() { requestHolder_.store(RequestKind::kNone, std::memory_order_release); }
    // The price handshake, client side: stores the price, then marks the request pending.
    void RequestPrice(double price);
    // 0 idle, -1 pending, 1 sent, 0 failed.
    int32_t PriceRequestState() const { return priceRequest_.load(std::memory_order_acquire); }
    // The command handshake, client side: stores the command, then marks it pending; the
    // reader sends it before its next read and leaves the outcome (kNotServed when the reader
    // ended without sending it).
    enum class CommandState : uint8_t {
        kIdle,
        kPending,
        kAcknowledged,
        kRefused,
        kNoAnswer,
        kNotServed
    };
    void RequestCommand(ScaleCommand command);
    CommandState CommandRequestState() const {
        return commandState_.load(std::memory_order_acquire);
    }

    int Slot() const { return slot_; }
    // True once the reader has been asked to stop; its link calls then fail.
    bool StopRequested() const { return terminated_.load(std::memory_order_acquire); }

  private:
    void Execute();
    // One attempt to open the link with params_: false with `problem` saying why (empty when
    // the reader was stopped meanwhile).
    bool OpenLink(Problem& problem) EXCLUDES(linkMutex_);
    // The reader thread's attempts to open the link, until one succeeds (true) or the reader is
    // stopped (false).
    bool OpenUntilStopped();
    void ReadUntilStopped();
    void RunCycle(uint64_t& lastCheckMs);
    void ServePriceRequest();
    void ServeCommandRequest();
    // Serves the price or command a client left pending, if any.
    void ServeClientRequests();
    // The channel the slot's decoder reads this cycle: the socket or the serial port, failing
    // every call once a stop has been asked for.
    Channel ReaderChannel();
    void Publish(const Measurement& m, const ReadingTexts& decoded) EXCLUDES(snapshotMutex_);
    void ReleaseLink() EXCLUDES(linkMutex_);
    // Serial slots: true when the port's device has gone; it is then closed, the record shows
    // a read error and the reopening begins.
    bool CheckDeviceGone() EXCLUDES(linkMutex_);
    // The port's name as messages give it: "COM1", or "HID1" for a model read over HID.
    std::string PortName() const;
    // One attempt to reopen the port, after the back-off; a stop cuts the wait short.
    void ReopenPort() EXCLUDES(linkMutex_);
    void SetProblem(Problem problem) EXCLUDES(problemMutex_);
    int32_t CurrentDecimals() const {
        return static_cast<int32_t>(record_[DALVEX_FIELD_DECIMALS].load());
    }

    const int32_t slot_;
    // Stored parameters, copied by Connect or PrepareOpening.
    SlotParameters params_;
    bool opensOnThread_ = false;  // written before the reader is shared

    // The link. port_ and socket_ belong to the opening client thread until Start(),
    // then to the reader thread.
    HANDLE port_ = nullptr;
    std::shared_ptr<Link> portLink_;  // the link behind port_, held while it is open
    std::unique_ptr<SocketLink> socket_;
    // The link as a stop from another thread reaches it.
    mutable Mutex linkMutex_;
    bool linkClosed_ GUARDED_BY(linkMutex_) = false;
    HANDLE openPort_ GUARDED_BY(linkMutex_) = nullptr;              // mirrors port_
    SocketLink* stoppableSocket_ GUARDED_BY(linkMutex_) = nullptr;  // socket_, until released

    // Reopening a serial port whose device went away (reader thread only): the entry it was
    // opened by, the wait before the next attempt and when that is.
    std::string portEntry_;
    std::chrono::milliseconds reopenBackoff_{0};
    std::chrono::steady_clock::time_point nextReopen_{};
    std::atomic<LinkState> linkState_{LinkState::kOpening};
    mutable Mutex problemMutex_;
    Problem problem_ GUARDED_BY(problemMutex_);

    // The measurement record, indexed by DALVEX_FIELD_* (set to kEmptyFields on construction).
    std::array<std::atomic<double>, kFieldCount> record_;

    std::atomic<double> pricePerKg_{0.0};
    std::atomic<int32_t> priceRequest_{0};
    std::atomic<ScaleCommand> command_{ScaleCommand::kZero};
    std::atomic<CommandState> commandState_{CommandState::kIdle};
    std::atomic<RequestKind> requestHolder_{RequestKind::kNone};

    ReadingTexts texts_{};

    // The latest cycle for LatestReading(), written by the reader thread in Publish().
    mutable Mutex snapshotMutex_;
    ReadingSnapshot snapshot_ GUARDED_BY(snapshotMutex_);

    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    Mutex wakeMutex_;  // guards nothing but the wait of the 10 ms yield
    ConditionVariable wake_;
    LibraryThread thread_;
};

// Why a link with `stored` can never be opened, as its open fails (an address or port no
// connection can go to, a serial port number below 1); an empty text when it may open.
SlotReader::Problem NeverOpens(const SlotParameters& stored);

}  // namespace dalvex
