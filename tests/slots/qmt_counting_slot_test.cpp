// A counting QMT scale (model 21) read by a slot end to end, through the exported functions
// only: a fake indicator on a pseudo-terminal answers ENQ, NUL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dalvex::testing::PtyScale;
using dalvex::testing::TempWorkDir;

constexpr int32_t kSlot = 2;
constexpr int32_t kCountingModel = 21;

enum Field {
    kStatus = 0,
    kGross = 1,
    kTare = 2,
    kNet = 3,
    kCount = 4,
    kDecimals = 8,
    kAverage = 9
};

// The indicator's answer: gross, tare, net, average piece weight (with ',' as the indicator
// writes it) and piece count at their offsets, with a status byte.
std::string Answer(char status, const char* gross, const char* net, const char* count) {
    std::string frame = std::string(1, '\x02') + status + std::string(64, ' ') + '\x03';
    frame.replace(2, 8, gross);
    frame.replace(13, 8, "0000.500");
    frame.replace(30, 8, net);
    frame.replace(45, 8, "0000,012");
    frame.replace(60, 6, count);
    return frame;
}

class CountingSlot : public ::testing::Test {
  protected:
    void SetUp() override {
        scale_.StartAnswering([this](std::string& pending) {
            std::string reply;
            for (std::size_t at;
                 (at = pending.find(std::string("\x05\0", 2))) != std::string::npos;) {
                pending.erase(0, at + 2);
                reply += Answer(status_.load(), gross_.load() == 0 ? "0012.500" : "0024.500",
                                gross_.load() == 0 ? "0012.000" : "0024.000",
                                gross_.load() == 0 ? "01000 " : "02000 ");
            }
            if (pending.size() > 1) pending.erase(0, pending.size() - 1);
            return reply;
        });
    }
    void TearDown() override { FinalizaLeitura(kSlot); }

    // Waits (generously) until the slot reports `status`.
    bool WaitForStatus(double status) {
        for (int i = 0; i < 500; ++i) {
            if (ObtemInformacao(kSlot, kStatus) == status) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    TempWorkDir dir_;
    PtyScale scale_{3};
    std::atomic<char> status_{' '};
    std::atomic<int> gross_{0};
};

TEST_F(CountingSlot, EveryFieldMotionKeepsThePreviousValuesOutOfRangeZeroes) {
    ASSERT_TRUE(SalvaParametrosBalanca(kSlot, kCountingModel, scale_.Port(), 9600));
    ASSERT_TRUE(InicializaLeitura(kSlot));
    EXPECT_EQ(ObtemInformacao(kSlot, kStatus), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kGross), 12.5);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kTare), 0.5);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kNet), 12.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kCount), 1000);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kAverage), 0.012);
    EXPECT_EQ(ObtemInformacao(kSlot, kDecimals), 3.0);
    for (int field : {5, 6, 7, 10, 11}) {
        EXPECT_EQ(ObtemInformacao(kSlot, field), -99999.0) << field;
    }

    // In motion the indicator's new values are not taken: the last stable ones stay.
    gross_ = 1;
    status_ = 'I';
    ASSERT_TRUE(WaitForStatus(1.0));
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kNet), 12.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kCount), 1000);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kAverage), 0.012);

    status_ = 'S';
    ASSERT_TRUE(WaitForStatus(3.0));
    for (int field : {kGross, kTare, kNet, kCount, kAverage}) {
        EXPECT_EQ(ObtemInformacao(kSlot, field), 0.0) << field;
    }

    status_ = ' ';
    ASSERT_TRUE(WaitForStatus(2.0));
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kNet), 24.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(kSlot, kCount), 2000);
}

// A silent indicator keeps a call listening for seconds (four attempts of 2 s when counting,
// of 10 s for QMR/QMV); a stop of the slot still ends the call in progress at once.
TEST(SilentIndicator, AStopEndsTheCallInProgressAtOnce) {
    TempWorkDir dir;
    PtyScale scale(4);
    for (const int32_t model : {kCountingModel, 10, 11}) {
        SCOPED_TRACE(model);
        ASSERT_TRUE(SalvaParametrosBalanca(kSlot, model, scale.Port(), 9600));
        ASSERT_TRUE(InicializaLeitura(kSlot));
        std::this_thread::sleep_for(300ms);  // the reader is inside its first call
        const auto stop = std::chrono::steady_clock::now();
        EXPECT_TRUE(FinalizaLeitura(kSlot));
        EXPECT_LT(std::chrono::steady_clock::now() - stop, 1500ms);
    }
}

}  // namespace
