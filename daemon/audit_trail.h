// The audit trail as the daemon runs it: the database (audit_store.h) written on a thread of
// its own, so that the io thread never waits for the disk, and checked from end to end on
// another (at the start and then every check interval), so that a record changed on the file
// while the daemon runs shows in GET /v1/status and on the page. Retention, when set, removes
// the records older than its days once an hour, leaving an anchor record.
//
// Threads: the public functions run on the io thread; their callbacks are posted back to it
// and are dropped once Stop() has run.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audit_store.h"
#include "worker.h"

namespace dalvexd {

class AuditTrail {
  public:
    struct Settings {
        std::string path;  // the database file
        std::string node;
        int retentionDays = 0;  // 0 keeps everything
        int checkSeconds = 60;
    };
    using Recorded =
        std::function<void(bool ok, const AuditRecord& record, const std::string& error)>;
    using Listed = std::function<void(std::vector<AuditRecord> records, const std::string& error)>;

    AuditTrail(boost::asio::io_context& io, Settings settings);
    ~AuditTrail();

    // Opens the database; false (with `error`) when it cannot be written: the daemon runs on,
    // and weighings are refused until it can be (each one tries to open it again).
    bool Open(std::string& error);
    // Starts the checks and the retention.
    void Start();
    void Stop();

    // Appends `record` (id and hashes filled in) and tells `done` once it is on the disk, or
    // why it is not.
    void Record(AuditRecord record, Recorded done);
    // Records after `since` (of `kind`, "" all), oldest first, at most `limit`.
    void List(int64_t since, int limit, const std::string& kind, Listed done);
    void SetSetting(const std::string& name, const std::string& value,
                    std::function<void(bool ok, const std::string& error)> done);

    // Read at the start, before Start() and before any record is asked for (io thread, the
    // writer idle).
    std::optional<AuditRecord> LastAccepted(int slot);
    std::optional<std::string> Setting(const std::string& name);
    // The id of the newest record, 0 none.
    int64_t NewestId();

    // Whether the last write went through (or, before any, whether the database opened).
    bool Writable() const { return writable_; }
    const std::string& WriteError() const { return writeError_; }
    nlohmann::json StatusJson() const;
    // Called on the io thread when Writable() changes.
    void OnWritableChange(std::function<void()> listener) {
        writableChanged_ = std::move(listener);
    }

  private:
    void Check();
    void ScheduleCheck();
    void Retain();
    void ScheduleRetention();
    void SetWritable(bool writable, const std::string& error);
    // Runs `result` on the io thread unless the trail has stopped meanwhile.
    void Post(std::function<void()> result);

    boost::asio::io_context& io_;
    const Settings settings_;
    // The writer's connection (writer_ thread only once started) and the checker's.
    AuditStore store_;
    AuditStore checkStore_;
    std::unique_ptr<Worker> writer_;
    std::unique_ptr<Worker> checker_;
    boost::asio::steady_timer checkTimer_;
    boost::asio::steady_timer retentionTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // io thread only.
    bool writable_ = false;
    std::string writeError_;
    int64_t lastId_ = 0;
    bool checking_ = false;
    std::optional<ChainCheck> lastCheck_;
    int64_t checkedAtMs_ = 0;
    std::function<void()> writableChanged_;
};

}  // namespace dalvexd
