/*
 * Decides sale weighings and keeps a load from being sold twice in a row. Weigh() queues a request
 * on its slot and StartNext() makes the oldest one the head with a timer running; a new reading
 * given to Observe(), or the timer, then leads through Judge() to Decide(). Decide() hands the
 * verdict to the audit trail, and the client is answered when that recording ends, before the next
 * request starts. These methods share the per-slot state without a lock, so they must run on one
 * thread. Load() restores rules and last weights and belongs before the first weighing.
 */
#include "weighing.h"

#include <charconv>
#include <chrono>

#include "json_text.h"
#include "reading_json.h"

namespace dalvexd {
namespace {

using nlohmann::json;

// Wall-clock time, for stamping records; the waits use a steady timer, which a clock change does
// not disturb.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json NumberOrNull(const std::string& text) {
    const auto number = WeightNumber(text);
    return number ? json(*number) : json(nullptr);
}

// The weight sold: the net where the scale sends one, else the gross.
std::optional<double> SaleWeight(const DalvexReading& r) {
    if (const auto net = WeightNumber(r.net)) return net;
    return WeightNumber(r.gross);
}

// The weight the same-weight rules look at: the gross where the scale sends one, else the net.
std::optional<double> GrossWeight(const DalvexReading& r) {
    if (const auto gross = WeightNumber(r.gross)) return gross;
    return WeightNumber(r.net);
}

// Must prefer the same field as GrossWeight(), since Observe() compares live readings with the
// weight this takes from a record.
std::optional<double> RecordGross(const AuditRecord& r) {
    if (const auto gross = WeightNumber(r.gross)) return gross;
    return WeightNumber(r.net);
}

// Fields with a comma, quote or line break are wrapped in quotes and their own quotes doubled:
// a,"b" becomes "a,""b""".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// These names are stored as settings as well as shown to clients, so ParseRule() must accept each
// of them or a stored rule is dropped at the next Load().
const char* RuleName(SameWeightRule rule) {
    return rule == SameWeightRule::kChange ? "change" : "return-to-zero";
}

std::optional<SameWeightRule> ParseRule(std::string_view name) {
    if (name == "return-to-zero") return SameWeightRule::kReturnToZero;
    if (name == "change") return SameWeightRule::kChange;
    return std::nullopt;
}

// Reads a scale's weight text, with a comma or a point as the decimal mark and spaces allowed
// around the sign: "- 1,250" becomes "-1.250" and gives -1.25. Empty text, other characters, and
// more than one mark ("1.234,5") give no value, so a thousands separator is never mistaken for a
// decimal mark when both are present.
std::optional<double> WeightNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::string plain;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        // A plus is dropped, because from_chars does not accept one.
        if (text.front() == '-') plain = "-";
        text.remove_prefix(1);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    int digits = 0, marks = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            plain += c;
            ++digits;
        } else if (c == '.' || c == ',') {
            plain += '.';
            ++marks;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || marks > 1) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
    return value == 0 ? 0.0 : value;  // no "-0"
}

WeighingDesk::WeighingDesk(boost::asio::io_context& io, AuditTrail& trail, std::string node,
                           Board board)
    : io_(io), trail_(trail), node_(std::move(node)), board_(std::move(board)) {
    // Until the first Observe() a slot counts as stopped, so a weighing is refused at once as
    // not_reading.
    for (auto& slot : slots_) {
        slot.latest.linkState = DALVEX_LINK_STOPPED;
        slot.latest.status = DALVEX_STATUS_NO_READING;
        slot.timer = std::make_unique<boost::asio::steady_timer>(io_);
    }
}

void WeighingDesk::Load() {
    for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) {
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        if (const auto name = trail_.Setting("rule." + std::to_string(slot))) {
            // An unknown stored name leaves the slot's default rule in force.
            if (const auto rule = ParseRule(*name)) s.rule = *rule;
        }
        // Whether the scale went back to zero while the daemon was not running is not known:
        // the last weighing's weight is kept until it does.
        if (const auto last = trail_.LastAccepted(slot)) {
            s.lastWeight = RecordGross(*last);
            // A last record without a readable weight gives nothing to compare with, so it holds
            // nothing back.
            s.released = !s.lastWeight;
        }
    }
}

void WeighingDesk::Shutdown() {
    // Cleared first, so that an answer below that leads to another Weigh() gets a 503 instead of
    // growing the queue being walked.
    running_ = false;
    for (auto& s : slots_) {
        s.timer->cancel();
        // A head being recorded has handed its answer to the recording, which is no longer
        // told (the connection closes with the daemon); the others are answered now.
        for (auto& request : s.queue) {
            if (request.done) request.done(ErrorReply(503, "the daemon is stopping"));
        }
        s.queue.clear();
    }
}

// An empty reason means the weighing can be accepted. The order matters: link first, since the
// other fields mean little without it, and out of range before the stable check, which would
// otherwise report it as not_stable and make TryDecide() wait.
WeighingDesk::Verdict WeighingDesk::Judge(int slot, const DalvexReading& r) const {
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    const std::string name = "slot " + std::to_string(slot);
    if (r.linkState != DALVEX_LINK_READING) {
        return {409, "not_reading", name + " is not reading (" + LinkStateName(r.linkState) + ")"};
    }
    if (r.status == DALVEX_STATUS_OUT_OF_RANGE) {
        return {422, "out_of_range", "the weight is out of the scale's range"};
    }
    if (r.status != DALVEX_STATUS_STABLE) {
        return {504, "not_stable", "no stable reading"};
    }
    const auto weight = SaleWeight(r);
    if (!weight) return {422, "no_weight", "the scale sent no weight"};
    if (*weight <= 0) return {422, "net_not_positive", "the net weight is zero or below"};
    // No weights are compared here: Observe() has already worked out whether the last load was
    // released.
    if (s.lastWeight && !s.released) {
        return {409, "same_weight",
                s.rule == SameWeightRule::kChange
                    ? "the same weight as the last weighing: the weight must change first"
                    : "the same weight as the last weighing: the scale must return to zero first"};
    }
    return {};
}

json WeighingDesk::Assessment(int slot, const DalvexReading& reading) const {
    Verdict verdict = Judge(slot, reading);
    // Judge() leaves the trail out; a real weighing learns of a failed write from the recording
    // itself. A refusal found by Judge() keeps its own reason.
    if (verdict.reason.empty() && !trail_.Writable()) {
        verdict = {503, "trail_unavailable", "the audit trail cannot be written"};
    }
    return {{"possible", verdict.reason.empty()},
            {"reason", TextOrNull(verdict.reason)},
            {"text", TextOrNull(verdict.text)},
            {"rule", RuleName(Rule(slot))}};
}

void WeighingDesk::Observe(int slot, const DalvexReading& reading, int model) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // The same reading may be passed in again; a waiting request is looked at again when the
    // sequence or the link state has changed.
    const bool newCycle =
        reading.sequence != s.latest.sequence || reading.linkState != s.latest.linkState;
    s.latest = reading;
    s.model = model;
    // Once released, a slot stays so until the next accepted weighing. The gross is preferred
    // because taring changes the net while the load stays on the scale.
    if (s.lastWeight && !s.released && reading.linkState == DALVEX_LINK_READING) {
        const auto gross = GrossWeight(reading);
        if (s.rule == SameWeightRule::kReturnToZero) {
            // Passing through zero in motion is enough, so a quick change of goods counts.
            s.released = gross && *gross <= 0 &&
                         (reading.status == DALVEX_STATUS_STABLE ||
                          reading.status == DALVEX_STATUS_IN_MOTION);
        } else {
            // After 1.250, a stable 1.255 releases the slot, while the same figure in motion does
            // not. Exact comparison works because both weights come from text through
            // WeightNumber().
            s.released = gross && *gross != *s.lastWeight && reading.status == DALVEX_STATUS_STABLE;
        }
    }
    // Comes after the release above, so the reading that frees the slot can itself be accepted.
    if (s.busy && newCycle) TryDecide(slot);
}

// Requests for a slot are served in order, one at a time; `done` is kept until the request is
// decided and recorded.
void WeighingDesk::Weigh(int slot, int timeoutMs, Done done) {
    if (!running_) {
        done(ErrorReply(503, "the daemon is stopping"));
        return;
    }
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    s.queue.push_back({timeoutMs, std::move(done)});
    if (!s.busy) StartNext(slot);
}

void WeighingDesk::StartNext(int slot) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.busy || s.queue.empty() || !running_) return;
    s.busy = true;
    // The time counts from when the request becomes the head, so waiting behind others does not
    // use it up.
    s.timer->expires_after(std::chrono::milliseconds(s.queue.front().timeoutMs));
    s.timer->async_wait([this, slot](const boost::system::error_code& error) {
        // An error here means the timer was cancelled because the request was decided or the desk
        // is stopping.
        if (error || !running_) return;
        const Slot& current = slots_[static_cast<std::size_t>(slot)];
        // Time is up, so whatever the latest reading gives is final, including the not_stable and
        // not_reading that TryDecide() would wait out.
        Verdict verdict = Judge(slot, current.latest);
        Decide(slot, verdict);
    });
    // The latest reading may already settle it, without waiting for a new one.
    TryDecide(slot);
}

void WeighingDesk::TryDecide(int slot) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    // A head without its `done` is being recorded; a reading that arrives meanwhile must not
    // decide it again.
    if (!s.busy || s.queue.empty() || !s.queue.front().done) return;
    const Verdict verdict = Judge(slot, s.latest);
    // Motion, and a link still opening or reconnecting, are waited out; a stopped slot is not.
    const bool wait = verdict.reason == "not_stable" || (verdict.reason == "not_reading" &&
                                                         s.latest.linkState != DALVEX_LINK_STOPPED);
    if (!wait) Decide(slot, verdict);
}

// Records the slot's latest reading with the verdict. Weights, sequence and frame are filled in
// while the link is reading, so figures left from before a lost link do not enter the trail.
AuditRecord WeighingDesk::MakeRecord(int slot, const Verdict& verdict) const {
    const Slot& s = slots_[static_cast<std::size_t>(slot)];
    const DalvexReading& r = s.latest;
    AuditRecord record;
    record.timeMs = NowMs();
    record.kind = "weighing";
    record.node = node_;
    record.slot = slot;
    record.model = s.model;
    record.command = "weigh";
    record.outcome = verdict.reason.empty() ? "accepted" : "refused";
    record.reason = verdict.reason;
    record.detail = verdict.text;
    record.status = r.status;
    if (r.linkState == DALVEX_LINK_READING) {
        record.gross = r.gross;
        record.tare = r.tare;
        record.net = r.net;
        record.unit = r.unit;
        record.decimals = r.decimals;
        record.sequence = r.sequence;
        if (board_.lastBytes) record.frame = board_.lastBytes(slot);
    }
    return record;
}

void WeighingDesk::Decide(int slot, const Verdict& verdict) {
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (s.queue.empty() || !s.queue.front().done) return;
    s.timer->cancel();
    // Taken now: the answer goes to this request however long the recording takes.
    Done done = std::move(s.queue.front().done);
    // A moved-from std::function has an unspecified state, so it is cleared explicitly: the empty
    // `done` marks the head as decided for TryDecide(), Decide() and Shutdown().
    s.queue.front().done = nullptr;
    // Copied now, because Observe() may replace the latest reading before the recording ends.
    const json reading = dalvexd::ReadingJson(slot, s.latest);
    trail_.Record(MakeRecord(slot, verdict), [this, slot, verdict, reading, done = std::move(done)](
                                                 bool ok, const AuditRecord& record,
                                                 const std::string& error) {
        Slot& current = slots_[static_cast<std::size_t>(slot)];
        if (!running_) return;
        // The head stays queued and the slot busy until here, so the next request is judged after
        // lastWeight is updated. Otherwise two queued requests could both sell the same load.
        if (!current.queue.empty()) current.queue.pop_front();
        current.busy = false;
        // A weighing that was not recorded is not a sale: the last weight stays as it was, and the
        // client may ask again.
        if (!ok) {
            done(JsonReply(
                503, {{"error", "the audit trail cannot record the weighing: " + ValidUtf8(error)},
                      {"reason", "trail_unavailable"},
                      {"reading", reading}}));
        } else if (verdict.reason.empty()) {
            // Taken from the record, as Load() does, so a restart compares with the same weight.
            // Both fields are set before the answer goes out.
            current.lastWeight = RecordGross(record);
            current.released = false;
            done(JsonReply(200, RecordJson(record)));
            if (accepted_) accepted_();
        } else {
            done(JsonReply(verdict.status, {{"error", verdict.text},
                                            {"reason", verdict.reason},
                                            {"id", record.id},
                                            {"reading", reading}}));
        }
        if (board_.changed) board_.changed(slot);
        // If an answer above already led to a new Weigh(), the slot is busy again and this does
        // nothing.
        StartNext(slot);
    });
}

// Bypasses the queue and leaves the last weight alone. MakeRecord() fills in the reading, then the
// fields it words for a weighing are overwritten; the 409 is not part of the record.
void WeighingDesk::RecordCommand(int slot, const std::string& command, bool carriedOut,
                                 const std::string& reason, AuditTrail::Recorded done) {
    Verdict verdict;
    if (!carriedOut) verdict = {409, "refused", reason};
    AuditRecord record = MakeRecord(slot, verdict);
    record.kind = "command";
    record.command = command;
    record.outcome = carriedOut ? "done" : "refused";
    trail_.Record(std::move(record), std::move(done));
}

// The setting is stored before it takes effect, so a failed write leaves the old rule both in
// force and on record. A load still held back is judged by the new rule from the next reading on.
void WeighingDesk::SetRule(int slot, SameWeightRule rule, Done done) {
    trail_.SetSetting(
        "rule." + std::to_string(slot), RuleName(rule),
        [this, slot, rule, done = std::move(done)](bool ok, const std::string& error) {
            if (!ok) {
                done(ErrorReply(503, "the rule cannot be stored: " + ValidUtf8(error)));
                return;
            }
            slots_[static_cast<std::size_t>(slot)].rule = rule;
            if (board_.changed) board_.changed(slot);
            done(JsonReply(200, {{"slot", slot}, {"weighingRule", RuleName(rule)}}));
        });
}

// Gives each weight both as the scale's text and as a number: "1,250" appears as 1.25 under
// "values". Empty texts and negative slot, model or decimals become null.
json WeighingDesk::RecordJson(const AuditRecord& r) {
    json out = {
        {"id", r.id},
        {"time", IsoTime(r.timeMs)},
        {"timeMs", r.timeMs},
        {"kind", r.kind},
        {"node", r.node},
        {"slot", r.slot >= 0 ? json(r.slot) : json(nullptr)},
        {"model", r.model >= 0 ? json(r.model) : json(nullptr)},
        {"command", r.command},
        {"outcome", r.outcome},
        {"reason", TextOrNull(r.reason)},
        {"detail", TextOrNull(r.detail)},
        {"status", {{"code", r.status}, {"name", StatusName(r.status)}}},
        {"texts",
         {{"gross", TextOrNull(r.gross)},
          {"tare", TextOrNull(r.tare)},
          {"net", TextOrNull(r.net)},
          {"unit", TextOrNull(r.unit)}}},
        {"values",
         {{"gross", NumberOrNull(r.gross)},
          {"tare", NumberOrNull(r.tare)},
          {"net", NumberOrNull(r.net)}}},
        {"unit", TextOrNull(r.unit)},
        {"decimals", r.decimals >= 0 ? json(r.decimals) : json(nullptr)},
        {"sequence", r.sequence},
        {"frame", TextOrNull(r.frame)},
        {"previousHash", r.previousHash},
        {"hash", r.hash},
    };
    if (r.kind == "anchor") out["anchor"] = {{"lastRemoved", r.anchorId}, {"hash", r.anchorHash}};
    return out;
}

// The columns must stay in the order of the fields in RecordCsv().
std::string WeighingDesk::CsvHeader() {
    return "id,time,kind,node,slot,model,command,outcome,reason,detail,status,gross,tare,net,"
           "unit,decimals,sequence,frame,anchor_id,anchor_hash,previous_hash,hash\r\n";
}

// Unlike the JSON form, numbers are written as stored, so an unset slot of -1 shows as -1, and
// weights keep the scale's own text.
std::string WeighingDesk::RecordCsv(const AuditRecord& r) {
    const std::string fields[] = {std::to_string(r.id),
                                  IsoTime(r.timeMs),
                                  r.kind,
                                  r.node,
                                  std::to_string(r.slot),
                                  std::to_string(r.model),
                                  r.command,
                                  r.outcome,
                                  r.reason,
                                  r.detail,
                                  std::to_string(r.status),
                                  r.gross,
                                  r.tare,
                                  r.net,
                                  r.unit,
                                  std::to_string(r.decimals),
                                  std::to_string(r.sequence),
                                  r.frame,
                                  std::to_string(r.anchorId),
                                  r.anchorHash,
                                  r.previousHash,
                                  r.hash};
    std::string line;
    for (const std::string& field : fields) {
        // This works because the first field, the id, is never empty; an empty first field would
        // lose its comma.
        if (!line.empty()) line += ',';
        line += CsvField(field);
    }
    return line + "\r\n";
}

}  // namespace dalvexd
