/*
 * Runs address parsing and the TCP link against the loopback address, with a simulated scale or a
 * port that never answers at the other end. Where a scale sends data, the test first waits until
 * the scale has counted the connection, because a client's connect can succeed before the other
 * side has accepted it. What the link did in the background is then observed through its
 * connection state and its counters of buffered and discarded bytes. Waits poll for a condition
 * with generous limits; fixed time bounds appear where the timing itself is under test.
 */
#include "acquisition/socket_link.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "acquisition/channel.h"
#include "api/last_error.h"
#include "common/thread_error.h"
#include "decoders/qmt_continuous.h"
#include "decoders/reading_texts.h"
#include "support/tcp_scale.h"

namespace dalvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TcpScale;
using testing::UnansweredPort;

// The loopback address as a slot stores it.
constexpr const char* kStoredLoopback = "127.000.000.001";

// Truncates to whole milliseconds: 294.9 ms counts as 294, so a lower bound of 295 needs 295 full
// ones.
int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls about once a millisecond and returns as soon as the condition holds, so the 60 s default
// costs time only when a test is failing. The condition is checked before the deadline, hence at
// least once even with a timeout of zero.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Reads until `size` bytes have come or `timeout` has passed.
std::string ReadBytes(SocketLink& link, std::size_t size, std::chrono::milliseconds timeout = 60s) {
    std::string bytes;
    const auto deadline = Clock::now() + timeout;
    // The result may be shorter than `size`, after a timeout or a failed read, so callers compare
    // the whole string. A read that succeeds with no bytes does not end the loop.
    while (bytes.size() < size && Clock::now() < deadline) {
        uint8_t buffer[256];
        uint32_t got = 0;
        // Never asks for more than is still missing, so later bytes stay in the link for the next
        // call. With `size` 2000 and full reads, that is seven requests of 256 and a last one of
        // 208.
        const auto want = static_cast<uint32_t>(std::min(sizeof buffer, size - bytes.size()));
        if (!link.Read(buffer, want, got)) break;
        bytes.append(reinterpret_cast<const char*>(buffer), got);
    }
    return bytes;
}

// Counts "." and ".." too and, for /proc/self/fd, the descriptor that opendir itself holds. These
// extras are the same in each call, so only the difference between two counts means anything. A
// directory that cannot be opened gives 0.
std::size_t Entries(const char* directory) {
    std::size_t count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

TEST(NormaliseAddress, DropsLeadingZerosAndRejectsWhatIsNoAddress) {
    const struct {
        const char* stored;
        const char* expected;  // null: not an address
    } cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"000.000.000.000", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"127.000.000.001", "127.0.0.1"},
        {"010.020.030.04", "10.20.30.4"},  // a last group cut short still reads
        {"192.168.256.001", nullptr},
        {"999.000.000.001", nullptr},
        {"192.168.0a1.001", nullptr},
        {"192.168.1.10", nullptr},  // groups not at their stored positions
        {"192.168.001", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto address = NormaliseAddress(c.stored);
        if (c.expected == nullptr) {
            EXPECT_FALSE(address.has_value()) << c.stored;
        } else {
            // The substitute text turns an unexpected rejection into an ordinary mismatch that
            // prints the stored address.
            EXPECT_EQ(address.value_or("<none>"), c.expected) << c.stored;
        }
    }
}

TEST(SocketLink, AddressOrPortThatCannotBeConnectedToFailsWithAMessage) {
    // All of these are refused before anything is sent.
    const struct {
        const char* stored;
        int32_t port;
    } cases[] = {
        {"192.168.300.001", 9001}, {"192.168.0a1.001", 9001}, {"", 9001},
        {"000.000.000.000", 9001},  // the stored default: no address set
        {kStoredLoopback, 0},      {kStoredLoopback, 70000},
    };
    for (const auto& c : cases) {
        // The error text outlives a link, so without clearing it a case could pass on the message
        // its predecessor left.
        ClearErrorText();
        SocketLink link(c.stored, c.port);
        EXPECT_FALSE(link.Connect()) << c.stored << ":" << c.port;
        // The library-wide text is the fixed one; the calling thread's record has the cause.
        EXPECT_EQ(GetErrorText(), "Ocorreu o erro 10049 durante a conexão.");
        EXPECT_EQ(ThreadErrorCode(), DALVEX_ERROR_CONNECTION_FAILED);
        EXPECT_EQ(ThreadErrorTextWithCause(),
                  "Ocorreu o erro 10049 durante a conexão. (endereço inválido)");
        EXPECT_EQ(link.ConnectionState(), kConnectionFailed);
        EXPECT_EQ(link.LastSocketError(), kWsaAddressNotAvailable);
    }
    // Needs no connection: an address that cannot be normalised is reported as it was stored, a
    // valid one without its leading zeros.
    EXPECT_EQ(SocketLink("192.168.300.001", 1).Address(), "192.168.300.001");
    EXPECT_EQ(SocketLink("192.168.001.010", 1).Address(), "192.168.1.10");
}

TEST(SocketLink, DecoderReadsValuesAndWritesThroughTheSlotRoute) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(link.ConnectionState(), kConnected);
    // The STX below stands in a literal of its own because a hex escape swallows every hex digit
    // that follows it; joined to the "5" it would no longer be the byte 2.
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));
    // STX, 3 decimals, stable kilograms, weight 1,250, tare 0, CR.
    scale.StartStreaming(
        "\x02"
        "50000125000000"
        "0\r",
        20ms);

    // The decoder sees only the channel, so its reads reach the link by way of this wrapper. Net
    // plus tare gives the gross: 1,250 + 0 = 1,250, written with four whole digits and a decimal
    // comma.
    Channel channel(link);
    char gross[kWeightTextSize];
    char tare[kWeightTextSize];
    char net[kWeightTextSize];
    char unit[kUnitTextSize];
    EXPECT_EQ(ReadQMTContinuous(channel, 0, gross, tare, net, unit), kReadStable);
    EXPECT_STREQ(net, "0001,250");
    EXPECT_STREQ(tare, "0000,000");
    EXPECT_STREQ(gross, "0001,250");
    EXPECT_STREQ(unit, "kg");

    // The scale is still streaming here, so this also shows that a write gets through while data
    // keeps arriving.
    uint32_t written = 0;
    EXPECT_TRUE(channel.Write("\x05", 1, &written));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(scale.Receive(1, 60s), "\x05");
}

TEST(SocketLink, RefusedConnectionReportsTheWinsockNumber) {
    TcpScale scale;
    scale.Stop();  // nothing listens on the port any more
    ClearErrorText();
    // Relies on the scale still reporting its port number after Stop.
    SocketLink link(kStoredLoopback, scale.Port());
    EXPECT_FALSE(link.Connect());
    EXPECT_EQ(GetErrorText(), "Ocorreu o erro 10061 durante a conexão.");
    EXPECT_EQ(ThreadErrorTextWithCause(),
              "Ocorreu o erro 10061 durante a conexão. (conexão recusada)");
    EXPECT_EQ(link.ConnectionState(), kConnectionFailed);
    EXPECT_EQ(link.LastSocketError(), kWsaConnectionRefused);

    // Reads and writes try to reconnect, and fail with it.
    uint8_t buffer[16];
    uint32_t count = 0;
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, count));
    EXPECT_FALSE(link.Write(buffer, 1, count));
}

TEST(SocketLink, ReadsResumeByThemselvesWhenTheScaleComesBack) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));
    scale.Send("abc");
    EXPECT_EQ(ReadBytes(link, 3), "abc");

    scale.Stop();
    // No read is made while waiting, so the link has to notice the hang-up by itself.
    ASSERT_TRUE(WaitUntil([&] { return link.ConnectionState() != kConnected; }));
    uint8_t buffer[16];
    uint32_t got = 0;
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, got));  // the reconnection is refused

    scale.Start();
    EXPECT_TRUE(link.Read(buffer, sizeof buffer, got));  // reconnects, nothing waits yet
    EXPECT_EQ(got, 0u);
    // The count runs on across Stop and Start: the first connection plus the reconnection make 2.
    // Sending before that could miss the new connection.
    ASSERT_TRUE(scale.WaitForConnections(2, 60s));
    scale.Send("def");
    EXPECT_EQ(ReadBytes(link, 3), "def");
}

TEST(SocketLink, HandsOutWhatWaitsAtOnceAndPausesWhenNothingWaits) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));
    scale.Send(std::string(30, 'w'));
    // All 30 bytes must be in the buffer before the clock starts, or the time measured would
    // include their arrival.
    ASSERT_TRUE(WaitUntil([&] { return link.BufferedBytes() == 30; }));

    uint8_t buffer[100];
    uint32_t got = 0;
    auto start = Clock::now();
    EXPECT_TRUE(link.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 30u);
    // An empty read takes at least 295 ms, as checked below, so anything under 280 ms cannot have
    // included the pause.
    EXPECT_LT(MillisecondsSince(start), 280);  // no pause

    // The scale stays connected and silent.
    start = Clock::now();
    EXPECT_TRUE(link.Read(buffer, sizeof buffer, got));
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(elapsed, 295);
    // Wide on purpose, so that a busy machine does not fail the test.
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(link.ConnectionState(), kConnected);

    // Bytes that arrive during the pause end it: the same read hands them out.
    std::thread answer([&scale] {
        std::this_thread::sleep_for(50ms);  // the scale's answer time, not a synchronisation
        scale.Send("late");
    });
    // Only EXPECT may stand between starting the thread and joining it. A failing ASSERT would
    // return from the test and destroy a joinable thread, which terminates the whole program.
    EXPECT_TRUE(link.Read(buffer, sizeof buffer, got));
    answer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "late");
}

TEST(SocketLink, DiscardsArrivalsWhileTheLimitIsHeldUntilAllHasBeenRead) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));

    scale.Send(std::string(1990, 'a'));
    // Each send waits for the one before it to be counted. Otherwise the pieces could arrive
    // merged, and which bytes are kept would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return link.BufferedBytes() == 1990; }));
    scale.Send(std::string(50, 'b'));  // below the limit on arrival: kept whole
    ASSERT_TRUE(WaitUntil([&] { return link.BufferedBytes() == 2040; }));
    scale.Send(std::string(10, 'c'));
    // The buffer holds 2040 when these arrive, which is over the limit, so all 10 are dropped and
    // the buffered count stays put.
    ASSERT_TRUE(WaitUntil([&] { return link.DiscardedBytes() == 10; }));
    EXPECT_EQ(link.BufferedBytes(), 2040u);

    // Partly read, the buffer still counts as full.
    std::string read = ReadBytes(link, 2000);
    // The count includes bytes already handed out: 2000 of 2040 have been read, yet it still says
    // 2040 until the last 40 go.
    EXPECT_EQ(link.BufferedBytes(), 2040u);
    scale.Send(std::string(5, 'd'));
    // The discard count accumulates: 10 from before plus these 5.
    ASSERT_TRUE(WaitUntil([&] { return link.DiscardedBytes() == 15; }));

    read += ReadBytes(link, 40);
    EXPECT_EQ(read, std::string(1990, 'a') + std::string(50, 'b'));
    // Reading the last byte resets the count to 0, and only then are arrivals accepted again, as
    // the next send shows.
    EXPECT_EQ(link.BufferedBytes(), 0u);

    scale.Send("new");
    EXPECT_EQ(ReadBytes(link, 3), "new");
}

TEST(SocketLink, MemoryStaysBoundedWhenTheScaleSendsFasterThanItIsRead) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));
    // Offers 500 bytes about every millisecond, while the loop takes at most 50 per round and
    // sleeps 20 ms between rounds, so the buffer must reach its limit.
    scale.StartStreaming(std::string(500, 'x'), 1ms);

    std::size_t largest = 0;
    for (int i = 0; i < 20; ++i) {
        uint8_t buffer[50];
        uint32_t got = 0;
        ASSERT_TRUE(link.Read(buffer, sizeof buffer, got));
        largest = std::max(largest, link.BufferedBytes());
        std::this_thread::sleep_for(20ms);
    }
    scale.StopStreaming();
    EXPECT_GE(largest, kReceiveLimit);
    // The limit is tested before an arrival is added. The worst case is therefore a buffer one
    // byte short of it that takes in one more full chunk.
    EXPECT_LE(largest, kReceiveLimit - 1 + kReceiveChunk);
    EXPECT_GT(link.DiscardedBytes(), 0u);
}

TEST(SocketLink, ReconnectionEmptiesTheBuffer) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));
    scale.Send("0123456789");
    ASSERT_TRUE(WaitUntil([&] { return link.BufferedBytes() == 10; }));
    EXPECT_EQ(ReadBytes(link, 4), "0123");

    // What the reachability check does when the scale does not answer.
    link.DropConnection();
    // Dropping is not closing: the link stays usable, and the read below reconnects without a call
    // to Connect.
    EXPECT_EQ(link.ConnectionState(), kNotConnected);

    uint8_t buffer[100];
    uint32_t got = 0;
    EXPECT_TRUE(link.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);  // "456789" went with the old connection
    EXPECT_EQ(link.ConnectionState(), kConnected);
    EXPECT_EQ(link.BufferedBytes(), 0u);
    EXPECT_TRUE(scale.WaitForConnections(2, 60s));
}

TEST(SocketLink, AttemptWithoutAnswerTimesOutAtItsLimitWhilePumping) {
    UnansweredPort port;
    // The test needs a connection request that gets no reply at all; where the system replies
    // anyway, there is no timeout to measure.
    if (!port.Ready()) GTEST_SKIP() << "the system answers connection requests on a full queue";
    // Atomic, so the count holds whichever thread the link runs the callback on.
    std::atomic<int> pumped{0};
    SocketLink link(kStoredLoopback, port.Port(), {200ms, [&] { ++pumped; }});
    ClearErrorText();
    const auto start = Clock::now();
    EXPECT_FALSE(link.Connect());
    const int64_t elapsed = MillisecondsSince(start);
    // Slightly under the 200 ms limit, to leave room for timer rounding.
    EXPECT_GE(elapsed, 195);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(GetErrorText(), "Ocorreu o erro 10060 durante a conexão.");
    EXPECT_EQ(ThreadErrorTextWithCause(),
              "Ocorreu o erro 10060 durante a conexão. (tempo esgotado sem resposta)");
    EXPECT_EQ(link.LastSocketError(), kWsaTimedOut);
    // More than 10 calls within a wait of about 200 ms means the callback ran repeatedly, on
    // average less than 20 ms apart, and not just once at the start or end.
    EXPECT_GT(pumped.load(), 10);
}

TEST(SocketLink, StopEndsAConnectionWaitAtOnceAndNothingReconnects) {
    UnansweredPort port;
    if (!port.Ready()) GTEST_SKIP() << "the system answers connection requests on a full queue";
    SocketLink link(kStoredLoopback, port.Port());  // the full 21 s limit
    ClearErrorText();
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        // Called from a second thread while Connect is blocked in the first. The link is captured
        // by reference, so the join has to come before it goes out of scope.
        link.RequestStop();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(link.Connect());
    EXPECT_LT(MillisecondsSince(start), 1000);
    stopper.join();
    // A stopped attempt is not reported as an error, unlike a timeout: the text cleared above
    // stays empty.
    EXPECT_EQ(GetErrorText(), "");

    uint8_t buffer[8] = {};
    uint32_t count = 0;
    // The stop is lasting. Connect, Read and Write now fail instead of starting another attempt.
    EXPECT_FALSE(link.Connect());
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, count));
    EXPECT_FALSE(link.Write(buffer, sizeof buffer, count));
}

TEST(SocketLink, StopEndsTheEmptyReadPause) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    std::thread stopper([&] {
        // Falls well inside the pause, which lasts at least 295 ms when nothing arrives.
        // Undisturbed, the read would return true with no bytes.
        std::this_thread::sleep_for(50ms);
        link.RequestStop();
    });
    uint8_t buffer[8];
    uint32_t got = 0;
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, got));  // false: the stop ended the pause
    stopper.join();
}

TEST(SocketLink, CloseHangsUpAtOnceAndEndsTheLink) {
    TcpScale scale;
    SocketLink link(kStoredLoopback, scale.Port());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(scale.WaitForConnections(1, 60s));

    link.Close();
    EXPECT_EQ(link.ConnectionState(), kNotConnected);
    // The state above is the link's own view; this checks that the scale saw the hang-up too.
    EXPECT_TRUE(WaitUntil([&] { return !scale.Connected(); }));
    uint8_t buffer[8] = {};
    uint32_t count = 0;
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, count));
    EXPECT_FALSE(link.Write(buffer, sizeof buffer, count));
    link.Close();  // again: nothing happens
    // Gives a reconnection, should one wrongly be started by the calls above, time to reach the
    // scale and raise its count above 1.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(scale.Connections(), 1);
}

TEST(SocketLink, GivesBackItsThreadAndDescriptors) {
    TcpScale scale;
    // Taken after the scale has been created, so that its own descriptors and threads belong to
    // the baseline.
    const std::size_t descriptors = Entries("/proc/self/fd");
    const std::size_t threads = Entries("/proc/self/task");
    {
        // The inner scope ends the link through its destructor alone, with no call to Close.
        SocketLink link(kStoredLoopback, scale.Port());
        ASSERT_TRUE(link.Connect());
        ASSERT_TRUE(scale.WaitForConnections(1, 60s));
        scale.Send("x");
        EXPECT_EQ(ReadBytes(link, 1), "x");
        // Shows that the link does run a thread of its own; without this the equal counts at the
        // end would prove nothing.
        EXPECT_GT(Entries("/proc/self/task"), threads);
    }
    // The scale's end of the connection goes when it sees the hang-up.
    ASSERT_TRUE(WaitUntil([&] { return !scale.Connected(); }));
    EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
    EXPECT_EQ(Entries("/proc/self/task"), threads);
}

}  // namespace
}  // namespace dalvex
