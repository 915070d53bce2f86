/*
 * Owns the state of the scale slots and carries out the actions asked of them. A timer polls the
 * library; each reading goes through Update, which stores it, shows it to the weighing desk, tells
 * the listeners when it changed and answers requests that wait for a stable one. Execute starts,
 * stops and configures slots through Restart and Apply, and hands prices to a worker per slot
 * whose result is posted back to io_. The slots, listeners and waiters have no lock, so they must
 * be used only from the thread that runs io_. Start sets the polling going and Shutdown ends it,
 * answering those still waiting.
 */
#include "scale_board.h"

#include <time.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "json_text.h"
#include "library_failure.h"
#include "reading_json.h"

namespace dalvexd {
namespace {

using nlohmann::json;
namespace asio = boost::asio;

std::string IpText(const char* padded) { return padded; }

// "192.168.000.010" -> "192.168.0.10".
std::string PlainIpv4(const std::string& padded) {
    std::string out;
    std::size_t start = 0;
    // "000" becomes "0", since the last digit of a part is kept. A text with fewer than four parts
    // ends at its last one, and anything after the fourth is dropped.
    for (int part = 0; part < 4; ++part) {
        const auto dot = padded.find('.', start);
        std::string number =
            padded.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        while (number.size() > 1 && number.front() == '0') number.erase(0, 1);
        out += (part ? "." : "") + number;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// Sequence and time stay 0 from the initialisation, which the JSON shows as null. The values need
// the marker set one by one, because a zero would read as a weight of 0.
DalvexReading StoppedRecord() {
    DalvexReading record{};
    record.linkState = DALVEX_LINK_STOPPED;
    record.status = DALVEX_STATUS_NO_READING;
    for (double& value : record.values) value = DALVEX_NO_VALUE;
    return record;
}

// Wall clock, to match a reading's timeMs. Trace records are on another clock; see TraceJson.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ScaleBoard::ScaleBoard(asio::io_context& io, int pollIntervalMs)
    : io_(io), pollTimer_(io), pollIntervalMs_(pollIntervalMs) {
    // The catalogue does not change while the library is loaded: read once.
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        // SlotJson uses a slot's model number as an index into models_, so the entries must stay
        // in catalogue order.
        DalvexModelInfo info{};
        info.size = sizeof info;
        if (ObtemDescricaoModelo(model, &info)) models_.push_back(info);
    }
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
        slots_[static_cast<std::size_t>(slot)].latest = StoppedRecord();
        // Nobody listens yet; the call makes the slot's first message, so that s.message is set
        // from the start. It needs `latest` filled in first.
        Notify(slot);
        // Every slot keeps its last bytes, for GET .../trace: what a technician looks at when
        // a scale reads nothing sensible.
        AtivaRastreio(slot, true);
    }
}

// After an earlier Shutdown running_ is false, so the waiters are not answered twice; the slots
// and the price workers are told to stop again.
ScaleBoard::~ScaleBoard() { Shutdown(); }

// Only the trail's address is kept, so the trail must outlive the board. Without this call desk_
// and trail_ stay null: messages then lack "weighing", and weighing or record requests are
// answered 503.
void ScaleBoard::AttachWeighings(AuditTrail& trail, const std::string& node) {
    trail_ = &trail;
    WeighingDesk::Board facts;
    facts.lastBytes = &ScaleBoard::LastReadBytes;
    facts.changed = [this](int slot) { Notify(slot); };
    desk_ = std::make_unique<WeighingDesk>(io_, trail, node, std::move(facts));
    desk_->Load();
    // Messages carry the desk's assessment, so every slot's message is made again when the trail
    // becomes writable or stops being so, even though no scale sent anything. The loop below does
    // the same once for the newly attached desk.
    trail.OnWritableChange([this] {
        for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) Notify(slot);
    });
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) Notify(slot);
}

std::string ScaleBoard::LastReadBytes(int slot) {
    // The newest run of reads, back to the last write (a request's) or to kMax bytes: the
    // frame the reading came from and what followed it on the line.
    constexpr std::size_t kMax = 256;
    std::vector<DalvexTraceRecord> records(DALVEX_TRACE_CAPACITY);
    // Asks for all records after sequence 0, oldest first. A negative count skips the loop below
    // and gives an empty text.
    const int32_t count = ObtemRastreio(slot, 0, records.data(), DALVEX_TRACE_CAPACITY);
    std::string bytes;
    for (int32_t i = count - 1; i >= 0 && bytes.size() < kMax; --i) {
        const DalvexTraceRecord& r = records[static_cast<std::size_t>(i)];
        if (r.direction == DALVEX_TRACE_WRITE) break;
        const uint32_t length = std::min<uint32_t>(r.length, DALVEX_TRACE_DATA_SIZE);
        // The walk goes from the newest record back, so each older one is put in front to keep the
        // order of the line.
        bytes.insert(0, reinterpret_cast<const char*>(r.data), length);
    }
    // The last record added may overshoot: 250 bytes held and 10 more in front make 260, and the
    // oldest 4 are dropped.
    if (bytes.size() > kMax) bytes.erase(0, bytes.size() - kMax);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // char may be signed, and a byte from 0x80 up would then give a negative index into
        // kDigits.
        const auto byte = static_cast<uint8_t>(c);
        if (!hex.empty()) hex += ' ';
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xf];
    }
    return hex;
}

void ScaleBoard::Start(const std::function<void()>& ready) {
    // Set before anything else because SchedulePoll and Execute do nothing useful while it is
    // false. A slot that fails to start does not hold up the others: Apply keeps its error, and
    // `ready` is called all the same.
    running_ = true;
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) Apply(slot, Restart(slot, true));
    if (ready) ready();
    SchedulePoll();
}

void ScaleBoard::Shutdown() {
    if (running_) {
        // Cleared first, so that a `done` called below which comes back through Execute gets a 503
        // and does not add to the list being walked. It also keeps Poll from setting the timer
        // again.
        running_ = false;
        pollTimer_.cancel();
        for (auto& slot : slots_) {
            for (auto& waiter : slot.waiters) {
                // cancel cannot call back a timer handler that is already queued. Such a handler
                // finds `done` empty and leaves, so the request is answered once.
                waiter->timer->cancel();
                if (waiter->done) waiter->done(ErrorReply(503, "the daemon is stopping"));
                waiter->done = nullptr;
            }
            slot.waiters.clear();
        }
        if (desk_) desk_->Shutdown();
    }
    // Stopping the slots ends their links' opens and the prices being sent to them.
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) FinalizaLeitura(slot);
    // The order counts: the slots are stopped first, which ends a price still on its way, and only
    // then are the workers that carry the prices told to stop.
    StopPriceSenders();
}

void ScaleBoard::StopPriceSenders() {
    for (auto& sender : priceSenders_) {
        // An entry is empty until SendPrice has sent the first price to its slot.
        if (sender) sender->Stop({});
    }
}

ScaleBoard::SlotOutcome ScaleBoard::LoadSlot(int slot) {
    SlotOutcome outcome;
    int32_t model = 0, port = 0, baud = 0, ethernet = 0, tcpPort = 0;
    char address[16] = {};
    // On failure the outcome keeps its initial model, which Restart and the rest read as "not
    // configured" when negative.
    if (!ObtemParametrosBalancaEthernet(slot, &model, &port, &baud, &ethernet, address, &tcpPort)) {
        // A slot without parameters is simply empty; anything else is worth telling.
        const LibraryFailure failure = LastLibraryFailure();
        if (failure.code != DALVEX_ERROR_NOT_CONFIGURED) outcome.error = failure.text;
        return outcome;
    }
    outcome.model = model;
    // Both forms carry port and baud; only a TCP slot has an address, stored with padded parts and
    // shown without the padding. This object is what SlotJson returns as "link".
    if (ethernet == 1) {
        outcome.config = {
            {"model", model},     {"link", "tcp"}, {"address", PlainIpv4(IpText(address))},
            {"tcpPort", tcpPort}, {"port", port},  {"baud", baud}};
    } else {
        outcome.config = {{"model", model}, {"link", "serial"}, {"port", port}, {"baud", baud}};
    }
    return outcome;
}

// Stops the slot in any case, reads its stored parameters again and starts it if asked and
// configured. The board's own record is not changed here apart from the count of stops; the caller
// passes the outcome to Apply for that.
ScaleBoard::SlotOutcome ScaleBoard::Restart(int slot, bool start) {
    FinalizaLeitura(slot);
    // Lets FinishPrice see that a slot was stopped while a price was under way: SendPrice notes 4,
    // a stop makes it 5, and the two no longer match, even if the slot is running again by then.
    ++slots_[static_cast<std::size_t>(slot)].stops;
    SlotOutcome outcome = LoadSlot(slot);
    if (!start || outcome.model < 0) return outcome;
    outcome.started = IniciaLeitura(slot);
    if (!outcome.started) {
        outcome.error = LastLibraryFailure().text;
        // Callers tell a failed start by its text, so it must not be empty.
        if (outcome.error.empty()) outcome.error = "the slot could not be started";
    }
    return outcome;
}

void ScaleBoard::Apply(int slot, const SlotOutcome& outcome) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // Set before Update below, which passes s.model to the desk together with the reading.
    s.model = outcome.model;
    s.config = outcome.config;
    s.started = outcome.started;
    s.lastError = outcome.error;
    if (!s.started) {
        // The record has no stable status, so waiting requests are not answered by a stop; they go
        // on until a later stable reading or their time-out.
        Update(slot, StoppedRecord());
    } else {
        // Shown as opening (or reading) at once, not at the next poll.
        DalvexReading reading{};
        reading.size = sizeof reading;
        if (ObtemLeitura(slot, &reading)) Update(slot, reading);
    }
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "dalvexd: slot %d: %s\n", slot, ValidUtf8(outcome.error).c_str());
    }
}

void ScaleBoard::SchedulePoll() {
    if (!running_) return;
    // The interval runs from the end of one poll to the start of the next, so a slow round delays
    // the next one and rounds never overlap.
    pollTimer_.expires_after(std::chrono::milliseconds(pollIntervalMs_));
    // Cancelling the timer calls the handler with an error; not polling then is what ends the
    // chain.
    pollTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) Poll();
    });
}

void ScaleBoard::Poll() {
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        // A stopped slot keeps the record Apply gave it.
        if (!s.started) continue;
        DalvexReading reading{};
        reading.size = sizeof reading;
        if (ObtemLeitura(slot, &reading)) Update(slot, reading);
    }
    SchedulePoll();
}

void ScaleBoard::Update(int slot, const DalvexReading& reading) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // Both comparisons need the previous record, so they come before it is replaced. They differ
    // on purpose: going from sequence 41 to 42 with the same weight is a new cycle but no change,
    // so waiters are answered while listeners hear nothing.
    const bool newCycle = reading.sequence != s.latest.sequence;
    const bool changed = !SameReading(reading, s.latest);
    s.latest = reading;
    // Before Notify, because the message includes the desk's assessment, which should already take
    // this reading into account.
    if (desk_) desk_->Observe(slot, reading, s.model);
    if (changed) {
        ++changes_;
        Notify(slot);
    }
    if (newCycle) ServeWaiters(slot);
}

void ScaleBoard::Notify(int slot) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // Written out once and shared, so all listeners get the same string however many there are.
    s.message = std::make_shared<const std::string>(JsonText(ReadingMessage(slot)));
    // A listener may unsubscribe itself (or another) while being told.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
        // A listener removed earlier in this round is still in the copy but no longer in
        // listeners_, and is skipped. One added during the round is not in the copy and first
        // hears of the next change.
        if (listeners_.count(id) != 0) listener(slot, s.message);
    }
}

void ScaleBoard::ServeWaiters(int slot) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.latest.status != DALVEX_STATUS_STABLE || s.waiters.empty()) return;
    // Taken out of the slot before any `done` runs: a callback may ask for another stable reading,
    // which adds to s.waiters and must not disturb this loop.
    auto waiters = std::move(s.waiters);
    s.waiters.clear();
    const json reading = ReadingJson(slot);
    for (auto& waiter : waiters) {
        // The reading must be newer than the request. A waiter that came at sequence 41 stays
        // while 41 is the latest and is answered from 42 on.
        if (s.latest.sequence <= waiter->afterSequence) {
            s.waiters.push_back(waiter);
            continue;
        }
        waiter->timer->cancel();
        if (auto done = std::move(waiter->done)) done(JsonReply(200, reading));
    }
}

json ScaleBoard::SlotJson(int slot) const {
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    // "lastError" prefers the failure to load or start the slot and falls back to the link's own
    // problem. The model's name is looked up only within the range of models_, so a number beyond
    // the catalogue gives null.
    json out = {
        {"slot", slot},
        {"configured", s.model >= 0},
        {"model", s.model >= 0 ? json(s.model) : json(nullptr)},
        {"modelName", s.model >= 0 && static_cast<std::size_t>(s.model) < models_.size()
                          ? json(models_[static_cast<std::size_t>(s.model)].name)
                          : json(nullptr)},
        {"link", s.config.is_null() ? json(nullptr) : s.config},
        {"state", LinkStateName(s.latest.linkState)},
        {"status", {{"code", s.latest.status}, {"name", StatusName(s.latest.status)}}},
        {"lastError", !s.lastError.empty()              ? json(ValidUtf8(s.lastError))
                      : s.latest.linkProblem[0] != '\0' ? json(ValidUtf8(s.latest.linkProblem))
                                                        : json(nullptr)},
    };
    if (desk_) out["weighingRule"] = RuleName(desk_->Rule(slot));
    return out;
}

json ScaleBoard::ScalesJson() const {
    json list = json::array();
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) list.push_back(SlotJson(slot));
    return list;
}

json ScaleBoard::ReadingJson(int slot) const {
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    // The qualified name is needed: inside the class, plain ReadingJson means this member, which
    // hides the free function.
    json reading = dalvexd::ReadingJson(slot, s.latest);
    // Worked out at the time of the request. ReadingMessage has no such field, since a message is
    // kept in s.message and its age would go stale.
    reading["ageMs"] = s.latest.timeMs == 0 ? json(nullptr) : json(NowMs() - s.latest.timeMs);
    if (desk_) reading["weighing"] = desk_->Assessment(slot, s.latest);
    return reading;
}

json ScaleBoard::TraceJson(int slot, uint64_t after) const {
    std::vector<DalvexTraceRecord> records(DALVEX_TRACE_CAPACITY);
    const int32_t count = ObtemRastreio(slot, after, records.data(), DALVEX_TRACE_CAPACITY);
    timespec now{};
    // Trace records are timed on the monotonic clock, so their age must be taken from it too;
    // setting the system time does not disturb it. 12 s and 345678901 ns give 12345 ms.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    // A negative count means no records, so the answer is an empty list and "last" equal to
    // `after`.
    return dalvexd::TraceJson(slot, records.data(), count < 0 ? 0 : count, after, nowMs);
}

json ScaleBoard::StatusJson() const {
    const SlotCounts counts = Counts();
    // The requests whose answers wait for a scale: a stable reading, a price's acknowledgement.
    std::size_t stableWaits = 0;
    int prices = 0;
    for (const Slot& s : slots_) {
        // Counts requests and not slots: several clients may wait on one slot, while a slot has at
        // most one price under way.
        stableWaits += s.waiters.size();
        if (s.priceBusy) ++prices;
    }
    return {{"version", DALVEX_VERSION_STRING},
            {"slots",
             {{"configured", counts.configured},
              {"reading", counts.reading},
              {"opening", counts.opening},
              {"reconnecting", counts.reconnecting}}},
            {"waiting", {{"stable", stableWaits}, {"prices", prices}}},
            {"mqtt", mqttStatus_},
            {"audit", trail_ ? trail_->StatusJson() : json(nullptr)}};
}

ScaleBoard::SlotCounts ScaleBoard::Counts() const {
    SlotCounts counts;
    for (const Slot& s : slots_) {
        // Counted before the check for started slots, so "configured" may exceed the sum of the
        // other three: a configured slot that is stopped is in none of them.
        if (s.model >= 0) ++counts.configured;
        if (!s.started) continue;
        if (s.latest.linkState == DALVEX_LINK_READING) ++counts.reading;
        if (s.latest.linkState == DALVEX_LINK_OPENING) ++counts.opening;
        if (s.latest.linkState == DALVEX_LINK_RECONNECTING) ++counts.reconnecting;
    }
    return counts;
}

bool ScaleBoard::IsStarted(int slot) const {
    return slot >= 0 && slot < DALVEX_SLOT_COUNT && slots_[static_cast<std::size_t>(slot)].started;
}

// -1 for a slot out of range, negative like the model of an empty slot, so callers need one test
// for both.
int ScaleBoard::Model(int slot) const {
    return slot >= 0 && slot < DALVEX_SLOT_COUNT ? slots_[static_cast<std::size_t>(slot)].model
                                                 : -1;
}

uint64_t ScaleBoard::Subscribe(Listener listener) {
    // Ids are handed out in rising order and not used again, so an old id cannot remove a later
    // listener. Nothing is sent on subscribing; LatestMessage supplies the present state.
    const uint64_t id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ScaleBoard::Unsubscribe(uint64_t id) { listeners_.erase(id); }

// Built from ReadingJson's free form, with "type" added so that a receiver can tell it from other
// messages.
json ScaleBoard::ReadingMessage(int slot) const {
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    json message = dalvexd::ReadingJson(slot, s.latest);
    if (desk_) message["weighing"] = desk_->Assessment(slot, s.latest);
    message["type"] = "reading";
    return message;
}

std::shared_ptr<const std::string> ScaleBoard::LatestMessage(int slot) const {
    // Made afresh: the latest cycle's time and sequence, not those of the last change.
    return std::make_shared<const std::string>(JsonText(ReadingMessage(slot)));
}

void ScaleBoard::SendPrice(int slot, double price, Done done) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // The library takes one price per slot at a time; the next waits for no one.
    if (s.priceBusy) {
        done(ErrorReply(429, "a price is already being sent to slot " + std::to_string(slot)));
        return;
    }
    auto& sender = priceSenders_[static_cast<std::size_t>(slot)];
    if (!sender) {
        try {
            // Made on the slot's first price and kept for later ones. EnviaPrecoHW runs on this
            // thread so that polling and other requests go on while the scale is being sent the
            // price.
            sender = std::make_unique<Worker>();
        } catch (const std::system_error&) {
            done(ErrorReply(503, "the system refused a thread to send the price"));
            return;
        }
    }
    s.priceBusy = true;
    const uint64_t stops = s.stops;
    // `mutable` lets the job move `done` on into the posted handler.
    sender->Post([this, slot, stops, price, done = std::move(done)]() mutable {
        const bool sent = EnviaPrecoHW(slot, price);
        // Read at once and on the thread that made the call, before another library call can
        // replace the failure.
        const std::string error = sent ? std::string() : LastLibraryFailure().text;
        // Back to io_, since FinishPrice changes the slot and calls `done`, neither of which may
        // happen on the worker's thread.
        asio::post(io_, [this, slot, stops, price, sent, error, done = std::move(done)] {
            FinishPrice(slot, stops, price, sent, error, done);
        });
    });
}

void ScaleBoard::FinishPrice(int slot, uint64_t stops, double price, bool sent,
                             const std::string& error, const Done& done) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // Cleared before `done` runs, so that the callback can send the next price without being
    // answered 429.
    s.priceBusy = false;
    // Checked before the stops: a price the scale took is reported as sent even if the slot was
    // stopped just afterwards.
    if (sent) {
        done(JsonReply(200, {{"slot", slot}, {"price", price}, {"sent", true}}));
    } else if (s.stops != stops || !s.started) {
        // The failure reported is the one of a slot stopped meanwhile; what happened is known here.
        done(ErrorReply(
            409, "slot " + std::to_string(slot) + " was stopped while the price was being sent"));
    } else {
        done(ErrorReply(502, !error.empty() ? error : "the scale did not take the price"));
    }
}

void ScaleBoard::Execute(const Action& action, Done done) {
    const int slot = action.slot;
    // Taken before the kind is looked at, so action.slot must be a valid index for every kind,
    // including those that do not use the slot.
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (!running_) {
        done(ErrorReply(503, "the daemon is stopping"));
        return;
    }
    switch (action.kind) {
        case Action::kReply:
            done(action.reply);
            return;
        case Action::kWaitStable: {
            auto waiter = std::make_shared<Waiter>();
            // The reading already held does not count, even if it is stable: the client gets one
            // from a cycle after its request.
            waiter->afterSequence = s.latest.sequence;
            waiter->timer = std::make_shared<asio::steady_timer>(io_);
            waiter->done = std::move(done);
            waiter->timer->expires_after(std::chrono::milliseconds(action.timeoutMs));
            // The handler holds the waiter, and with it the timer, until it has run. It comes with
            // an error when ServeWaiters or Shutdown cancelled the timer, and then has nothing to
            // do.
            waiter->timer->async_wait([this, slot, waiter](const boost::system::error_code& e) {
                if (e || !waiter->done) return;
                auto& list = slots_[static_cast<std::size_t>(slot)].waiters;
                // Removed before answering, so that a later stable reading does not find it again.
                // The 504 carries the latest reading, which shows the client what the scale did
                // report.
                std::erase(list, waiter);
                auto finish = std::move(waiter->done);
                json body = {{"error", "no stable reading within the time-out"},
                             {"reading", ReadingJson(slot)}};
                finish(JsonReply(504, body));
            });
            s.waiters.push_back(waiter);
            return;
        }
        case Action::kPrice:
            SendPrice(slot, action.price, std::move(done));
            return;
        case Action::kConfigure: {
            const SlotConfig& c = action.config;
            // Saved before the slot is touched: when the library refuses the parameters, Restart
            // is not reached and the slot goes on as it was.
            if (!SalvaParametrosBalancaEthernet(slot, c.model, c.serialPort, c.baud, c.tcp ? 1 : 0,
                                                c.address.c_str(), c.tcpPort)) {
                const LibraryFailure failure = LastLibraryFailure();
                // Another slot's port is a conflict; the rest is bad input.
                const bool conflict = failure.code == DALVEX_ERROR_PORT_IN_USE;
                done(ErrorReply(conflict ? 409 : 400, failure.text));
                return;
            }
            // A start that fails still ends in a 200, since the configuration was saved; the
            // slot's state and "lastError" in the answer tell of the failure.
            Apply(slot, Restart(slot, c.start));
            done(JsonReply(200, SlotJson(slot)));
            return;
        }
        case Action::kRemove: {
            // Stopped before its file goes. The outcome is ignored, because it describes the
            // parameters about to be removed.
            Restart(slot, false);
            // A relative name, so the process must have the data directory as its working
            // directory. If the file does not exist, remove fails without effect and the slot is
            // cleared all the same.
            const std::string file = "Sclpars" + std::to_string(slot) + ".sys";
            std::remove(file.c_str());
            Apply(slot, SlotOutcome{});
            done(JsonReply(200, SlotJson(slot)));
            return;
        }
        case Action::kStart:
        case Action::kStop:
            // Restart stops the slot first in both cases, so a start of a running slot reopens it
            // with its stored parameters.
            Apply(slot, Restart(slot, action.kind == Action::kStart));
            done(JsonReply(200, SlotJson(slot)));
            return;
        case Action::kWeigh:
        case Action::kSetWeighingRule:
            if (!desk_) {
                done(ErrorReply(503, "this daemon takes no weighings"));
            } else if (action.kind == Action::kWeigh) {
                desk_->Weigh(slot, action.timeoutMs, std::move(done));
            } else if (const auto rule = ParseRule(action.rule)) {
                desk_->SetRule(slot, *rule, std::move(done));
            }
            return;
        case Action::kListRecords:
            ListRecords(action, std::move(done));
            return;
    }
}

void ScaleBoard::ListRecords(const Action& action, Done done) {
    if (!trail_) {
        done(ErrorReply(503, "this daemon keeps no audit trail"));
        return;
    }
    trail_->List(action.since, action.limit, "",
                 [csv = action.csv, done = std::move(done)](std::vector<AuditRecord> records,
                                                            const std::string& error) {
                     if (!error.empty()) {
                         done(ErrorReply(503, ValidUtf8(error)));
                         return;
                     }
                     // The id of the final record, for the client to continue from; 0 stands for
                     // no records and becomes null. The CSV form has no place for it and leaves it
                     // out.
                     const int64_t last = records.empty() ? 0 : records.back().id;
                     if (csv) {
                         std::string text = WeighingDesk::CsvHeader();
                         for (const AuditRecord& r : records) text += WeighingDesk::RecordCsv(r);
                         done({200, "text/csv; charset=utf-8", std::move(text)});
                         return;
                     }
                     json list = json::array();
                     for (const AuditRecord& r : records) {
                         list.push_back(WeighingDesk::RecordJson(r));
                     }
                     done(JsonReply(200, {{"records", std::move(list)},
                                          {"last", last == 0 ? json(nullptr) : json(last)}}));
                 });
}

}  // namespace dalvexd
