/*
 * Puts blocking database work on two worker threads and brings each result back to the io thread.
 * Writes, settings and retention share store_ on the writer; listing and chain checks share
 * checkStore_ on the checker. Each job opens its connection if it is not open yet, does its work,
 * then hands a closure to Post(), so that the status fields change on the io thread and need no
 * lock. Open() and the direct reads of store_ come before Start(), while the writer has no jobs.
 * Checks and retention re-arm their own timers after each pass.
 */
#include "audit_trail.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>

#include "json_text.h"
#include "reading_json.h"

namespace dalvexd {
namespace {

// Wall-clock milliseconds since the Unix epoch, because the cutoff is compared with record times
// that outlive the process. The timers use the steady clock, so setting the system clock does not
// shift their intervals.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr auto kRetentionInterval = std::chrono::hours(1);

}  // namespace

AuditTrail::AuditTrail(boost::asio::io_context& io, Settings settings)
    : io_(io),
      settings_(std::move(settings)),
      writer_(std::make_unique<Worker>()),
      checker_(std::make_unique<Worker>()),
      checkTimer_(io),
      retentionTimer_(io) {}

AuditTrail::~AuditTrail() { Stop(); }

// Uses store_ directly on the calling thread, so it must not run beside a writer job. A failure is
// kept for StatusJson() without calling the listener. Opening for writing also creates the file
// that the checker's read-only open needs.
bool AuditTrail::Open(std::string& error) {
    writable_ = store_.Open(settings_.path, false, error);
    if (!writable_) writeError_ = error;
    return writable_;
}

void AuditTrail::Start() {
    Check();
    Retain();
}

// The flag falls first, so results still waiting on the io thread, or posted while the workers
// finish, are dropped. A record queued before the stop can therefore reach the disk without its
// callback being called.
void AuditTrail::Stop() {
    *alive_ = false;
    checkTimer_.cancel();
    retentionTimer_.cancel();
    // What is queued is still written (a weighing being recorded is not lost), then the threads
    // end.
    if (writer_) writer_->Stop({});
    if (checker_) checker_->Stop({});
}

// The closure holds its own reference to the flag, so it can still test it after the trail is
// destroyed; `result` may capture `this` and must not run then.
void AuditTrail::Post(std::function<void()> result) {
    boost::asio::post(io_, [alive = alive_, result = std::move(result)] {
        if (*alive) result();
    });
}

// Compares before assigning, so repeated failures log and notify once, while writeError_ still
// takes the latest error each time.
void AuditTrail::SetWritable(bool writable, const std::string& error) {
    const bool changed = writable != writable_;
    writable_ = writable;
    writeError_ = error;
    if (changed) {
        std::fprintf(stderr, "dalvexd: audit trail %s%s\n",
                     writable ? "written again" : "cannot be written: ", ValidUtf8(error).c_str());
        if (writableChanged_) writableChanged_();
    }
}

void AuditTrail::Record(AuditRecord record, Recorded done) {
    if (!writer_) {
        done(false, record, "the daemon is stopping");
        return;
    }
    writer_->Post([this, record = std::move(record), done = std::move(done)]() mutable {
        std::string error;
        bool ok = store_.IsOpen() || store_.Open(settings_.path, false, error);
        if (ok) ok = store_.Append(record, error);
        // lastId_ and the writable state are updated before `done` runs, so the callback already
        // sees the outcome of its own write.
        Post([this, ok, record = std::move(record), error, done = std::move(done)] {
            if (ok) lastId_ = record.id;
            SetWritable(ok, error);
            done(ok, record, error);
        });
    });
}

void AuditTrail::List(int64_t since, int limit, const std::string& kind, Listed done) {
    if (!checker_) {
        done({}, "the daemon is stopping");
        return;
    }
    // On the checker's connection: an export reads while weighings are written.
    checker_->Post([this, since, limit, kind, done = std::move(done)]() mutable {
        std::vector<AuditRecord> records;
        std::string error;
        if (!checkStore_.IsOpen() && !checkStore_.Open(settings_.path, true, error)) {
            error = "the audit trail cannot be read: " + error;
        } else {
            checkStore_.Query(since, limit, records, error, kind);
        }
        Post([records = std::move(records), error, done = std::move(done)]() mutable {
            done(std::move(records), error);
        });
    });
}

// Runs in turn with the records on the writer. Its outcome goes to `done` alone and leaves
// Writable() as it was.
void AuditTrail::SetSetting(const std::string& name, const std::string& value,
                            std::function<void(bool ok, const std::string& error)> done) {
    if (!writer_) {
        done(false, "the daemon is stopping");
        return;
    }
    writer_->Post([this, name, value, done = std::move(done)]() mutable {
        std::string error;
        bool ok = store_.IsOpen() || store_.Open(settings_.path, false, error);
        if (ok) ok = store_.SetSetting(name, value, error);
        Post([ok, error, done = std::move(done)] { done(ok, error); });
    });
}

// Reads on the caller's thread through the writer's connection, hence the need to call it before
// Start(). An unopened database gives nullopt, just as a slot without an accepted weighing does.
std::optional<AuditRecord> AuditTrail::LastAccepted(int slot) {
    if (!store_.IsOpen()) return std::nullopt;
    std::string error;
    return store_.LastAccepted(slot, error);
}

std::optional<std::string> AuditTrail::Setting(const std::string& name) {
    if (!store_.IsOpen()) return std::nullopt;
    return store_.Setting(name);
}

int64_t AuditTrail::NewestId() {
    std::vector<AuditRecord> newest;
    std::string error;
    // A `since` below 0 asks for the newest records, so -1 with a limit of 1 yields just the last
    // one.
    if (!store_.IsOpen() || !store_.Query(-1, 1, newest, error) || newest.empty()) return 0;
    return newest.back().id;
}

// Armed once a check's result is in, so checks never overlap: with 60 seconds set and a check
// taking 5, they start about 65 seconds apart. Cancelling the timer completes the wait with an
// error, which ends the cycle.
void AuditTrail::ScheduleCheck() {
    checkTimer_.expires_after(std::chrono::seconds(settings_.checkSeconds));
    checkTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) Check();
    });
}

void AuditTrail::Check() {
    if (checking_ || !checker_) return;
    checking_ = true;
    checker_->Post([this] {
        ChainCheck check;
        std::string error;
        if (!checkStore_.IsOpen() && !checkStore_.Open(settings_.path, true, error)) {
            // firstBad stays 0 here, which is how StatusJson() tells an unreadable trail from a
            // broken one.
            check.problem = "the audit trail cannot be read: " + error;
        } else {
            check = checkStore_.Verify();
        }
        Post([this, check] {
            checking_ = false;
            // Tested before lastCheck_ is replaced: a line is logged when the first check fails or
            // a holding chain stops holding, not again at each later failure.
            if (!check.holds && (!lastCheck_ || lastCheck_->holds)) {
                std::fprintf(stderr, "dalvexd: audit trail does not hold: %s\n",
                             ValidUtf8(check.problem).c_str());
            }
            lastCheck_ = check;
            checkedAtMs_ = NowMs();
            ScheduleCheck();
        });
    });
}

void AuditTrail::ScheduleRetention() {
    retentionTimer_.expires_after(kRetentionInterval);
    retentionTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) Retain();
    });
}

void AuditTrail::Retain() {
    // With 0 days this returns before any timer is armed, so retention stays off for the whole
    // run.
    if (settings_.retentionDays <= 0 || !writer_) return;
    const int64_t now = NowMs();
    // Widened to 64 bits before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int
    // holds.
    const int64_t cutoff = now - int64_t{settings_.retentionDays} * 24 * 3600 * 1000;
    writer_->Post([this, now, cutoff] {
        std::string error;
        // Starts at -1 so that a failed open is reported like a failed removal.
        int64_t removed = -1;
        if (store_.IsOpen() || store_.Open(settings_.path, false, error)) {
            removed = store_.Retain(cutoff, settings_.node, now, error);
        }
        Post([this, removed, error] {
            if (removed < 0) {
                std::fprintf(stderr, "dalvexd: audit trail retention failed: %s\n",
                             ValidUtf8(error).c_str());
            } else if (removed > 0) {
                std::fprintf(stderr,
                             "dalvexd: audit trail: %lld records older than %d days removed\n",
                             static_cast<long long>(removed), settings_.retentionDays);
            }
            // Re-armed after a failure too, so the next pass tries again an hour later.
            ScheduleRetention();
        });
    });
}

// Built from io-thread fields alone, without touching the database. "check" is null until the
// first check ends, and "lastId" until a record has been written in this run.
nlohmann::json AuditTrail::StatusJson() const {
    nlohmann::json chain = nullptr;
    if (lastCheck_) {
        chain = {{"holds", lastCheck_->holds},
                 {"records", lastCheck_->records},
                 {"lastId", lastCheck_->lastId},
                 {"firstBad", lastCheck_->holds ? nlohmann::json(nullptr)
                                                : nlohmann::json(lastCheck_->firstBad)},
                 {"problem", lastCheck_->holds ? nlohmann::json(nullptr)
                                               : nlohmann::json(ValidUtf8(lastCheck_->problem))},
                 {"checkedAt", IsoTime(checkedAtMs_)}};
    }
    // A chain that could not be read at all names no record.
    const char* state = !lastCheck_                 ? "checking"
                        : lastCheck_->holds         ? "holds"
                        : lastCheck_->firstBad == 0 ? "unreadable"
                                                    : "broken";
    // A failed check with firstBad 7 gives "broken", one with firstBad 0 "unreadable"; "writable"
    // is independent of both.
    return {{"state", state},
            {"writable", writable_},
            {"error", writable_ ? nlohmann::json(nullptr) : nlohmann::json(ValidUtf8(writeError_))},
            {"lastId", lastId_ != 0 ? nlohmann::json(lastId_) : nlohmann::json(nullptr)},
            {"retentionDays", settings_.retentionDays},
            {"check", chain}};
}

}  // namespace dalvexd
