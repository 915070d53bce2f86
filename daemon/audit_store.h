// The audit trail's database: one SQLite file in the data directory ("audit.db") that holds
// every weighing the daemon was asked for (accepted or refused, with the reason), every zero
// and tare command, and the retention's anchors, as a chain of records: each record's hash is
// SHA-256 over the previous record's hash and the record's own fields, so that a record changed,
// removed or put in another's place breaks the chain at that record.
//
// The file is written in WAL mode with synchronous=FULL: a record is on the disk when Append()
// returns. Every statement is prepared with parameters. An AuditStore is one connection, used
// by one thread at a time; several (the writer's, the checker's) may share one file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalvexd {

struct AuditRecord {
    int64_t id = 0;
    int64_t timeMs = 0;
    std::string kind;  // "weighing", "command" or "anchor"
    std::string node;
    int slot = -1;
    int model = -1;
    std::string command;  // "weigh", "zero", "tare"; "retention" for an anchor
    std::string outcome;  // "accepted" or "refused" ("done" for a command carried out)
    std::string reason;   // the code of a refusal ("same_weight", ...), "" otherwise
    std::string detail;   // the refusal or the anchor in words
    int status = 0;       // the scale's status code at that moment
    std::string gross, tare, net, unit;  // the texts as the scale sent them
    int decimals = -1;
    uint64_t sequence = 0;   // the reading's sequence number
    std::string frame;       // hex of the last bytes the slot read from the scale
    int64_t anchorId = 0;    // an anchor: the last record removed by the retention
    std::string anchorHash;  // and that record's hash
    std::string previousHash;
    std::string hash;
};

// The hash a record must carry after `previousHash`.
std::string RecordHash(const AuditRecord& record, const std::string& previousHash);

struct ChainCheck {
    bool holds = false;
    int64_t records = 0;
    int64_t lastId = 0;
    int64_t firstBad = 0;  // the first record that does not hold (0 when all do)
    std::string problem;   // what is wrong with it, in words
};

class AuditStore {
  public:
    AuditStore() = default;
    ~AuditStore();
    AuditStore(const AuditStore&) = delete;
    AuditStore& operator=(const AuditStore&) = delete;

    // Opens (creating it and its tables unless `readOnly`) the database at `path`. False with
    // `error` set when it cannot be opened, or cannot be written unless `readOnly`.
    bool Open(const std::string& path, bool readOnly, std::string& error);
    bool IsOpen() const { return db_ != nullptr; }

    // Appends `record` after the newest one, filling in its id, previous hash and hash; on the
    // disk when true. False with `error` (the database's own words: full, read-only, ...).
    bool Append(AuditRecord& record, std::string& error);
    // Records with an id above `since`, oldest first, at most `limit` of them; with `since`
    // below 0 the newest `limit` records.
    bool Query(int64_t since, int limit, std::vector<AuditRecord>& records, std::string& error,
               const std::string& kind = "");
    // The newest accepted weighing of `slot`, if any.
    std::optional<AuditRecord> LastAccepted(int slot, std::string& error);
    // Removes the records older than `cutoffMs`, leaving an anchor record that names the last
    // one removed and its hash, so that the chain still verifies from the first record kept.
    // The number of records removed, -1 on failure.
    int64_t Retain(int64_t cutoffMs, const std::string& node, int64_t nowMs, std::string& error);
    ChainCheck Verify();

    // Small settings kept beside the records, outside the chain: "name" -> text.
    std::optional<std::string> Setting(const std::string& name);
    bool SetSetting(const std::string& name, const std::string& value, std::string& error);

  private:
    // Chains and inserts `record` within the transaction in progress.
    bool Chain(AuditRecord& record, std::string& error);
    bool OpenFile(const std::string& path, bool readOnly, std::string& error);
    bool Exec(const char* sql, std::string& error);
    std::string Error() const;

    sqlite3* db_ = nullptr;
};

}  // namespace dalvexd
