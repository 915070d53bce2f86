// The HID link over a pseudo-terminal standing in for the scale's hidraw device: the test
// writes input reports on the master side, the library opens the slave through an "HIDn"
// symlink in a temporary working directory. A pty joins reports written close together, as
// no hidraw device does, so both ways a report can arrive are shown.
#include "acquisition/hid_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace dalvex {
namespace {

using namespace std::chrono_literals;

// Data reports (report number 3): stable 1000 g, stable 4.5 oz, in motion 500 g.
const std::string kGrams1000("\x03\x04\x02\x00\xE8\x03", 6);
const std::string kOunces45("\x03\x04\x0B\xFF\x2D\x00", 6);
const std::string kMoving500("\x03\x03\x02\x00\xF4\x01", 6);

class HidLinkTest : public ::testing::Test {
  protected:
    // Opens HID<port>; the link stays in the handle table until the test ends.
    std::shared_ptr<Link> Open(int port) {
        std::string cause;
        HANDLE handle = nullptr;
        EXPECT_EQ(AttachHidPort(&handle, port, cause), 0) << cause;
        handles_.push_back(handle);
        return FindLink(handle);
    }
    void TearDown() override {
        for (HANDLE handle : handles_) CloseLink(handle);
    }

    // One Read: the report it handed out ("" for none), or "failed".
    static std::string ReadReport(Link& link) {
        uint8_t report[kHidReportMax];
        uint32_t got = 0;
        if (!link.Read(report, sizeof report, got)) return "failed";
        return std::string(reinterpret_cast<const char*>(report), got);
    }

    testing::TempWorkDir dir_;
    std::vector<HANDLE> handles_;
};

TEST_F(HidLinkTest, HandsOutTheNewestReportWhetherReportsComeAloneOrTogether) {
    testing::PtyScale scale(1, "HID");
    const std::shared_ptr<Link> link = Open(1);
    ASSERT_NE(link, nullptr);

    // The first report after the open, with nothing after it: used once its hold is over
    // (a scale that reports only changes, at rest).
    scale.Send(kGrams1000);
    EXPECT_EQ(ReadReport(*link), kGrams1000);
    // Nothing new: the kept report again, after the repeat wait.
    EXPECT_EQ(ReadReport(*link), kGrams1000);
    // Two reports that arrive in one block: the newer one.
    scale.Send(kMoving500 + kOunces45);
    EXPECT_EQ(ReadReport(*link), kOunces45);
    scale.Send(kMoving500);
    EXPECT_EQ(ReadReport(*link), kMoving500);
}

TEST_F(HidLinkTest, TheFirstReportIsReplacedUnseenByOneThatFollowsIt) {
    testing::PtyScale scale(2, "HID");
    const std::shared_ptr<Link> link = Open(2);
    ASSERT_NE(link, nullptr);
    scale.Send(kGrams1000);
    scale.Send(kOunces45);
    EXPECT_EQ(ReadReport(*link), kOunces45);
}

TEST_F(HidLinkTest, KeepsOnlyScaleDataReports) {
    testing::PtyScale scale(1, "HID");
    const std::shared_ptr<Link> link = Open(1);
    ASSERT_NE(link, nullptr);
    // Another report number, then a data report too short: neither is kept, so the read
    // ends empty after its first wait.
    scale.Send(std::string("\x01\x04\x02\x00\xE8\x03", 6) + std::string("\x03\x04\x02", 3));
    EXPECT_EQ(ReadReport(*link), "");
    scale.Send(std::string("\x04\x04\x02\x00\xE8\x03\x00\x00", 8));
    EXPECT_EQ(ReadReport(*link), std::string("\x04\x04\x02\x00\xE8\x03\x00\x00", 8));
}

TEST_F(HidLinkTest, CloseEndsAWaitingReadAndFreesTheDeviceAtOnce) {
    testing::PtyScale scale(1, "HID");
    HANDLE handle = nullptr;
    std::string cause;
    ASSERT_EQ(AttachHidPort(&handle, 1, cause), 0) << cause;
    const std::shared_ptr<Link> link = FindLink(handle);
    // A silent device: the read waits for a first report. A read that ran to its end would
    // be true with nothing; one that the close ends is false.
    auto reading = std::async(std::launch::async, [&] { return ReadReport(*link); });
    ASSERT_TRUE(CloseLink(handle));
    EXPECT_EQ(reading.get(), "failed");

    // The device opens again at once, while the closed link is still held.
    const std::shared_ptr<Link> again = Open(1);
    EXPECT_NE(again, nullptr);
}

TEST_F(HidLinkTest, ASecondOpenOfTheSameDeviceIsRefused) {
    testing::PtyScale scale(1, "HID");
    ASSERT_NE(Open(1), nullptr);
    symlink(scale.SlavePath().c_str(), "HID2");
    HANDLE second = nullptr;
    std::string cause;
    EXPECT_EQ(AttachHidPort(&second, 2, cause), DALVEX_ATTACH_ACCESS_DENIED);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(cause.find("já aberta por este programa"), std::string::npos) << cause;
}

TEST_F(HidLinkTest, AnUnpluggedDeviceFailsEveryCall) {
    testing::PtyScale scale(1, "HID");
    const std::shared_ptr<Link> link = Open(1);
    ASSERT_NE(link, nullptr);
    scale.Send(kGrams1000);
    ASSERT_EQ(ReadReport(*link), kGrams1000);
    scale.Unplug();
    EXPECT_EQ(ReadReport(*link), "failed");
    EXPECT_TRUE(link->DeviceGone());
    uint32_t written = 0;
    EXPECT_FALSE(link->Write(reinterpret_cast<const uint8_t*>("\x02\x02"), 2, written));
    EXPECT_EQ(ReadReport(*link), "failed");
}

TEST_F(HidLinkTest, ASilentDeviceWhoseEntryWentAwayIsGone) {
    testing::PtyScale scale(1, "HID");
    const std::shared_ptr<Link> link = Open(1);
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(unlink("HID1"), 0);
    EXPECT_EQ(ReadReport(*link), "failed");
    EXPECT_TRUE(link->DeviceGone());
}

TEST_F(HidLinkTest, WritesAnOutputReportToTheDevice) {
    testing::PtyScale scale(1, "HID");
    const std::shared_ptr<Link> link = Open(1);
    ASSERT_NE(link, nullptr);
    uint32_t written = 0;
    ASSERT_TRUE(link->Write(reinterpret_cast<const uint8_t*>("\x02\x02"), 2, written));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(scale.Receive(2, 5s), "\x02\x02");
}

TEST_F(HidLinkTest, NamesAndEntriesThatOpenNoDevice) {
    // Without an entry the port number names the hidraw device (never opened here).
    EXPECT_EQ(HidPortPath(3), "/dev/hidraw2");
    ASSERT_EQ(symlink("/nonexistent/hidraw9", "HID3"), 0);
    EXPECT_EQ(HidPortPath(3), "HID3");

    struct Case {
        int port;
        int32_t result;
        const char* cause;
    };
    ASSERT_EQ(mkfifo("HID4", 0600), 0);
    const int file = open("HID5", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);
    const Case cases[] = {
        {3, DALVEX_ATTACH_NO_PORT, "HID3"},                           // a dangling entry
        {4, DALVEX_ATTACH_INVALID_PORT, "não é um dispositivo HID"},  // a FIFO
        {5, DALVEX_ATTACH_INVALID_PORT, "não é um dispositivo HID"},  // a regular file
        {0, DALVEX_ATTACH_INVALID_PORT, "HID0 não é um número de porta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        HANDLE handle = nullptr;
        std::string cause;
        EXPECT_EQ(AttachHidPort(&handle, c.port, cause), c.result);
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
        EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    }
}

}  // namespace
}  // namespace dalvex
