/*
 * Keeps an audit trail in an SQLite file, where each record carries a hash over its fields and the
 * hash of the record before it. Append and Retain both write through Chain, inside a write
 * transaction that they open and end themselves. Retain removes the oldest records and leaves an
 * anchor record in the chain, which Verify needs to accept a trail that no longer starts at record
 * 1. Everything runs on the one connection in db_, so Open must have succeeded before any other
 * call. The settings table lies beside the records and is not part of the chain.
 */
#include "audit_store.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "json_text.h"
#include "sha256.h"

namespace dalvexd {
namespace {

// The hash before the first record.
const std::string kGenesis(64, '0');

// ReadRecord takes these by position, 0 to 21, and Chain binds its values in the same order, so a
// new column must be added in all three places.
constexpr const char* kColumns =
    "id, time_ms, kind, node, slot, model, command, outcome, reason, detail, status, gross, tare, "
    "net, unit, decimals, sequence, frame, anchor_id, anchor_hash, previous_hash, hash";

// A prepared statement, finalized when it goes.
class Statement {
  public:
    // A failed prepare leaves the handle null, so Ok() has to be asked before Bind or Step. The
    // destructor needs no such check, as finalizing null does nothing.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return statement_ != nullptr; }
    sqlite3_stmt* operator*() const { return statement_; }

    // Parameters are numbered from 1, while the columns read by Int and Text are numbered from 0.
    void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void Bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT has SQLite copy the text at once, so `value` may be gone by the time of
        // Step().
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(statement_); }
    int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string Text(int column) const {
        // The text is fetched before its length: sqlite3_column_bytes then counts the bytes of
        // this very UTF-8 text. Using that length keeps NUL characters inside a value, and a NULL
        // column gives "".
        const auto* text = sqlite3_column_text(statement_, column);
        return text
                   ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : std::string();
    }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

// The statement must stand on a row, that is, its last Step() returned SQLITE_ROW, and must select
// kColumns.
AuditRecord ReadRecord(const Statement& s) {
    AuditRecord r;
    r.id = s.Int(0);
    r.timeMs = s.Int(1);
    r.kind = s.Text(2);
    r.node = s.Text(3);
    r.slot = static_cast<int>(s.Int(4));
    r.model = static_cast<int>(s.Int(5));
    r.command = s.Text(6);
    r.outcome = s.Text(7);
    r.reason = s.Text(8);
    r.detail = s.Text(9);
    r.status = static_cast<int>(s.Int(10));
    r.gross = s.Text(11);
    r.tare = s.Text(12);
    r.net = s.Text(13);
    r.unit = s.Text(14);
    r.decimals = static_cast<int>(s.Int(15));
    // SQLite holds signed 64-bit integers; this cast undoes the one in Chain, so numbers from 2^63
    // up come back unchanged too.
    r.sequence = static_cast<uint64_t>(s.Int(16));
    r.frame = s.Text(17);
    r.anchorId = s.Int(18);
    r.anchorHash = s.Text(19);
    r.previousHash = s.Text(20);
    r.hash = s.Text(21);
    return r;
}

// Texts are stored as valid UTF-8, so that what is hashed is what is read back.
void Clean(AuditRecord& r) {
    // previousHash and hash are not listed because Chain sets them after this has run; `kind` is
    // taken as given.
    for (std::string* text : {&r.node, &r.command, &r.outcome, &r.reason, &r.detail, &r.gross,
                              &r.tare, &r.net, &r.unit, &r.frame, &r.anchorHash}) {
        *text = ValidUtf8(*text);
    }
}

}  // namespace

// The record's own hash is not among the fields, and the previous one goes in front of them. The
// array keeps neighbours apart: "1" and "23" hash differently from "12" and "3". Changing the
// order, the set of fields or the way JsonText writes them makes Verify reject the records already
// stored.
std::string RecordHash(const AuditRecord& r, const std::string& previousHash) {
    // The fields in a fixed order as a JSON array: one text for one record, whatever it holds.
    const nlohmann::json fields = {r.id,       r.timeMs,   r.kind,    r.node,     r.slot,
                                   r.model,    r.command,  r.outcome, r.reason,   r.detail,
                                   r.status,   r.gross,    r.tare,    r.net,      r.unit,
                                   r.decimals, r.sequence, r.frame,   r.anchorId, r.anchorHash};
    return Sha256Hex(previousHash + "\n" + JsonText(fields));
}

AuditStore::~AuditStore() {
    if (db_) sqlite3_close_v2(db_);
}

// SQLite keeps only the message of the latest call on the connection, so this must be read before
// another call such as ROLLBACK replaces it.
std::string AuditStore::Error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

bool AuditStore::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : Error();
    // The message is allocated by SQLite and has to be released by its own function, which accepts
    // null.
    sqlite3_free(message);
    return false;
}

bool AuditStore::Open(const std::string& path, bool readOnly, std::string& error) {
    if (OpenFile(path, readOnly, error)) return true;
    // Closed again: the next attempt opens the file anew (its rights may have been mended).
    sqlite3_close_v2(db_);
    // Null marks the store as closed, for the destructor and for Error(). The error text was built
    // in OpenFile, while the handle was still there to be asked.
    db_ = nullptr;
    return false;
}

bool AuditStore::OpenFile(const std::string& path, bool readOnly, std::string& error) {
    // NOMUTEX turns off SQLite's own lock on the connection and none is taken here, so only one
    // thread at a time may use a store.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + Error();
        return false;
    }
    // A writer elsewhere (the daemon's, while --verify-audit reads) holds the file for moments.
    sqlite3_busy_timeout(db_, 5000);
    if (readOnly) {
        // SQLite reads a file only when a statement needs it, so opening succeeds even for one
        // that is no database. The count shows that the file can be read and has the table; it
        // gives a row for an empty table too.
        Statement probe(db_, "SELECT count(*) FROM records");
        if (!probe.Ok() || probe.Step() != SQLITE_ROW) {
            error = "cannot read " + path + ": " + Error();
            return false;
        }
        return true;
    }
    // For a write-protected file SQLite falls back to opening it read-only and reports success, so
    // the outcome has to be asked for.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        error = path + " is read-only";
        return false;
    }
    std::string why;
    // WAL lets a reader work while a record is being written, and synchronous=FULL syncs each
    // commit to disk, so that a record reported as stored outlasts a power cut. AUTOINCREMENT
    // makes SQLite remember the highest id ever given in sqlite_sequence, on which Chain and
    // Verify rely. IF NOT EXISTS leaves an existing table as it is: a column added here does not
    // reach files already in use.
    if (!Exec("PRAGMA journal_mode=WAL", why) || !Exec("PRAGMA synchronous=FULL", why) ||
        !Exec("CREATE TABLE IF NOT EXISTS records ("
              " id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL,"
              " kind TEXT NOT NULL, node TEXT NOT NULL, slot INTEGER NOT NULL,"
              " model INTEGER NOT NULL, command TEXT NOT NULL, outcome TEXT NOT NULL,"
              " reason TEXT NOT NULL, detail TEXT NOT NULL, status INTEGER NOT NULL,"
              " gross TEXT NOT NULL, tare TEXT NOT NULL, net TEXT NOT NULL, unit TEXT NOT NULL,"
              " decimals INTEGER NOT NULL, sequence INTEGER NOT NULL, frame TEXT NOT NULL,"
              " anchor_id INTEGER NOT NULL, anchor_hash TEXT NOT NULL,"
              " previous_hash TEXT NOT NULL, hash TEXT NOT NULL);"
              "CREATE INDEX IF NOT EXISTS records_by_slot ON records (slot, kind, outcome, id);"
              "CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);",
              why)) {
        error = "cannot set up " + path + ": " + why;
        return false;
    }
    return true;
}

// On success `record` holds its id, both hashes and the texts as stored. After a failure these may
// be filled in as well, though nothing was stored.
bool AuditStore::Append(AuditRecord& record, std::string& error) {
    std::string why;
    // IMMEDIATE: the newest record read in Chain() stays the newest until the commit.
    if (!Exec("BEGIN IMMEDIATE", why)) {
        error = why;
        return false;
    }
    if (!Chain(record, why) || !Exec("COMMIT", why)) {
        error = why;
        // A failed COMMIT can leave the transaction open, so it is rolled back too; otherwise the
        // next BEGIN would fail. The error of the rollback itself is dropped to keep the first
        // reason.
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    }
    return true;
}

// Must run inside the caller's write transaction and neither commits nor rolls back. The texts are
// cleaned first because the hash has to cover them as they are stored.
bool AuditStore::Chain(AuditRecord& record, std::string& error) {
    Clean(record);
    const auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    std::string previous = kGenesis;
    int64_t id = 1;
    {
        Statement last(db_, "SELECT hash FROM records ORDER BY id DESC LIMIT 1");
        // The id is worked out here because the hash covers it and so needs it before the insert.
        // It follows the highest id ever given, not the highest one present: with a sequence of 57
        // the next is 58 even if record 57 is gone, so the gap stays visible to Verify.
        Statement seq(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'records'");
        if (!last.Ok() || !seq.Ok()) return fail(Error());
        const int step = last.Step();
        if (step == SQLITE_ROW) {
            previous = last.Text(0);
        } else if (step != SQLITE_DONE) {
            return fail(Error());
        }
        // Before the first insert there is no such row, and the id stays 1.
        if (seq.Step() == SQLITE_ROW) id = seq.Int(0) + 1;
    }
    // The id has to be set before RecordHash reads it from the record.
    record.id = id;
    record.previousHash = previous;
    record.hash = RecordHash(record, previous);
    Statement insert(
        db_,
        "INSERT INTO records (id, time_ms, kind, node, slot, model, command, outcome,"
        " reason, detail, status, gross, tare, net, unit, decimals, sequence, frame,"
        " anchor_id, anchor_hash, previous_hash, hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
        " ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)");
    if (!insert.Ok()) return fail(Error());
    const AuditRecord& r = record;
    insert.Bind(1, r.id);
    insert.Bind(2, r.timeMs);
    insert.Bind(3, r.kind);
    insert.Bind(4, r.node);
    insert.Bind(5, static_cast<int64_t>(r.slot));
    insert.Bind(6, static_cast<int64_t>(r.model));
    insert.Bind(7, r.command);
    insert.Bind(8, r.outcome);
    insert.Bind(9, r.reason);
    insert.Bind(10, r.detail);
    insert.Bind(11, static_cast<int64_t>(r.status));
    insert.Bind(12, r.gross);
    insert.Bind(13, r.tare);
    insert.Bind(14, r.net);
    insert.Bind(15, r.unit);
    insert.Bind(16, static_cast<int64_t>(r.decimals));
    insert.Bind(17, static_cast<int64_t>(r.sequence));
    insert.Bind(18, r.frame);
    insert.Bind(19, r.anchorId);
    insert.Bind(20, r.anchorHash);
    insert.Bind(21, r.previousHash);
    insert.Bind(22, r.hash);
    if (insert.Step() != SQLITE_DONE) return fail(Error());
    return true;
}

// Found records are appended to `records`, which is not cleared, and rows read before a failure
// stay in it. An empty `kind` matches all kinds. With since 40 and limit 10 the ten lowest ids
// above 40 come back; with since -1 the inner SELECT picks the newest and the outer one turns them
// round.
bool AuditStore::Query(int64_t since, int limit, std::vector<AuditRecord>& records,
                       std::string& error, const std::string& kind) {
    // since < 0: the newest `limit`, still oldest first.
    const std::string sql =
        since < 0 ? std::string("SELECT * FROM (SELECT ") + kColumns +
                        " FROM records WHERE ?1 < 0 AND (?3 = '' OR kind = ?3) ORDER BY id DESC "
                        "LIMIT ?2) ORDER BY id"
                  : std::string("SELECT ") + kColumns +
                        " FROM records WHERE id > ?1 AND (?3 = '' OR kind = ?3) ORDER BY id "
                        "LIMIT ?2";
    Statement query(db_, sql.c_str());
    if (!query.Ok()) {
        error = Error();
        return false;
    }
    // Both statements take the same three parameters; the "?1 < 0" in the first is there to use
    // ?1, as it is true whenever that statement is chosen.
    query.Bind(1, since);
    // SQLite takes a negative LIMIT as none at all, so the caller has to keep this in range.
    query.Bind(2, static_cast<int64_t>(limit));
    query.Bind(3, kind);
    int step = 0;
    while ((step = query.Step()) == SQLITE_ROW) records.push_back(ReadRecord(query));
    if (step != SQLITE_DONE) {
        error = Error();
        return false;
    }
    return true;
}

// The index records_by_slot starts with the three columns compared here and ends with the id, so
// the newest match is found without walking the trail.
std::optional<AuditRecord> AuditStore::LastAccepted(int slot, std::string& error) {
    const std::string sql = std::string("SELECT ") + kColumns +
                            " FROM records WHERE slot = ?1 AND kind = 'weighing' AND outcome = "
                            "'accepted' ORDER BY id DESC LIMIT 1";
    Statement query(db_, sql.c_str());
    if (!query.Ok()) {
        error = Error();
        return std::nullopt;
    }
    query.Bind(1, static_cast<int64_t>(slot));
    if (query.Step() == SQLITE_ROW) return ReadRecord(query);
    return std::nullopt;
}

// Returns how many records were removed, 0 when none is older than the cutoff and -1 on failure.
// The anchor and the removal share one transaction, so neither can be stored without the other.
int64_t AuditStore::Retain(int64_t cutoffMs, const std::string& node, int64_t nowMs,
                           std::string& error) {
    std::string why;
    if (!Exec("BEGIN IMMEDIATE", why)) {
        error = why;
        return -1;
    }
    const auto fail = [&](const std::string& what) {
        error = what;
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return int64_t{-1};
    };
    int64_t last = 0;
    std::string hash;
    {
        // Takes the highest id with a time before the cutoff, and everything up to it goes. If the
        // clock was set back and record 4 is old but record 3 is not, record 3 goes as well; this
        // keeps the remaining ids without a gap.
        Statement old(db_,
                      "SELECT id, hash FROM records WHERE id = (SELECT max(id) FROM records "
                      "WHERE time_ms < ?1)");
        if (!old.Ok()) return fail(Error());
        old.Bind(1, cutoffMs);
        // With no record before the cutoff max(id) is NULL, which equals no id, so there is no row
        // and only the transaction has to be ended.
        if (old.Step() != SQLITE_ROW) {
            Exec("COMMIT", why);
            return 0;
        }
        last = old.Int(0);
        hash = old.Text(1);
    }
    // The anchor first: it is chained after the newest record like any other, and it is what
    // the first record kept is checked against.
    AuditRecord anchor;
    anchor.timeMs = nowMs;
    anchor.kind = "anchor";
    anchor.node = node;
    anchor.command = "retention";
    anchor.outcome = "done";
    // If records 1 to 40 go, the anchor holds 40 and the hash of record 40, which is also the
    // previousHash of record 41. When all records are old the anchor itself becomes record 41, so
    // the table is not left empty.
    anchor.anchorId = last;
    anchor.anchorHash = hash;
    anchor.detail = "records up to " + std::to_string(last) + " removed by the retention";
    if (!Chain(anchor, why)) return fail(why);
    Statement remove(db_, "DELETE FROM records WHERE id <= ?1");
    if (!remove.Ok()) return fail(Error());
    remove.Bind(1, last);
    if (remove.Step() != SQLITE_DONE) return fail(Error());
    // Counts the rows of the latest change, the DELETE, and not the anchor inserted before it.
    const int64_t removed = sqlite3_changes64(db_);
    if (!Exec("COMMIT", why)) return fail(why);
    return removed;
}

// Walks the chain from the oldest record kept and stops at the first break, so `records` counts
// those found in order up to there.
ChainCheck AuditStore::Verify() {
    ChainCheck check;
    const auto bad = [&](int64_t id, const std::string& problem) {
        check.holds = false;
        check.firstBad = id;
        check.problem = problem;
        return check;
    };
    std::string why;
    // One read transaction: the records checked are one state of the file.
    if (!Exec("BEGIN", why)) return bad(0, "cannot read the records: " + why);
    // Ends the transaction on every return. It is declared before the statements that walk the
    // records, so these are finalized first and no read is open at the COMMIT.
    struct End {
        AuditStore* store;
        ~End() {
            std::string ignored;
            store->Exec("COMMIT", ignored);
        }
    } end{this};
    // Collected before the walk because an anchor comes later in the chain than the first record
    // kept, which is checked against it.
    std::map<int64_t, std::string> anchors;
    {
        Statement query(db_, "SELECT anchor_id, anchor_hash FROM records WHERE kind = 'anchor'");
        if (!query.Ok()) return bad(0, "cannot read the records: " + Error());
        while (query.Step() == SQLITE_ROW) anchors[query.Int(0)] = query.Text(1);
    }
    const std::string sql = std::string("SELECT ") + kColumns + " FROM records ORDER BY id";
    Statement query(db_, sql.c_str());
    if (!query.Ok()) return bad(0, "cannot read the records: " + Error());
    int64_t previousId = 0;
    std::string previousHash = kGenesis;
    int step = 0;
    while ((step = query.Step()) == SQLITE_ROW) {
        const AuditRecord r = ReadRecord(query);
        const std::string id = std::to_string(r.id);
        // A trail starting at record 41 needs an anchor for record 40 whose hash equals the
        // previousHash of 41. A trail starting at record 1 skips this and must start from
        // kGenesis, as the last branch checks.
        if (check.records == 0 && r.id != 1) {
            const auto anchor = anchors.find(r.id - 1);
            if (anchor == anchors.end() || anchor->second != r.previousHash) {
                return bad(r.id, "record " + id +
                                     " is the first, but no anchor record names the records "
                                     "before it as removed by the retention");
            }
        } else if (check.records > 0 && r.id != previousId + 1) {
            // After record 7, finding 9 reports record 8 as missing, and finding 12 reports 8 to
            // 11.
            return bad(
                previousId + 1,
                "record " + std::to_string(previousId + 1) +
                    (r.id == previousId + 2 ? " is missing"
                                            : " to " + std::to_string(r.id - 1) + " are missing"));
        } else if (check.records > 0 && r.previousHash != previousHash) {
            return bad(r.id, "record " + id + " does not follow record " +
                                 std::to_string(previousId) + " (one of them was changed or " +
                                 "moved)");
        } else if (check.records == 0 && r.previousHash != kGenesis) {
            return bad(r.id, "record 1 does not start the chain");
        }
        // The link to the record before was checked above, so this uses the record's own
        // previousHash and fails only when its own fields or hash do not agree.
        if (RecordHash(r, r.previousHash) != r.hash) {
            return bad(r.id, "record " + id + " was changed: its hash does not match its fields");
        }
        // Counted only after all checks; while it is 0, the branches above treat the record as the
        // first.
        ++check.records;
        previousId = r.id;
        previousHash = r.hash;
    }
    if (step != SQLITE_DONE) return bad(previousId + 1, "cannot read the records: " + Error());
    // The newest records removed: the file's sequence still knows their ids.
    Statement seq(db_, "SELECT seq FROM sqlite_sequence WHERE name = 'records'");
    // If the walk ended at record 95 and the sequence says 98, records 96 to 98 are reported.
    // Chain alone cannot show this, since nothing after them refers to them.
    if (seq.Ok() && seq.Step() == SQLITE_ROW && seq.Int(0) > previousId) {
        const int64_t newest = seq.Int(0);
        return bad(previousId + 1,
                   "record " + std::to_string(previousId + 1) +
                       (newest == previousId + 1 ? "" : " to " + std::to_string(newest)) +
                       (newest == previousId + 1 ? " is missing" : " are missing") +
                       " (the newest records were removed)");
    }
    // A new file without records gets here too, with lastId 0.
    check.holds = true;
    check.lastId = previousId;
    return check;
}

// Gives nullopt for an unknown name and for a failed read alike; a stored empty value comes back
// as "".
std::optional<std::string> AuditStore::Setting(const std::string& name) {
    Statement query(db_, "SELECT value FROM settings WHERE name = ?1");
    if (!query.Ok()) return std::nullopt;
    query.Bind(1, name);
    if (query.Step() == SQLITE_ROW) return query.Text(0);
    return std::nullopt;
}

bool AuditStore::SetSetting(const std::string& name, const std::string& value, std::string& error) {
    // One statement both adds and replaces, so it needs no transaction around it; excluded.value
    // is the value that was to be inserted.
    Statement set(db_,
                  "INSERT INTO settings (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO "
                  "UPDATE SET value = excluded.value");
    if (!set.Ok()) {
        error = Error();
        return false;
    }
    set.Bind(1, name);
    set.Bind(2, value);
    if (set.Step() != SQLITE_DONE) {
        error = Error();
        return false;
    }
    return true;
}

}  // namespace dalvexd
