// Sale weighings and their audit trail end to end: the daemon on a data directory of its own,
// reading a simulated scale whose weight the test sets (line commands through a FIFO), real
// HTTP clients, the real SQLite file and the sqlite3 program on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "daemon/daemon_process.h"

namespace dalvexd::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// With exceptions switched off, text that is not JSON gives a discarded value instead of a throw.
// That value answers false to is_object() and contains(), which lets callers sort out a failed
// request before they index the body.
json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

// The condition is tried before the clock is looked at, so it runs at least once. The deadline is
// checked between attempts, so a slow condition, such as an HTTP request, can overrun the limit.
// The steady clock keeps a change of the wall time from stretching or cutting the wait.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A simulated scale on `link` that takes line commands ("w 2.5", "motion on") from the test.
class Scale {
  public:
    // The order matters: the FIFO must exist before it is opened, and fd_ must hold it open before
    // the child starts, because the shell's "<" would otherwise block until a writer came.
    // O_CLOEXEC keeps the descriptor out of the child. The "exec" replaces the shell with the
    // simulator, so the process held in process_ is the simulator itself.
    Scale(const std::string& dir, const std::string& link, const std::string& options)
        : fifo_(dir + "/" + link + ".commands") {
        mkfifo(fifo_.c_str(), 0600);
        // Read and write: the open does not wait for the simulator, and the FIFO never ends.
        fd_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            std::string("exec '") + DALVEX_SCALE_SIM_PATH + "' --link '" + dir + "/" + link + "' " +
                options + " <'" + fifo_ + "' >/dev/null"});
        path_ = dir + "/" + link;
    }
    ~Scale() {
        // The child is let go before the descriptor; with fd_ closed first, a simulator still
        // running could read end of file on its command input.
        process_.reset();
        if (fd_ >= 0) close(fd_);
    }
    // access() follows symbolic links, so a link whose target does not exist yet does not count as
    // ready.
    bool Ready() const {
        return Eventually([&] { return access(path_.c_str(), F_OK) == 0; });
    }
    // Returns as soon as the line is in the FIFO, not when the scale has acted on it or the daemon
    // has read the result. A test therefore waits with StableAt or StatusIs before relying on the
    // new state. The ASSERT ends just this function when it fails; the calling test carries on.
    void Command(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

  private:
    std::string fifo_;
    std::string path_;
    int fd_ = -1;
    std::unique_ptr<ChildProcess> process_;
};

// A thin HTTP view of one running daemon. It keeps a reference, so it must not outlive the
// DaemonProcess; after a restart a new Node is made.
struct Node {
    DaemonProcess& daemon;

    std::string Url(int slot, const std::string& what) const {
        return daemon.Url("/v1/scales/" + std::to_string(slot) + what);
    }
    json Reading(int slot) const { return Parse(Curl("GET", Url(slot, "/reading")).body); }
    // Waits for a stable reading of `slot` whose net is `net`.
    bool StableAt(int slot, double net) const {
        return Eventually([&] {
            // is_object() comes first because indexing a const value that is not an object by key
            // throws. The net is compared as well as the status, since "stable" alone could still
            // describe the previous weight. Exact comparison of doubles works here because the
            // weights used, such as 1.25 or 2.75, have exact binary forms.
            const json r = Reading(slot);
            return r.is_object() && r["status"]["name"] == "stable" && r["values"]["net"] == net;
        });
    }
    bool StatusIs(int slot, const std::string& status) const {
        return Eventually([&] { return Reading(slot)["status"]["name"] == status; });
    }
    // Blocks until the daemon answers, which for a scale in motion can take as long as the timeout
    // in the query. The query is appended as it is, so it brings its own "?".
    HttpResult Weigh(int slot, const std::string& query = "") const {
        return Curl("POST", Url(slot, "/weighings" + query));
    }
    // Slots count from 0 and ports from 1: slot 0 on port 1 reads the link COM1, slot 1 on port 2
    // reads COM2. Returns the HTTP status for the test to check.
    int Configure(int slot, int port) const {
        return static_cast<int>(Curl("PUT", Url(slot, ""),
                                     R"({"model": 0, "link": "serial", "port": )" +
                                         std::to_string(port) + R"(, "baud": 9600})")
                                    .status);
    }
    json Status() const { return Parse(Curl("GET", daemon.Url("/v1/status")).body); }
    // "since" is exclusive and ids start at 1, so since=0 begins with the first record. The tests
    // that count records rely on the trail staying within the limit of 1000.
    json Records() const {
        return Parse(Curl("GET", daemon.Url("/v1/weighings?since=0&limit=1000")).body)["records"];
    }
};

// Checks the trail from outside, with a separate run of the daemon program on the same directory.
// Exit code 0 means the trail holds, 1 that a record was changed. Standard error is merged in so
// that the tests can search the message wherever it is printed.
CommandResult VerifyAudit(const std::string& dir) {
    return RunCommand(std::string("'") + DALVEXD_PATH + "' --data-dir '" + dir +
                      "' --verify-audit 2>&1");
}

class Weighings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(scale_.Ready());
    }
    // Port 0 lets the system pick a free port, so runs do not collide; the URLs must come from
    // daemon.Url().
    std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"--data-dir", dir_.Path(), "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Must stay declared before scale_: the scale's initialiser uses the path, and destruction in
    // reverse order ends the simulator before its directory goes.
    TempDir dir_{"dalvexd-weighings"};
    Scale scale_{dir_.Path(), "COM1", "--model 0 --weight 1.25 --tare 0"};
};

// The first daemon lives in a block of its own so that it is gone before the second one opens the
// same directory. Nothing in between may add or drop a weighing, because the export at the end
// counts them all.
TEST_F(Weighings, AreAcceptedOnlyForANewStableWeightWithinRangeAndAboveZero) {
    {
        DaemonProcess daemon(Args());
        ASSERT_TRUE(daemon.Started()) << daemon.Output();
        const Node node{daemon};
        ASSERT_EQ(node.Configure(0, 1), 200);
        ASSERT_TRUE(node.StableAt(0, 1.25));
        EXPECT_EQ(node.Reading(0)["weighing"]["possible"], true);

        HttpResult answer = node.Weigh(0);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const json first = Parse(answer.body);
        EXPECT_EQ(first["outcome"], "accepted");
        EXPECT_EQ(first["slot"], 0);
        EXPECT_EQ(first["model"], 0);
        EXPECT_EQ(first["texts"]["net"], "00001,25");
        EXPECT_EQ(first["values"]["net"], 1.25);
        EXPECT_EQ(first["unit"], "kg");
        EXPECT_EQ(first["decimals"], 2);
        EXPECT_EQ(first["status"]["name"], "stable");
        EXPECT_TRUE(first["node"].is_string() && first["time"].is_string());
        EXPECT_EQ(first["hash"].get<std::string>().size(), 64u);
        EXPECT_FALSE(first["frame"].get<std::string>().empty());

        // The same item again: refused, and the live reading says so beforehand.
        const json live = node.Reading(0)["weighing"];
        EXPECT_EQ(live["possible"], false);
        EXPECT_EQ(live["reason"], "same_weight");
        answer = node.Weigh(0);
        EXPECT_EQ(answer.status, 409) << answer.body;
        EXPECT_EQ(Parse(answer.body)["reason"], "same_weight");
        // A refusal is recorded too and gets an id of its own, later than that of the accepted
        // weighing.
        EXPECT_GT(Parse(answer.body)["id"], first["id"]);

        // Back to zero releases it; zero itself is not sold.
        scale_.Command("w 0");
        ASSERT_TRUE(node.StableAt(0, 0.0));
        answer = node.Weigh(0);
        EXPECT_EQ(answer.status, 422) << answer.body;
        EXPECT_EQ(Parse(answer.body)["reason"], "net_not_positive");
        scale_.Command("w 2.5");
        ASSERT_TRUE(node.StableAt(0, 2.5));
        answer = node.Weigh(0);
        EXPECT_EQ(answer.status, 200) << answer.body;

        // The rule "change": another weight releases it without going back to zero.
        answer = Curl("PUT", node.Url(0, "/weighing-rule"), R"({"rule": "change"})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(Parse(Curl("GET", daemon.Url("/v1/scales")).body)[0]["weighingRule"], "change");
        // 2.5 is still on the scale and was sold under the earlier rule; switching the rule does
        // not release it by itself.
        EXPECT_EQ(node.Weigh(0).status, 409);
        scale_.Command("w 2.75");
        ASSERT_TRUE(node.StableAt(0, 2.75));
        answer = node.Weigh(0);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(Parse(answer.body)["values"]["net"], 2.75);

        // No stable reading in time: 504 with the last reading.
        scale_.Command("motion on");
        ASSERT_TRUE(node.StatusIs(0, "motion"));
        // The short timeout keeps the test quick, as the scale will not settle until "motion off"
        // is sent.
        answer = node.Weigh(0, "?timeout=0.3");
        EXPECT_EQ(answer.status, 504) << answer.body;
        EXPECT_EQ(Parse(answer.body)["reason"], "not_stable");
        EXPECT_EQ(Parse(answer.body)["reading"]["status"]["name"], "motion");
        scale_.Command("motion off");
        scale_.Command("over on");
        ASSERT_TRUE(node.StatusIs(0, "out_of_range"));
        answer = node.Weigh(0);
        EXPECT_EQ(answer.status, 422) << answer.body;
        EXPECT_EQ(Parse(answer.body)["reason"], "out_of_range");
        // A slot that reads nothing.
        answer = node.Weigh(5);
        EXPECT_EQ(answer.status, 409) << answer.body;
        EXPECT_EQ(Parse(answer.body)["reason"], "not_reading");

        // Bad requests are answered at once and are no weighings.
        const size_t recorded = node.Records().size();
        EXPECT_EQ(node.Weigh(0, "?timeout=0").status, 400);
        EXPECT_EQ(Curl("POST", node.Url(0, "/weighings"), R"({"timeout": "x"})").status, 400);
        EXPECT_EQ(Curl("PUT", node.Url(0, "/weighing-rule"), R"({"rule": "never"})").status, 400);
        EXPECT_EQ(Curl("GET", node.Url(0, "/weighings")).status, 405);
        EXPECT_EQ(Curl("GET", daemon.Url("/v1/weighings?limit=0")).status, 400);
        EXPECT_EQ(node.Records().size(), recorded);
        EXPECT_EQ(daemon.Stop(), 0);
    }

    // After a restart: the rule is kept, and so is the last weighing (the scale did not go
    // back to zero as far as the daemon knows).
    DaemonProcess daemon(Args());
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const Node node{daemon};
    EXPECT_EQ(Parse(Curl("GET", daemon.Url("/v1/scales")).body)[0]["weighingRule"], "change");
    // The simulator still carries 2.75, the weight accepted last before the restart. Had the
    // daemon forgotten that weighing, the request below would be accepted instead of answered with
    // 409.
    scale_.Command("over off");
    ASSERT_TRUE(node.StableAt(0, 2.75));
    const HttpResult again = node.Weigh(0);
    EXPECT_EQ(again.status, 409) << again.body;

    // The export: every request above, oldest first, as JSON and as CSV.
    const json records = node.Records();
    // Accepted: 1.25, 2.5 and 2.75. Refused: 1.25 again, zero, 2.5 again, motion, out of range,
    // slot 5, and 2.75 after the restart. That makes 3 + 7 = 10; setting the rule and the bad
    // requests add none.
    ASSERT_EQ(records.size(), 10u) << records.dump();
    std::map<std::string, int> outcomes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Ids run from 1 without gaps, and each record carries the hash of the one before it. The
        // first has no predecessor and carries 64 zero characters in its place.
        EXPECT_EQ(records[i]["id"], i + 1);
        EXPECT_EQ(records[i]["previousHash"],
                  i == 0 ? std::string(64, '0') : records[i - 1]["hash"].get<std::string>());
        ++outcomes[records[i]["outcome"].get<std::string>()];
    }
    EXPECT_EQ(outcomes["accepted"], 3);
    EXPECT_EQ(outcomes["refused"], 7);
    const HttpResult csv =
        Curl("GET", daemon.Url("/v1/weighings?since=8"), "", "-H 'Accept: text/csv'");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body.rfind("id,time,kind,", 0), 0u) << csv.body;
    // Searching with the preceding line break ties the number to the id column at the start of a
    // row; a bare "9," could match inside another field. With since=8, rows 9 and 10 are expected
    // and row 8 is not.
    EXPECT_NE(csv.body.find("\r\n9,"), std::string::npos) << csv.body;
    EXPECT_NE(csv.body.find("\r\n10,"), std::string::npos) << csv.body;
    EXPECT_EQ(csv.body.find("\r\n8,"), std::string::npos) << csv.body;
    EXPECT_EQ(node.Status()["audit"]["state"], "holds");
    EXPECT_EQ(daemon.Stop(), 0);
    const CommandResult verified = VerifyAudit(dir_.Path());
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("10 records"), std::string::npos) << verified.output;
}

TEST_F(Weighings, OfOneSlotRunOneAtATimeAndOfOthersAlongside) {
    Scale other(dir_.Path(), "COM2", "--model 0 --weight 0.5 --tare 0");
    ASSERT_TRUE(other.Ready());
    DaemonProcess daemon(Args());
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const Node node{daemon};
    ASSERT_EQ(node.Configure(0, 1), 200);
    ASSERT_EQ(node.Configure(1, 2), 200);
    ASSERT_TRUE(node.StableAt(0, 1.25));
    ASSERT_TRUE(node.StableAt(1, 0.5));

    // Slot 0 in motion holds its weighing; slot 1 is weighed meanwhile.
    scale_.Command("motion on");
    ASSERT_TRUE(node.StatusIs(0, "motion"));
    // A plain variable is enough, as it is read after join(). The flag below is read while the
    // thread may still be running, so it is atomic.
    HttpResult waiting;
    std::atomic<bool> answered{false};
    std::thread held([&] {
        waiting = node.Weigh(0, "?timeout=20");
        answered = true;
    });
    const HttpResult beside = node.Weigh(1);
    // Until held.join() the checks are EXPECT, not ASSERT: an early return would destroy a
    // joinable thread and terminate the whole test program.
    EXPECT_EQ(beside.status, 200) << beside.body;
    EXPECT_FALSE(answered);
    scale_.Command("motion off");
    held.join();
    EXPECT_EQ(waiting.status, 200) << waiting.body;
    // The held weighing is decided after the one beside it, so its record stands later in the
    // trail.
    EXPECT_GT(Parse(waiting.body)["id"], Parse(beside.body)["id"]);

    // Four at once on slot 1: one accepted, three refused as the same weight, each recorded
    // once, the accepted first.
    std::vector<HttpResult> answers(4);
    std::vector<std::thread> clients;
    // Slot 1 was already sold at 0.5, so the scale goes back to zero to release it. The wait makes
    // sure the daemon has seen the zero before the next weight arrives.
    other.Command("w 0");
    ASSERT_TRUE(node.StableAt(1, 0.0));
    other.Command("w 0.75");
    ASSERT_TRUE(node.StableAt(1, 0.75));
    for (auto& answer : answers) {
        // Each thread writes to its own element, and the vector has its full size beforehand, so
        // the references stay valid without a lock.
        clients.emplace_back([&answer, &node] { answer = node.Weigh(1); });
    }
    for (auto& client : clients) client.join();
    int accepted = 0;
    int64_t acceptedId = 0;
    std::vector<int64_t> ids;
    for (const auto& answer : answers) {
        const json body = Parse(answer.body);
        ASSERT_TRUE(body.contains("id")) << answer.body;
        ids.push_back(body["id"]);
        if (answer.status == 200) {
            ++accepted;
            acceptedId = body["id"];
        } else {
            EXPECT_EQ(answer.status, 409) << answer.body;
        }
    }
    EXPECT_EQ(accepted, 1);
    std::sort(ids.begin(), ids.end());
    // In sorted ids a duplicate would sit next to its twin, so finding no equal neighbours proves
    // that no two answers share a record.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // The request handled first takes the weight; the other three then meet it as already sold and
    // get higher ids.
    EXPECT_EQ(acceptedId, ids.front());
}

// The promise tested is one-way: whatever a client was told must be in the trail. A record whose
// answer got lost in the kill is allowed.
TEST_F(Weighings, AnsweredBeforeAKillAreInTheTrailAfterwards) {
    std::mutex mutex;
    std::map<int64_t, std::string> answered;  // id -> outcome
    {
        DaemonProcess daemon(Args());
        ASSERT_TRUE(daemon.Started()) << daemon.Output();
        const Node node{daemon};
        ASSERT_EQ(node.Configure(0, 1), 200);
        ASSERT_TRUE(node.StableAt(0, 1.25));
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) {
            clients.emplace_back([&] {
                while (!stop) {
                    const HttpResult answer = node.Weigh(0, "?timeout=1");
                    const json body = Parse(answer.body);
                    // Requests cut off by the kill bring no usable body, so they count as
                    // unanswered and are left out.
                    if (!body.is_object() || !body.contains("id")) continue;
                    std::lock_guard lock(mutex);
                    answered[body["id"]] = answer.status == 200 ? "accepted" : "refused";
                }
            });
        }
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex);
            return answered.size() >= 30;
        }));
        // SIGKILL cannot be caught, so the daemon has no chance to write anything on the way out.
        // The clients are stopped after it, not before, so that requests are still coming in when
        // it strikes.
        kill(daemon.Pid(), SIGKILL);
        stop = true;
        for (auto& client : clients) client.join();
        daemon.WaitExit(30);
    }
    // Verified before a new daemon opens the directory, to judge the trail as the kill left it.
    const CommandResult verified = VerifyAudit(dir_.Path());
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    DaemonProcess daemon(Args());
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    std::map<int64_t, std::string> recorded;
    for (const json& r : Node{daemon}.Records()) recorded[r["id"]] = r["outcome"];
    // Indexing a missing id yields an empty string, which equals neither outcome, so a lost record
    // fails here with its id.
    for (const auto& [id, outcome] : answered) EXPECT_EQ(recorded[id], outcome) << id;
    // The weight stays at 1.25 throughout, so of all the requests one can be accepted; the rest
    // repeat the same weight.
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [](const auto& r) { return r.second == "accepted"; }),
              1);
}

TEST_F(Weighings, AChangedRecordIsNamedWhileReadingsGoOn) {
    DaemonProcess daemon(Args({"--audit-check-interval", "1"}));
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const Node node{daemon};
    ASSERT_EQ(node.Configure(0, 1), 200);
    ASSERT_TRUE(node.StableAt(0, 1.25));
    // The first is accepted and the other two refused as the same weight, which still leaves three
    // records.
    for (int i = 0; i < 3; ++i) EXPECT_NE(node.Weigh(0).status, 503);
    // Waits until a check has covered all three, so the edit below hits a record that has already
    // passed once and must be caught by a later check.
    ASSERT_TRUE(Eventually([&] { return node.Status()["audit"]["check"]["records"] == 3; }));

    // A weight made larger on the file, as anyone with the file could.
    const CommandResult edit = RunCommand("sqlite3 '" + dir_.Path() +
                                          "/audit.db' \"UPDATE records SET net = '00009,25' "
                                          "WHERE id = 2\" 2>&1");
    ASSERT_EQ(edit.exitCode, 0) << edit.output;
    // Declared outside the lambda so that the failure message and the checks below see the last
    // state polled.
    json audit;
    EXPECT_TRUE(Eventually([&] {
        audit = node.Status()["audit"];
        return audit["state"] == "broken";
    })) << audit.dump();
    EXPECT_EQ(audit["check"]["firstBad"], 2);
    EXPECT_NE(audit["check"]["problem"].get<std::string>().find("record 2"), std::string::npos);
    EXPECT_EQ(node.Reading(0)["status"]["name"], "stable");
    const CommandResult verified = VerifyAudit(dir_.Path());
    EXPECT_EQ(verified.exitCode, 1) << verified.output;
    EXPECT_NE(verified.output.find("record 2 was changed"), std::string::npos) << verified.output;
}

// Made read-only as a file system would make it, for whoever runs the test (root included).
bool MakeReadOnly(const std::string& path, bool readOnly) {
    if (geteuid() == 0) {
        return RunCommand("chattr " + std::string(readOnly ? "+i" : "-i") + " '" + path +
                          "' 2>/dev/null")
                   .exitCode == 0;
    }
    return chmod(path.c_str(), readOnly ? 0444 : 0644) == 0;
}

TEST_F(Weighings, AReadOnlyTrailRefusesThemAndReadingsGoOn) {
    const std::string file = dir_.Path() + "/audit.db";
    {
        // This first run creates the trail file and stores the slot's configuration, which the
        // second run depends on: it never calls Configure.
        DaemonProcess daemon(Args());
        ASSERT_TRUE(daemon.Started()) << daemon.Output();
        EXPECT_EQ(Node{daemon}.Configure(0, 1), 200);
        EXPECT_EQ(daemon.Stop(), 0);
    }
    if (!MakeReadOnly(file, true)) GTEST_SKIP() << "this file system cannot make a file read-only";
    // Restores the file on whichever way the test ends, a failed ASSERT included. As a local it is
    // destroyed before the fixture removes the directory, where an immutable file could not be
    // deleted; declared ahead of the daemon, it acts after the daemon is gone.
    struct Undo {
        std::string file;
        ~Undo() { MakeReadOnly(file, false); }
    } undo{file};
    DaemonProcess daemon(Args());
    ASSERT_TRUE(daemon.Started()) << daemon.Output();
    const Node node{daemon};
    ASSERT_TRUE(node.StableAt(0, 1.25));
    EXPECT_EQ(node.Reading(0)["weighing"]["reason"], "trail_unavailable");
    const HttpResult answer = node.Weigh(0);
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_EQ(Parse(answer.body)["reason"], "trail_unavailable");
    const std::string why = Parse(answer.body)["error"];
    // Both spellings are accepted because SQLite's own message writes "readonly" as one word.
    EXPECT_TRUE(why.find("read-only") != std::string::npos ||
                why.find("readonly") != std::string::npos)
        << why;
    const json audit = node.Status()["audit"];
    EXPECT_EQ(audit["writable"], false) << audit.dump();
    EXPECT_EQ(Parse(Curl("GET", node.Url(0, "/reading")).body)["status"]["name"], "stable");
}

}  // namespace
}  // namespace dalvexd::testing
