// The serial link over real pseudo-terminals: a fake scale on the master side, the library
// opening the slave through a COMn symlink in a temporary working directory.
#include "acquisition/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "acquisition/channel.h"
#include "acquisition/line_settings.h"
#include "acquisition/termios_translation.h"
#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace dalvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint8_t k7 = 7, k8 = 8;

class SerialPortTest : public ::testing::Test {
  protected:
    testing::TempWorkDir dir_;
};

// Milliseconds that `action` took.
template <typename Action>
long long TimeMs(Action action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(SerialPortTest, CarriesBytesBothWaysThroughTheComLink) {
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k7, kTwoStopBits, kParityEven), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);

    uint32_t written = 0;
    ASSERT_TRUE(Channel::ForHandle(handle).Write("\x05", 1, &written));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(scale.Receive(1, 60s), "\x05");

    scale.Send(
        "\x02"
        "abc\r");
    char buffer[5] = {};
    uint32_t got = 0;
    ASSERT_TRUE(Channel::ForHandle(handle).Read(buffer, 5, got));
    EXPECT_EQ(std::string(buffer, got),
              "\x02"
              "abc\r");  // CR arrives untranslated
    EXPECT_NE(DettachScale(&handle), 0);
}

TEST_F(SerialPortTest, RefusesWhatIsNotAnUsableSerialPort) {
    ASSERT_EQ(mkdir("COM4", 0700), 0);
    std::ofstream("COM5") << "not a port";
    ASSERT_EQ(mkfifo("COM6", 0600), 0);
    ASSERT_EQ(symlink("/dev/null", "COM7"), 0);
    ASSERT_EQ(symlink("/nonexistent/ttyUSB9", "COM8"), 0);
    // A terminal node that fails to open with EIO, as a serial node with no UART behind it
    // does: a pseudo-terminal slave that its master has not unlocked yet.
    const int lockedMaster = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(lockedMaster, 0);
    ASSERT_EQ(grantpt(lockedMaster), 0);
    ASSERT_EQ(symlink(ptsname(lockedMaster), "COM9"), 0);

    struct Case {
        int32_t port;
        int32_t expected;
        const char* what;
    };
    const Case cases[] = {
        {0, -3, "port 0"},
        {-1, -3, "negative port"},
        {INT32_MIN, -3, "most negative port"},
        {2000000000, -2, "huge port with no device"},
        {4, -3, "directory"},
        {5, -3, "regular file"},
        {6, -3, "FIFO"},
        {7, -3, "character device that is not a terminal"},
        {8, -2, "dangling symlink"},
        {9, -2, "terminal node without a device behind it"},
    };
    for (const Case& c : cases) {
        HANDLE handle = nullptr;
        EXPECT_EQ(AttachScale(&handle, c.port, 9600, k8, kOneStopBit, kParityNone), c.expected)
            << c.what;
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(g_lastAttachedPort.load(), c.port) << c.what;
    }
    std::string content;
    std::getline(std::ifstream("COM5"), content);
    EXPECT_EQ(content, "not a port");  // nothing was written to the file
    EXPECT_EQ(AttachScale(nullptr, 3, 9600, k8, kOneStopBit, kParityNone), -106);
    close(lockedMaster);
}

TEST_F(SerialPortTest, RefusesLineSettingsThatDoNotExist) {
    testing::PtyScale scale(2);
    const LineSettings bad[] = {
        {9600, {4, kOneStopBit, kParityNone}},
        {9600, {9, kOneStopBit, kParityNone}},
        {9600, {8, kOneAndHalfStopBits, kParityNone}},
        {9600, {8, 3, kParityNone}},
        {9600, {8, kOneStopBit, 5}},
        {0, {8, kOneStopBit, kParityNone}},
        {-9600, {8, kOneStopBit, kParityNone}},
    };
    for (const LineSettings& s : bad) {
        HANDLE handle = nullptr;
        EXPECT_EQ(AttachScale(&handle, 2, s.baud, s.framing.dataBits, s.framing.stopBits,
                              s.framing.parity),
                  -6);
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    }
    // The refused attempts left the port free.
    HANDLE handle = nullptr;
    EXPECT_EQ(AttachScale(&handle, 2, 76800, k8, kOneStopBit, kParityNone), 0);
    DettachScale(&handle);
}

TEST_F(SerialPortTest, AppliesSpeedAndStopBitsToTheDevice) {
    testing::PtyScale scale(1);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 1, 76800, k7, kTwoStopBits, kParityEven), 0);
    const int fd = open(scale.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    struct termios2 tio {};
    ASSERT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    close(fd);
    EXPECT_EQ(tio.c_ospeed, 76800u);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    DettachScale(&handle);
}

TEST_F(SerialPortTest, ChangesTheLineOfAnOpenPortInPlace) {
    testing::PtyScale scale(2);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 2, 9600, k7, kTwoStopBits, kParityEven), 0);
    const HANDLE before = handle;
    int32_t speed = 0;
    ASSERT_TRUE(Channel::ForHandle(handle).LineSpeed(speed));
    EXPECT_EQ(speed, 9600);

    // Bytes that arrived before the change are dropped, as a reopen would not see them.
    scale.Send("old");
    const int watcher = open(scale.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watcher, 0);
    pollfd waiting{watcher, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 5000), 1);

    ASSERT_TRUE(Channel::ForHandle(handle).ChangeLine({19200, {k8, kOneStopBit, kParityNone}}));
    EXPECT_EQ(handle, before);
    struct termios2 tio {};
    ASSERT_EQ(ioctl(scale.MasterFd(), TCGETS2, &tio), 0);  // a pty master shows its slave's
    EXPECT_EQ(tio.c_ospeed, 19200u);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB));
    ASSERT_TRUE(Channel::ForHandle(handle).LineSpeed(speed));
    EXPECT_EQ(speed, 19200);

    char buffer[8] = {};
    uint32_t got = 0;
    ASSERT_TRUE(Channel::ForHandle(handle).Read(buffer, 3, got));
    EXPECT_EQ(got, 0u);
    scale.Send("new");
    ASSERT_TRUE(Channel::ForHandle(handle).Read(buffer, 3, got));
    EXPECT_EQ(std::string(buffer, got), "new");
    close(watcher);

    // Refused settings leave the line as it was; a closed port changes nothing.
    EXPECT_FALSE(Channel::ForHandle(handle).ChangeLine({0, {k8, kOneStopBit, kParityNone}}));
    EXPECT_NE(DettachScale(&handle), 0);
    EXPECT_FALSE(Channel::ForHandle(before).ChangeLine({4800, {k8, kOneStopBit, kParityNone}}));
    EXPECT_FALSE(Channel::ForHandle(before).LineSpeed(speed));
    ASSERT_EQ(ioctl(scale.MasterFd(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 19200u);
}

TEST(LineSettings, BuildsEachFramingIntoTheTermios) {
    struct Case {
        SerialFraming framing;
        tcflag_t size;
        tcflag_t parityBits;
        bool twoStops;
    };
    const Case cases[] = {
        {{7, kTwoStopBits, kParityEven}, CS7, PARENB, true},
        {{8, kOneStopBit, kParityNone}, CS8, 0, false},
        {{5, kOneStopBit, kParityOdd}, CS5, PARENB | PARODD, false},
        {{6, kTwoStopBits, kParityMark}, CS6, PARENB | PARODD | CMSPAR, true},
        {{8, kOneStopBit, kParitySpace}, CS8, PARENB | CMSPAR, false},
    };
    for (const Case& c : cases) {
        struct termios2 tio {};
        // Settings as found, hardware flow control included.
        tio.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | B9600 | CRTSCTS;
        tio.c_iflag = ICRNL | IXON;
        ApplyLineSettings({38400, c.framing}, tio);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(tio.c_ospeed, 38400u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);  // CR and XON/XOFF bytes pass untouched
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);         // a CTS held low cannot stop writes
    }
}

TEST_F(SerialPortTest, KeepsThePortForItsOwnerUntilDetached) {
    testing::PtyScale scale(3);
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    ASSERT_EQ(AttachScale(&first, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    EXPECT_EQ(AttachScale(&second, 3, 9600, k8, kOneStopBit, kParityNone), -5);
    EXPECT_NE(DettachScale(&first), 0);
    EXPECT_EQ(AttachScale(&second, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    DettachScale(&second);
}

TEST_F(SerialPortTest, ReattachingThroughTheSameVariableClosesTheEarlierPort) {
    testing::PtyScale scale3(3);
    testing::PtyScale scale4(4);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    const HANDLE earlier = handle;
    ASSERT_EQ(AttachScale(&handle, 4, 9600, k8, kOneStopBit, kParityNone), 0);
    EXPECT_NE(handle, earlier);

    HANDLE other = nullptr;  // COM3 is free again
    EXPECT_EQ(AttachScale(&other, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    HANDLE stale = earlier;
    EXPECT_EQ(DettachScale(&stale), 0);
    DettachScale(&other);
    DettachScale(&handle);
}

TEST_F(SerialPortTest, StaleAndMadeUpHandlesFailWithoutTouchingAnyPort) {
    testing::PtyScale scale(3);
    HANDLE live = nullptr;
    ASSERT_EQ(AttachScale(&live, 3, 9600, k7, kTwoStopBits, kParityEven), 0);
    HANDLE stale = nullptr;
    {
        testing::PtyScale other(4);
        ASSERT_EQ(AttachScale(&stale, 4, 9600, k7, kTwoStopBits, kParityEven), 0);
        ASSERT_NE(DettachScale(&stale), 0);
    }
    EXPECT_EQ(DettachScale(&stale), 0);
    EXPECT_EQ(DettachScale(nullptr), 0);

    scale.Send(
        "\x02"
        "0\x30 001234000100\r");
    const HANDLE madeUp[] = {stale,
                             nullptr,
                             INVALID_HANDLE_VALUE,
                             reinterpret_cast<HANDLE>(1),
                             reinterpret_cast<HANDLE>(0x1234),
                             reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(live) ^ 1)};
    for (HANDLE h : madeUp) {
        char gross[9] = "untouch", tare[9] = {}, net[9] = {}, unit[3] = {};
        uint32_t n = 99;
        EXPECT_FALSE(Channel::ForHandle(h).Read(gross, 8, n));
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(Channel::ForHandle(h).Write("x", 1, &n));
        HANDLE copy = h;
        EXPECT_EQ(ReadScale(&copy, 0, gross, tare, net, unit), 0);
        HANDLE closeMe = h;
        EXPECT_EQ(DettachScale(&closeMe), 0);
    }
    // The live port still holds the frame nobody else read.
    char buffer[18] = {};
    uint32_t got = 0;
    ASSERT_TRUE(Channel::ForHandle(live).Read(buffer, 17, got));
    EXPECT_EQ(got, 17u);
    DettachScale(&live);
}

TEST_F(SerialPortTest, ReadsEndAtTheTotalTimeOutWithWhateverArrived) {
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    char buffer[100];
    uint32_t got = 99;
    // Silent line: 300 ms plus 1 ms per requested byte. Upper bounds are loose: the machine
    // may be loaded and sanitised.
    const long long one =
        TimeMs([&] { EXPECT_TRUE(Channel::ForHandle(handle).Read(buffer, 1, got)); });
    EXPECT_EQ(got, 0u);
    EXPECT_GE(one, 300);
    EXPECT_LT(one, 301 + 1000);
    const long long hundred =
        TimeMs([&] { EXPECT_TRUE(Channel::ForHandle(handle).Read(buffer, 100, got)); });
    EXPECT_GE(hundred, 399);
    EXPECT_LT(hundred, 400 + 1000);

    // A partial answer still waits out the time-out, then comes back with what arrived.
    scale.Send("12345");
    const long long partial =
        TimeMs([&] { EXPECT_TRUE(Channel::ForHandle(handle).Read(buffer, 10, got)); });
    EXPECT_EQ(std::string(buffer, got), "12345");
    EXPECT_GE(partial, 309);

    // A complete answer returns at once.
    scale.Send("0123456789");
    const long long full =
        TimeMs([&] { EXPECT_TRUE(Channel::ForHandle(handle).Read(buffer, 10, got)); });
    EXPECT_EQ(got, 10u);
    EXPECT_LT(full, 300);  // under its 310 ms time-out
    DettachScale(&handle);
}

TEST_F(SerialPortTest, TakesWhatHasArrivedWithoutWaiting) {
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    char buffer[16];
    uint32_t got = 99;
    // A silent line gives nothing at once, not after the read time-out.
    const long long silent =
        TimeMs([&] { EXPECT_TRUE(Channel::ForHandle(handle).ReadArrived(buffer, 16, got)); });
    EXPECT_EQ(got, 0u);
    EXPECT_LT(silent, 150);

    // Bytes on the line are taken up to the count asked; the rest stays for the next call.
    scale.Send("0123456789");
    std::string taken;
    const auto until = Clock::now() + 2s;
    while (taken.size() < 4 && Clock::now() < until) {
        ASSERT_TRUE(Channel::ForHandle(handle).ReadArrived(
            buffer, static_cast<uint32_t>(4 - taken.size()), got));
        taken.append(buffer, got);
    }
    EXPECT_EQ(taken, "0123");
    ASSERT_TRUE(Channel::ForHandle(handle).Read(buffer, 6, got));
    EXPECT_EQ(std::string(buffer, got), "456789");

    // A closed port fails.
    HANDLE stale = handle;
    DettachScale(&handle);
    EXPECT_FALSE(Channel::ForHandle(stale).ReadArrived(buffer, 16, got));
    EXPECT_EQ(got, 0u);
}

TEST(LineSettings, CharacterTimeCountsEveryBitOfTheFrame) {
    struct Case {
        LineSettings settings;
        int64_t nanoseconds;
    };
    const Case cases[] = {
        {{38400, {7, kTwoStopBits, kParityEven}}, 11 * 1'000'000'000LL / 38400},  // 7E2: 286 us
        {{9600, {8, kOneStopBit, kParityNone}}, 10 * 1'000'000'000LL / 9600},     // 8N1
        {{300, {5, kOneStopBit, kParityMark}}, 8 * 1'000'000'000LL / 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharacterTime(c.settings).count(), c.nanoseconds) << c.settings.baud;
    }
}

// A streaming line: the read lets the line time of its missing bytes pass between looks at
// the line, collects every piece, returns once its count is in, and a close still ends it at
// once, also while it waits for more of a stream.
TEST_F(SerialPortTest, ReadsCollectAStreamInPiecesAndACloseEndsTheWait) {
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    std::atomic<bool> streaming{true};
    std::thread line([&] {
        for (int i = 0; streaming; ++i) {
            scale.Send(std::string(1, static_cast<char>('a' + i % 26)));
            std::this_thread::sleep_for(2ms);
        }
    });
    char buffer[2000];
    uint32_t got = 0;
    const long long some =
        TimeMs([&] { EXPECT_TRUE(Channel::ForHandle(handle).Read(buffer, 20, got)); });
    EXPECT_EQ(got, 20u);
    EXPECT_LT(some, 320);  // long before its 320 ms time-out when nothing is late
    for (uint32_t i = 1; i < got; ++i) {
        EXPECT_EQ(buffer[i], buffer[i - 1] == 'z' ? 'a' : buffer[i - 1] + 1) << "lost a byte";
    }

    const HANDLE reading = handle;
    auto result = std::async(std::launch::async, [&] {
        uint32_t count = 0;
        const auto start = Clock::now();
        const bool ok = Channel::ForHandle(reading).Read(buffer, sizeof buffer, count);
        return std::make_pair(ok, Clock::now() - start);
    });
    std::this_thread::sleep_for(100ms);
    ASSERT_NE(DettachScale(&handle), 0);
    const auto [ok, took] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_LT(took, 1500ms);  // its own time-out would have been 2.3 s
    streaming = false;
    line.join();
}

TEST_F(SerialPortTest, ClosingThePortWakesAReadInAnotherThreadAndFreesTheDevice) {
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    const HANDLE reading = handle;
    std::promise<void> started;
    auto result = std::async(std::launch::async, [&] {
        char buffer[2000];
        uint32_t got = 0;
        started.set_value();
        const auto start = Clock::now();
        const bool ok = Channel::ForHandle(reading).Read(buffer, sizeof buffer, got);
        return std::make_pair(ok, Clock::now() - start);
    });
    started.get_future().wait();
    std::this_thread::sleep_for(100ms);
    ASSERT_NE(DettachScale(&handle), 0);

    // The device can be opened again at once, even before the reader has left.
    HANDLE again = nullptr;
    EXPECT_EQ(AttachScale(&again, 3, 9600, k8, kOneStopBit, kParityNone), 0);

    const auto [ok, took] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_LT(took, 1500ms);  // its own time-out would have been 2.3 s

    // Bytes sent now belong to the new open only.
    scale.Send("new");
    char buffer[3];
    uint32_t got = 0;
    ASSERT_TRUE(Channel::ForHandle(again).Read(buffer, 3, got));
    EXPECT_EQ(std::string(buffer, got), "new");
    DettachScale(&again);
}

TEST_F(SerialPortTest, AnUnpluggedLineFailsReadsInsteadOfHanging) {
    testing::PtyScale scale(3);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 3, 9600, k8, kOneStopBit, kParityNone), 0);
    scale.Unplug();
    char buffer[50];
    uint32_t got = 0;
    const long long took =
        TimeMs([&] { EXPECT_FALSE(Channel::ForHandle(handle).Read(buffer, 50, got)); });
    EXPECT_LT(took, 5000);
    DettachScale(&handle);
}

TEST_F(SerialPortTest, AWriteTheLineCannotTakeEndsAtItsTimeOut) {
    // Nobody reads the far side, so the line's buffers fill up and stay full.
    testing::PtyScale scale(4);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 4, 9600, k8, kOneStopBit, kParityNone), 0);
    const std::string chunk(1000, 'x');
    uint32_t written = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(Channel::ForHandle(handle).Write(chunk.data(), 1000, &written));
        if (written < 1000) break;  // this write ran into its time-out
    }
    ASSERT_LT(written, 1000u);

    // With the line held, an 8-byte frame gives up after 300 + 8 ms, with nothing taken.
    const long long took = TimeMs([&] {
        EXPECT_TRUE(
            Channel::ForHandle(handle).Write("\x02"
                                             "001250\x03",
                                             8, &written));
    });
    EXPECT_EQ(written, 0u);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 5000);
    DettachScale(&handle);
}

TEST_F(SerialPortTest, ReadScaleDecodesFramesStreamedByTheScale) {
    testing::PtyScale scale(2);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 2, 9600, k7, kTwoStopBits, kParityEven), 0);
    // Code 4 (two decimals), kilograms, stable: 123,4 kg net + 1,00 kg tare.
    scale.StartStreaming(
        "\x02"
        "4\x30 012340000100\r",
        20ms);
    char gross[9], tare[9], net[9], unit[3];
    int result = 0;
    for (int attempt = 0; attempt < 5 && result == 0; ++attempt) {
        result = ReadScale(&handle, 2, gross, tare, net, unit);
    }
    scale.StopStreaming();
    EXPECT_EQ(result, 2);
    EXPECT_STREQ(net, "00123,40");
    EXPECT_STREQ(tare, "00001,00");
    EXPECT_STREQ(gross, "00124,40");
    EXPECT_STREQ(unit, "kg");
    DettachScale(&handle);
}

}  // namespace
}  // namespace dalvex
