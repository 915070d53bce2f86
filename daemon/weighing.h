// Sale weighings: the weight a point of sale may charge by. A weighing waits (up to its
// time-out) for a stable reading of a slot that is reading, and is accepted when the weight is
// within range, above zero, and not the same weight as the slot's last weighing: since then
// the gross must have returned to zero or below (the rule "return-to-zero", the default), or,
// with the rule "change", a stable gross other than the weighed one must have been read.
// Every weighing, accepted or refused with its reason, is recorded in the audit trail before
// it is answered; one the trail cannot record is refused.
//
// A slot's weighings run one at a time, in the order asked; the slots' are independent.
// Threads: everything here runs on the io thread.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api_router.h"
#include "audit_trail.h"
#include "dalvex/Dalvex.h"

namespace dalvexd {

enum class SameWeightRule { kReturnToZero, kChange };
const char* RuleName(SameWeightRule rule);
std::optional<SameWeightRule> ParseRule(std::string_view name);

// A weight text as a number, built from its digits ("0001,250" is 1.25 exactly as a client
// writes it); nullopt for a text that is not a plain number.
std::optional<double> WeightNumber(std::string_view text);

class WeighingDesk {
  public:
    using Done = std::function<void(Reply)>;
    // Facts of the board the desk needs: a slot's model name, and the last bytes read from its
    // scale (hex), kept with each record.
    struct Board {
        std::function<std::string(int model)> modelName;
        std::function<std::string(int slot)> lastBytes;
        // The slot's weighing state changed (a weighing, a rule, the trail): its live reading
        // is to be sent again.
        std::function<void(int slot)> changed;
    };

    WeighingDesk(boost::asio::io_context& io, AuditTrail& trail, std::string node, Board board);

    // Reads each slot's rule and last accepted weighing from the trail.
    void Load();
    // Answers every queued weighing (the daemon is stopping).
    void Shutdown();

    // Every reading the board polls, and the slot's model (-1 none).
    void Observe(int slot, const DalvexReading& reading, int model);
    // POST /v1/scales/{slot}/weighings.
    void Weigh(int slot, int timeoutMs, Done done);
    // PUT /v1/scales/{slot}/weighing-rule.
    void SetRule(int slot, SameWeightRule rule, Done done);
    SameWeightRule Rule(int slot) const { return slots_[static_cast<std::size_t>(slot)].rule; }
    AuditTrail& Trail() { return trail_; }
    // Told of every accepted weighing once it is in the trail (the MQTT bridge's feed).
    void OnAccepted(std::function<void()> listener) { accepted_ = std::move(listener); }

    // Records a command sent to the slot's scale ("zero", "tare"): carried out ("done") or
    // refused with `reason` (words), with the slot's reading at that moment. `done` runs once
    // the record is on the disk, or with ok false and why not.
    void RecordCommand(int slot, const std::string& command, bool carriedOut,
                       const std::string& reason, AuditTrail::Recorded done);

    // Whether a weighing would be accepted now, and why not: the live reading's "weighing".
    nlohmann::json Assessment(int slot, const DalvexReading& reading) const;

    // An audit record as the API shows it.
    static nlohmann::json RecordJson(const AuditRecord& record);
    static std::string CsvHeader();
    static std::string RecordCsv(const AuditRecord& record);

  private:
    struct Request {
        int timeoutMs = 0;
        Done done;
    };
    struct Slot {
        SameWeightRule rule = SameWeightRule::kReturnToZero;
        int model = -1;
        DalvexReading latest{};
        // The weight of the last accepted weighing, and whether the scale has since been
        // released from it (returned to zero, or changed, as the rule says).
        std::optional<double> lastWeight;
        bool released = true;
        std::deque<Request> queue;
        bool busy = false;  // the head of the queue is being weighed or recorded
        std::unique_ptr<boost::asio::steady_timer> timer;
    };
    struct Verdict {
        unsigned status = 200;  // 200 accepted
        std::string reason;     // the code of a refusal
        std::string text;       // the refusal in words
    };

    // Why a weighing of `reading` would be refused now ("" reason: it would be accepted);
    // `waiting`: a reading in motion or a link not yet reading is waited for.
    Verdict Judge(int slot, const DalvexReading& reading) const;
    void StartNext(int slot);
    void TryDecide(int slot);
    void Decide(int slot, const Verdict& verdict);
    AuditRecord MakeRecord(int slot, const Verdict& verdict) const;

    boost::asio::io_context& io_;
    AuditTrail& trail_;
    const std::string node_;
    Board board_;
    bool running_ = true;
    std::array<Slot, DALVEX_SLOT_COUNT> slots_;
    std::function<void()> accepted_;
};

}  // namespace dalvexd
