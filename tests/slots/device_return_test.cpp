// A serial scale unplugged and plugged back in, through the exported functions only: the
// scale's pseudo-terminal closed (its master side, as a USB adapter's removal hangs up its
// line) and its COMn entry removed, then a new pseudo-terminal behind the same COMn name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/process_entries.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::Eventually;
using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using dalvex::testing::ThreadFailure;
using dalvex::testing::UltimoErro;
using namespace std::chrono_literals;
using dalvex::testing::CountEntries;
using dalvex::testing::PtyScale;
using Clock = std::chrono::steady_clock;

constexpr char kGoneWords[] = "desapareceu";

std::string QmtFrame(const char* weight) {
    return std::string("\x02") + "20 " + weight + "000000" + '\r';
}

class DeviceReturn : public SlotApiTest {};

TEST_F(DeviceReturn, ASlotReadsItsScaleAgainAfterEachUnplugAndReplug) {
    auto scale = std::make_unique<PtyScale>(3);
    scale->StartStreaming(QmtFrame("000500"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(2, 0, 3, 9600));
    ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    ASSERT_EQ(ObtemInformacao(2, 0), 2.0);
    ASSERT_EQ(ObtemInformacao(2, 3), 500.0);

    for (const char* weight : {"000700", "000900"}) {
        SCOPED_TRACE(weight);
        scale.reset();  // unplugged: the line hangs up and COM3 goes
        EXPECT_TRUE(Eventually([] { return ObtemInformacao(2, 0) == 0.0; }, 60s));
        // The reason is there for the client that asks after a read error, whatever call came
        // before.
        EXPECT_EQ(ObtemInformacao(2, 3), DALVEX_NO_VALUE);
        EXPECT_EQ(MsgErro(), "A porta de comunicação COM3 desapareceu; reabrindo.");
        const ThreadFailure gone = UltimoErro();
        EXPECT_EQ(gone.code, DALVEX_ERROR_PORT_GONE);
        EXPECT_EQ(gone.text.rfind("A porta de comunicação COM3 desapareceu; reabrindo. (", 0), 0u)
            << gone.text;
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(ObtemInformacao(2, 0), 0.0);

        // Plugged back in: a new line behind the same name, read with no call from the client.
        scale = std::make_unique<PtyScale>(3);
        scale->StartStreaming(QmtFrame(weight), 20ms);
        const double expected = std::stod(weight);
        EXPECT_TRUE(Eventually([&] { return ObtemInformacao(2, 3) == expected; }, 60s));
        EXPECT_EQ(ObtemInformacao(2, 0), 2.0);
        EXPECT_EQ(MsgErro(), "");
    }
    EXPECT_TRUE(FinalizaLeitura(2));
}

TEST_F(DeviceReturn, ASilentScaleIsAReadErrorOnTheSamePortNotAReconnection) {
    PtyScale scale(1);
    scale.StartStreaming(QmtFrame("000500"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
    ASSERT_EQ(ObtemInformacao(0, 0), 2.0);
    scale.StopStreaming();
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(0, 0) == 0.0; }, 60s));
    // Several silent read time-outs: still the same open port, nothing said about it.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ObtemInformacao(0, 0), 0.0);
    EXPECT_EQ(MsgErro(), "");
    // Still held by the slot: the port was never given up.
    HANDLE other = nullptr;
    EXPECT_EQ(AttachScale(&other, 1, 9600, 8, 0, 0), DALVEX_ATTACH_ACCESS_DENIED);
    DettachScale(&other);
    scale.StartStreaming(QmtFrame("000600"), 20ms);
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(0, 3) == 600.0; }, 60s));
}

TEST_F(DeviceReturn, AStopWhileReopeningEndsTheReaderAndLeavesNothingBehind) {
    std::thread([] {}).join();  // the runtime's own first-thread helpers, before counting
    const int threadsBefore = CountEntries("/proc/self/task");
    const int descriptorsBefore = CountEntries("/proc/self/fd");
    {
        auto scale = std::make_unique<PtyScale>(2);
        scale->StartStreaming(QmtFrame("000500"), 20ms);
        ASSERT_TRUE(SalvaParametrosBalanca(1, 0, 2, 9600));
        ASSERT_TRUE(InicializaLeitura(1)) << MsgErro();
        ASSERT_EQ(ObtemInformacao(1, 0), 2.0);
        scale.reset();
        ASSERT_TRUE(Eventually([] { return ObtemInformacao(1, 0) == 0.0; }, 60s));
        std::this_thread::sleep_for(1500ms);  // into the longest back-off
        ASSERT_TRUE(FinalizaLeitura(1));
    }
    // The reader's thread ends at once instead of finishing its wait; its port is gone.
    EXPECT_TRUE(Eventually(
        [&] {
            return CountEntries("/proc/self/task") <= threadsBefore &&
                   CountEntries("/proc/self/fd") <= descriptorsBefore;
        },
        500ms));
    // The same name with a new device starts at once.
    PtyScale again(2);
    again.StartStreaming(QmtFrame("000800"), 20ms);
    ASSERT_TRUE(InicializaLeitura(1)) << MsgErro();
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(1, 3) == 800.0; }, 60s));
}

TEST_F(DeviceReturn, ATavroPSlotSearchesTheSpeedAgainOnTheReopenedPort) {
    // The scale answers an ENQ only when the line is at 19200 baud; the slot is stored at 9600.
    const auto answerAt19200 = [](PtyScale& scale) {
        scale.StartAnswering([&scale](std::string& pending) {
            std::string reply;
            for (std::size_t at; (at = pending.find('\x05')) != std::string::npos;) {
                pending.erase(0, at + 1);
                if (scale.LineSpeed() == 19200) reply += "\x02 12.345 00.250\x03";
            }
            return reply;
        });
    };
    auto scale = std::make_unique<PtyScale>(5);
    answerAt19200(*scale);
    ASSERT_TRUE(SalvaParametrosBalanca(3, 5, 5, 9600));
    ASSERT_TRUE(InicializaLeitura(3)) << MsgErro();
    ASSERT_TRUE(Eventually([] { return ObtemInformacao(3, 3) == 12345.0; }, 60s));

    scale.reset();
    ASSERT_TRUE(Eventually([] { return ObtemInformacao(3, 3) == DALVEX_NO_VALUE; }, 60s));
    scale = std::make_unique<PtyScale>(5);
    answerAt19200(*scale);
    // The reopened line starts at the stored 9600 and is moved to 19200 again.
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(3, 3) == 12345.0; }, 60s));
    EXPECT_EQ(scale->LineSpeed(), 19200);
}

TEST_F(DeviceReturn, AnAttachedPortWhoseDeviceWentFailsAtOnceAndSaysSo) {
    auto scale = std::make_unique<PtyScale>(4);
    scale->StartStreaming(QmtFrame("000500"), 20ms);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachScale(&handle, 4, 9600, 7, 2, 2), 0);
    char gross[9] = {}, tare[9] = {}, net[9] = {}, unit[3] = {};
    EXPECT_EQ(ReadScale(&handle, 0, gross, tare, net, unit), 2);
    EXPECT_EQ(MsgErro(), "");

    scale.reset();
    ReadScale(&handle, 0, gross, tare, net, unit);  // finds the line hung up
    // From now on every read fails without waiting for its time-out (300 ms and more).
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(ReadScale(&handle, 0, gross, tare, net, unit), 0);
        EXPECT_LT(Clock::now() - start, 250ms);
    }
    // A decoder function tells its own thread, and leaves the library-wide text alone.
    EXPECT_EQ(MsgErro(), "");
    const ThreadFailure gone = UltimoErro();
    EXPECT_EQ(gone.code, DALVEX_ERROR_PORT_GONE);
    EXPECT_NE(gone.text.find(kGoneWords), std::string::npos) << gone.text;
    EXPECT_NE(gone.text.find("COM4"), std::string::npos) << gone.text;
    // The handle is still the client's: it closes it and attaches the returned device.
    EXPECT_EQ(DettachScale(&handle), 1);
    PtyScale back(4);
    back.StartStreaming(QmtFrame("000700"), 20ms);
    ASSERT_EQ(AttachScale(&handle, 4, 9600, 7, 2, 2), 0);
    EXPECT_EQ(ReadScale(&handle, 0, gross, tare, net, unit), 2);
    DettachScale(&handle);
}

}  // namespace
