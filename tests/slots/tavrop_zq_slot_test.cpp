// TAVRO P (model 5) and ZQ (model 13) scales read by a slot end to end, through the exported
// functions only: fake scales on pseudo-terminals that answer requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/process_entries.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using namespace std::chrono_literals;
using dalvex::testing::CountEntries;
using dalvex::testing::PtyScale;
using dalvex::testing::SettleAt;

constexpr double kNoValue = -99999.0;
const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// The answer a fake scale gives to each request, changed by the test while it runs.
class Answer {
  public:
    explicit Answer(std::string bytes) : bytes_(std::move(bytes)) {}
    void Set(std::string bytes) {
        std::lock_guard lock(mutex_);
        bytes_ = std::move(bytes);
    }
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

// Waits (generously) until field 0 of `slot` reads `status` and field `field` reads `value`.
bool Sees(int slot, double status, int field, double value) {
    for (int i = 0; i < 500; ++i) {
        if (ObtemInformacao(slot, 0) == status && ObtemInformacao(slot, field) == value) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class CountingAndSpeedSearch : public SlotApiTest {};

// A ZQ answer: count, net sign, net, tare, average piece weight, two dates, product code.
std::string ZqAnswer(const std::string& count, char sign) {
    return kStx + count + " " + sign + "01,250 00,100 0,01000 311226 300627 000042" + kEtx;
}

TEST_F(CountingAndSpeedSearch, AZqSlotReadsEveryFieldTheIndicatorSends) {
    // What the scale's thread uses is declared first, so that it outlives the thread.
    Answer answer(ZqAnswer("00125", ' '));
    std::atomic<int> wrongRequests{0};
    PtyScale scale(1);
    scale.StartAnswering([&](std::string& pending) {
        std::string reply;
        for (std::size_t at; (at = pending.find("\x05\xFF")) != std::string::npos;) {
            if (at != 0) ++wrongRequests;
            pending.erase(0, at + 2);
            reply += answer.Get();
        }
        return reply;
    });
    ASSERT_TRUE(SalvaParametrosBalanca(2, 13, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(2, 0), 2.0);
    const struct {
        int field;
        double value;
    } fields[] = {{1, 1.35},     {2, 0.1}, {3, 1.25}, {4, 125},     {5, 42},     {6, kNoValue},
                  {7, kNoValue}, {8, 3},   {9, 0.01}, {10, 311226}, {11, 300627}};
    for (const auto& f : fields) {
        EXPECT_DOUBLE_EQ(ObtemInformacao(2, f.field), f.value) << "field " << f.field;
    }

    // In motion the previous values stay; out of range the indicator's texts are all zero.
    answer.Set(ZqAnswer("I0130", ' '));
    EXPECT_TRUE(Sees(2, 1, 4, 125));
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 3), 1.25);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 9), 0.01);
    answer.Set(ZqAnswer("S0130", ' '));
    EXPECT_TRUE(Sees(2, 3, 4, 0));
    EXPECT_EQ(ObtemInformacao(2, 3), 0.0);
    answer.Set(ZqAnswer("00130", '-'));
    EXPECT_TRUE(Sees(2, 2, 4, 130));
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 3), -1.25);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 1), -1.15);
    EXPECT_EQ(wrongRequests.load(), 0);
}

TEST_F(CountingAndSpeedSearch, ATavroPSlotFindsTheSpeedItsScaleAnswersAt) {
    Answer answer(kStx + " 12.345 00.250" + kEtx);
    std::atomic<int> requests{0};
    PtyScale scale(3);
    PtyScale other(4);  // a scale attached later by another client
    scale.StartAnswering([&](std::string& pending) {
        std::string reply;
        for (std::size_t at; (at = pending.find('\x05')) != std::string::npos;) {
            pending.erase(0, at + 1);
            ++requests;
            if (scale.LineSpeed() == 19200) reply += answer.Get();
        }
        return reply;
    });
    ASSERT_TRUE(SalvaParametrosBalanca(0, 5, 3, 9600));
    ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
    HANDLE attachedLater = nullptr;
    ASSERT_EQ(AttachScale(&attachedLater, 4, 9600, 8, 0, 0), 0);

    // 9600, 2400 and 4800 go unanswered; 19200 answers and stays.
    EXPECT_TRUE(Sees(0, 2, 3, 12345));
    EXPECT_EQ(scale.LineSpeed(), 19200);
    EXPECT_EQ(other.LineSpeed(), 9600);  // the port attached last is not touched
    EXPECT_DOUBLE_EQ(ObtemInformacao(0, 2), 250);
    EXPECT_DOUBLE_EQ(ObtemInformacao(0, 1), 12595);
    EXPECT_EQ(ObtemInformacao(0, 8), 0.0);
    for (int field : {4, 5, 6, 7, 9, 10, 11}) {
        EXPECT_EQ(ObtemInformacao(0, field), kNoValue) << field;
    }

    answer.Set(kStx + "I12.999" + kEtx);
    EXPECT_TRUE(Sees(0, 1, 3, 12345));
    answer.Set(kStx + "S12.999" + kEtx);
    EXPECT_TRUE(Sees(0, 3, 3, kNoValue));
    EXPECT_EQ(scale.LineSpeed(), 19200);  // later readings stay at the speed found
    DettachScale(&attachedLater);
}

TEST_F(CountingAndSpeedSearch, AStopDuringTheSpeedSearchEndsTheReaderAndFreesThePort) {
    std::atomic<int> requests{0};
    PtyScale scale(2);
    scale.StartAnswering([&](std::string& pending) {
        requests += static_cast<int>(pending.size());
        pending.clear();
        return std::string();  // never answers
    });
    ASSERT_TRUE(SalvaParametrosBalanca(1, 5, 2, 9600));
    const int descriptors = CountEntries("/proc/self/fd");
    for (int round = 0; round < 3; ++round) {
        const int before = requests.load();
        ASSERT_TRUE(InicializaLeitura(1)) << MsgErro();
        for (int i = 0; i < 500 && requests.load() < before + 2; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(requests.load(), before + 2);  // inside the search
        const auto stop = std::chrono::steady_clock::now();
        ASSERT_TRUE(FinalizaLeitura(1));
        // The port is free at once: nobody holds it any more.
        HANDLE handle = nullptr;
        EXPECT_EQ(AttachScale(&handle, 2, 9600, 8, 0, 0), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s);
        DettachScale(&handle);
    }
    EXPECT_LE(SettleAt("/proc/self/fd", descriptors), descriptors);
}

}  // namespace
