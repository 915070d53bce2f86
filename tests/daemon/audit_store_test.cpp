// The audit trail's pieces on their own: SHA-256, weight texts as numbers, and the chain of
// records in a real SQLite file, tampered with as someone with the file would.
#include "audit_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <string>

#include "audit_trail.h"
#include "daemon/daemon_process.h"
#include "sha256.h"
#include "weighing.h"
#include "weighing_feed.h"

namespace dalvexd::testing {
namespace {

// These tests check the hash, the number parser and the record chain first, then the two classes
// that write through an AuditTrail. The chain tests share a fixture that leaves five records in a
// temporary database; each test reopens that file, and damage is done through a separate SQLite
// connection. The last two tests drive a trail, stop it, and only then open the file with a store
// of their own to see what was written.
TEST(Sha256, GivesTheStandardsDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // A failure is labelled with the input's length, because one input is a million characters
    // long.
    for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size();
}

TEST(WeightNumber, BuildsTheNumberFromTheDigits) {
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"00001,25", 1.25},   {"000.50", 0.5},     {"  12.345", 12.345},
        {"-0001,20", -1.2},   {"- 0,500", -0.5},   {"001250", 1250},
        {"-000,00", 0.0},     {"", std::nullopt},  {"1,2,3", std::nullopt},
        {"OL", std::nullopt}, {"-", std::nullopt}, {"1.2kg", std::nullopt},
    };
    // The comparison is exact, so 12.345 and -1.2, which have no exact binary form, must come out
    // as the same double the compiler makes of the literal.
    for (const auto& c : cases) EXPECT_EQ(WeightNumber(c.text), c.number) << c.text;
    // Negative zero compares equal to 0.0, so the table above cannot notice a stray sign; signbit
    // can.
    EXPECT_FALSE(std::signbit(*WeightNumber("-000,00")));
}

// Fills in an accepted weighing but no id: Append assigns that and writes it back into the record
// it is given.
AuditRecord Weighing(int slot, const std::string& net, int64_t timeMs) {
    AuditRecord r;
    r.timeMs = timeMs;
    r.kind = "weighing";
    r.node = "till-1";
    r.slot = slot;
    r.model = 0;
    r.command = "weigh";
    r.outcome = "accepted";
    r.status = 2;
    r.net = net;
    r.gross = net;
    r.unit = "kg";
    r.decimals = 2;
    r.frame = "02 31 0d";
    return r;
}

// Runs one or more statements, separated by semicolons, past the store. A failed ASSERT here
// leaves only this helper, not the test that called it.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

class AuditChain : public ::testing::Test {
  protected:
    void SetUp() override {
        // With no directory, path_ would be "/audit.db", so stop before anything is opened there.
        ASSERT_FALSE(dir_.Path().empty());
        AuditStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, false, error)) << error;
        for (int i = 1; i <= 5; ++i) {
            // Slots alternate 1, 0, 1, 0, 1 and times run from 1000 to 5000. Later tests count on
            // both: record 5 is the newest of slot 1, and a cut-off of 3500 falls between records
            // 3 and 4.
            AuditRecord r = Weighing(i % 2, "0000" + std::to_string(i) + ",25", 1000 * i);
            ASSERT_TRUE(store.Append(r, error)) << error;
            EXPECT_EQ(r.id, i);
        }
    }
    // Verifies through a newly opened store, so the verdict rests on the file alone. EXPECT is
    // used because ASSERT cannot return from a function that has a result.
    ChainCheck Check() {
        AuditStore store;
        std::string error;
        EXPECT_TRUE(store.Open(path_, true, error)) << error;
        return store.Verify();
    }

    // Must stay declared before path_, whose initialiser reads it.
    TempDir dir_{"dalvexd-audit"};
    std::string path_ = dir_.Path() + "/audit.db";
};

TEST_F(AuditChain, HoldsAndNamesTheFirstRecordThatWasTamperedWith) {
    const ChainCheck intact = Check();
    EXPECT_TRUE(intact.holds) << intact.problem;
    EXPECT_EQ(intact.records, 5);
    EXPECT_EQ(intact.lastId, 5);

    const struct {
        const char* what;
        // The swap goes by way of the unused id 99, so that no two rows hold the same id in
        // between.
        const char* sql;
        // For a gap inside the chain or at its end this is the first missing id: removing 2 gives
        // 2, removing 4 and 5 gives 4. When the oldest go, it is the first survivor, 3. Rows 1 to
        // 3 still link up after the newest are removed, so that case needs more than the links
        // between the remaining rows.
        int64_t firstBad;
    } cases[] = {
        {"a weight edited", "UPDATE records SET net = '00009,99' WHERE id = 3", 3},
        {"a record removed", "DELETE FROM records WHERE id = 2", 2},
        {"two records swapped",
         "UPDATE records SET id = 99 WHERE id = 2; UPDATE records SET id = 2 WHERE id = 4;"
         " UPDATE records SET id = 4 WHERE id = 99",
         2},
        {"the newest records removed", "DELETE FROM records WHERE id >= 4", 4},
        {"the oldest records removed", "DELETE FROM records WHERE id <= 2", 3},
    };
    // Each case starts from this copy; otherwise the damage would add up and an earlier case would
    // decide firstBad for the later ones.
    const std::string pristine = dir_.Path() + "/pristine.db";
    ASSERT_EQ(RunCommand("cp '" + path_ + "' '" + pristine + "'").exitCode, 0);
    for (const auto& c : cases) {
        ASSERT_EQ(RunCommand("cp '" + pristine + "' '" + path_ + "'").exitCode, 0);
        Sql(path_, c.sql);
        const ChainCheck check = Check();
        EXPECT_FALSE(check.holds) << c.what;
        EXPECT_EQ(check.firstBad, c.firstBad) << c.what << ": " << check.problem;
        // The text meant for people has to name the same record as the number does.
        EXPECT_NE(check.problem.find("record " + std::to_string(c.firstBad)), std::string::npos)
            << c.what << ": " << check.problem;
    }
}

TEST_F(AuditChain, RetentionLeavesAnAnchorTheChainVerifiesFrom) {
    AuditStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path_, false, error)) << error;
    // Records 1 to 3 are older than the cut-off.
    EXPECT_EQ(store.Retain(3500, "till-1", 10000, error), 3) << error;
    ChainCheck check = store.Verify();
    EXPECT_TRUE(check.holds) << check.problem;
    EXPECT_EQ(check.records, 3);  // 4, 5 and the anchor, 6
    std::vector<AuditRecord> records;
    ASSERT_TRUE(store.Query(0, 10, records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, 4);
    EXPECT_EQ(records[2].kind, "anchor");
    // The anchor holds the id of the last record removed, which is where the remaining chain
    // starts.
    EXPECT_EQ(records[2].anchorId, 3);
    // Appending goes on after the anchor; a second retention supersedes the first anchor.
    AuditRecord next = Weighing(0, "00007,00", 20000);
    ASSERT_TRUE(store.Append(next, error)) << error;
    EXPECT_EQ(next.id, 7);
    // The three removed are 4, 5 and the old anchor 6, which was made at 10000 and so is older
    // than 15000 itself. Record 7, at 20000, stays, and the new anchor becomes 8.
    EXPECT_EQ(store.Retain(15000, "till-1", 30000, error), 3) << error;
    check = store.Verify();
    EXPECT_TRUE(check.holds) << check.problem;
    EXPECT_EQ(check.lastId, 8);
    // Nothing old: nothing removed, no anchor.
    EXPECT_EQ(store.Retain(0, "till-1", 30000, error), 0) << error;
    EXPECT_EQ(store.Verify().lastId, 8);

    // A record removed by hand after an anchor is caught: the anchor names another.
    Sql(path_, "DELETE FROM records WHERE id = 7");
    // The store has been open all along, so Verify must read the rows again to see a change made
    // through another connection.
    check = store.Verify();
    EXPECT_FALSE(check.holds);
    // Only anchor 8 is left. As with the oldest records removed, the first survivor is named, not
    // the missing 7.
    EXPECT_EQ(check.firstBad, 8) << check.problem;
}

TEST_F(AuditChain, KeepsTheLastAcceptedWeighingOfEachSlotAndSettings) {
    AuditStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path_, false, error)) << error;
    // Slot 1 got records 1, 3 and 5.
    const auto last = store.LastAccepted(1, error);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->id, 5);
    EXPECT_FALSE(store.LastAccepted(7, error).has_value());
    EXPECT_FALSE(store.Setting("rule.0").has_value());
    ASSERT_TRUE(store.SetSetting("rule.0", "change", error)) << error;
    // A second write to the same key replaces the first value.
    ASSERT_TRUE(store.SetSetting("rule.0", "return-to-zero", error)) << error;
    EXPECT_EQ(store.Setting("rule.0"), "return-to-zero");
    // Texts that are not UTF-8 are stored (and hashed) as they read back.
    AuditRecord odd = Weighing(0, "0001\xb0", 9000);
    ASSERT_TRUE(store.Append(odd, error)) << error;
    // The byte B0 cannot stand alone in UTF-8. A hash taken over a text other than the one read
    // back would break the chain here.
    EXPECT_TRUE(store.Verify().holds);
}

TEST(WeighingDesk, RecordsACommandInTheChainBeforeItAnswers) {
    const TempDir dir("dalvexd-command");
    const std::string path = dir.Path() + "/audit.db";
    boost::asio::io_context io;
    AuditTrail trail(io, {path, "till-1", 0, 3600});
    std::string error;
    ASSERT_TRUE(trail.Open(error)) << error;
    trail.Start();
    WeighingDesk desk(io, trail, "till-1", {});
    std::vector<AuditRecord> told;
    // Runs inside run_one() on the test's own thread, so told needs no lock.
    const auto recorded = [&](bool ok, const AuditRecord& record, const std::string& why) {
        EXPECT_TRUE(ok) << why;
        told.push_back(record);
    };
    desk.RecordCommand(2, "zero", true, "", recorded);
    desk.RecordCommand(2, "tare", false, "the scale did not answer", recorded);
    // The answers come from the writer's thread through the io_context.
    const auto guard = boost::asio::make_work_guard(io);
    // The guard keeps run_one() waiting while no handler is queued. Without it the call could
    // return 0 before the writer's thread has posted an answer, and the loop would end early.
    while (told.size() < 2 && io.run_one() > 0) {
    }
    trail.Stop();
    ASSERT_EQ(told.size(), 2u);
    AuditStore store;
    ASSERT_TRUE(store.Open(path, true, error)) << error;
    std::vector<AuditRecord> records;
    ASSERT_TRUE(store.Query(0, 10, records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "command");
    EXPECT_EQ(records[0].command, "zero");
    // The flag passed to RecordCommand becomes the outcome, true as "done" and false as "refused",
    // and the reason ends up in detail.
    EXPECT_EQ(records[0].outcome, "done");
    EXPECT_EQ(records[1].command, "tare");
    EXPECT_EQ(records[1].outcome, "refused");
    EXPECT_EQ(records[1].detail, "the scale did not answer");
    EXPECT_EQ(records[1].slot, 2);
    // The record handed to the callback already carried the hash found in the file, so it had its
    // place in the chain before the answer.
    EXPECT_EQ(records[1].hash, told[1].hash);
    EXPECT_TRUE(store.Verify().holds);
}

// The MQTT feed's starting point is kept from the first moment: weighings made before the
// broker is first reached, the daemon restarted meanwhile, are still sent.
TEST(WeighingFeed, KeepsWhereItStartsBeforeTheTrailRuns) {
    const TempDir dir("dalvexd-feed");
    const std::string path = dir.Path() + "/audit.db";
    {
        AuditStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path, false, error)) << error;
        // This weighing is in the file before any feed exists, and gets id 1.
        AuditRecord old = Weighing(0, "00001,00", 1000);
        ASSERT_TRUE(store.Append(old, error)) << error;
    }
    {
        boost::asio::io_context io;
        AuditTrail trail(io, {path, "till-1", 0, 3600});
        std::string error;
        ASSERT_TRUE(trail.Open(error)) << error;
        // Start() is never called on this trail: constructing the feed has to be enough to get its
        // starting point stored.
        const WeighingFeed feed(trail, [](int, const std::string&) { return 0; });
        trail.Stop();  // what was asked is written first
    }
    AuditStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path, true, error)) << error;
    // The starting point is the id of the newest record at that moment, kept as text.
    EXPECT_EQ(store.Setting("mqtt.published"), "1");
}

}  // namespace
}  // namespace dalvexd::testing
