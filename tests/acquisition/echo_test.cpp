/*
 * Exercises the echo functions at three levels: PingHost on the machine's own loopback and on
 * names that cannot resolve, Ping with a lambda in place of the single echo so that calls and
 * majorities are counted without a network, and the functions that judge what a result code means
 * for a connection. The PingHost tests also compare the process's descriptor count before and
 * after, so a leaked socket fails them.
 */
#include "acquisition/echo.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace dalvex {
namespace {

// Whether this process may open an ICMP socket of either kind.
bool IcmpSocketPermitted() {
    for (const int kind : {SOCK_DGRAM, SOCK_RAW}) {
        // Either kind is enough. The probe is closed at once, since the caller has already taken
        // its descriptor count.
        const int fd = socket(AF_INET, kind | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            close(fd);
            return true;
        }
    }
    return false;
}

// Counts the entries of /proc/self/fd. The listing's own descriptor and the dot entries are
// included each time, so only the difference between two calls means anything.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

TEST(PingHost, LoopbackAnswersWhereAnIcmpSocketMayBeOpened) {
    const std::size_t descriptors = OpenDescriptors();
    if (IcmpSocketPermitted()) {
        EXPECT_EQ(PingHost("127.0.0.1"), kEchoReplied);
        EXPECT_EQ(PingHost("localhost"), kEchoReplied);
    } else {
        // Neither a datagram ICMP socket (the group is outside ping_group_range) nor a raw
        // one (no root, no CAP_NET_RAW): the echo test cannot be made here.
        EXPECT_EQ(PingHost("127.0.0.1"), kEchoHandleFailed);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(PingHost, TextsThatDoNotResolveGiveThree) {
    // None of these is looked up: no name server is asked.
    const char* const hosts[] = {
        "nonexistent.invalid", "scale.INVALID.", "invalid", "192.168.300.1",
        "192.168.001.010",     "1.2.3",          "",        nullptr};
    const std::size_t descriptors = OpenDescriptors();
    for (const char* host : hosts) {
        EXPECT_EQ(PingHost(host), kEchoUnresolved) << (host ? host : "(null)");
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(Ping, ClampsAttemptsAndNeedsAMajorityOfReplies) {
    const struct {
        int attempts;
        std::vector<int> results;  // repeated as needed
        int expectedCalls;
        int expected;
    } cases[] = {
        {0, {1}, 1, kEchoReplied},
        {-5, {7}, 1, kEchoNoReply},
        {150, {1}, 100, kEchoReplied},
        {4, {1, 7, 1, 7}, 4, kEchoNoReply},  // a tie is no majority
        {3, {7, 1, 1}, 3, kEchoReplied},
        {2, {1, 5}, 2, kEchoNoReply},  // any other code counts as a failure
    };
    for (const auto& c : cases) {
        int calls = 0;
        // Each call takes the next entry of results and wraps round, so {1} answers all 100 calls
        // of the 150-attempt case and {3, {7, 1, 1}} gets two replies out of three.
        const int result = Ping("127.0.0.9", c.attempts, [&](const char* host) {
            EXPECT_STREQ(host, "127.0.0.9");
            return c.results[static_cast<std::size_t>(calls++) % c.results.size()];
        });
        EXPECT_EQ(calls, c.expectedCalls) << c.attempts;
        EXPECT_EQ(result, c.expected) << c.attempts;
    }
}

TEST(Ping, StopsEarlyWhenShuttingDown) {
    std::atomic<bool> stop{false};
    int calls = 0;
    Ping(
        "127.0.0.9", 10,
        [&](const char*) {
            // The flag goes up during the second echo, so the third of the ten attempts must not
            // start.
            if (++calls == 2) stop = true;
            return kEchoNoReply;
        },
        &stop);
    EXPECT_EQ(calls, 2);
}

TEST(EchoUnavailable, OnlyCodesThatMeanNoEchoTestIsPossible) {
    // The codes not listed, 0, 1, 3, 7 and 10, must give false.
    for (int code = 0; code <= 10; ++code) {
        const bool expected =
            code == 2 || code == 4 || code == 5 || code == 6 || code == 8 || code == 9;
        EXPECT_EQ(EchoUnavailable(code), expected) << code;
    }
}

TEST(EchoCheck, DropsTheConnectionOnlyForAScaleThatIsReallyGone) {
    const struct {
        int code;
        bool drops;
    } cases[] = {
        {kEchoReplied, false},        {kEchoNoReply, true},          {kEchoUnresolved, true},
        {kEchoLibraryMissing, false}, {kEchoFunctionMissing, false}, {kEchoHandleFailed, false},
        {kEchoBufferFailed, false},   {kEchoSocketsFailed, false},   {kEchoSocketsVersion, false},
    };
    for (const auto& c : cases) {
        int calls = 0;
        const auto echo = [&](const char*) {
            ++calls;
            return c.code;
        };
        EXPECT_EQ(EchoCheckDropsConnection("127.0.0.1", nullptr, echo), c.drops) << c.code;
        // A single echo decides here; no majority is taken.
        EXPECT_EQ(calls, 1) << c.code;
    }
    const std::atomic<bool> stopped{true};
    // With the flag already up, even a failing code such as 7 must not cost the connection.
    EXPECT_FALSE(EchoCheckDropsConnection("127.0.0.1", &stopped, [](const char*) { return 7; }));
}

}  // namespace

}  // namespace dalvex
