// Slots of an Alfa 3102C (a listening decoder) and of Micheletti scales (a request and its
// answer), through the exported functions only: fake scales on pseudo-terminals, parameters
// in a temporary working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::Eventually;
using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using namespace std::chrono_literals;
using dalvex::testing::PtyScale;

constexpr double kNoValue = -99999.0;

class MakerSlot : public SlotApiTest {};

// STX, status byte, an unused byte, five weight and five tare digits, ETX.
std::string Alfa3102C(int status, const char* weight, const char* tare) {
    return std::string(1, '\x02') + static_cast<char>(status) + ' ' + weight + tare + '\x03';
}

TEST_F(MakerSlot, ReadsEveryFieldOfAnAlfa3102CScale) {
    PtyScale scale(2);
    // Two decimals, stable: net 12,34, tare 1,00.
    scale.StartStreaming(Alfa3102C(0x22, "01234", "00100"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(1, 16, 2, 9600));
    ASSERT_TRUE(InicializaLeitura(1)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(1, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(1, 1), 13.34);
    EXPECT_DOUBLE_EQ(ObtemInformacao(1, 2), 1.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(1, 3), 12.34);
    EXPECT_EQ(ObtemInformacao(1, 8), 2.0);
    for (int field : {4, 5, 6, 7, 9, 10, 11}) {
        EXPECT_EQ(ObtemInformacao(1, field), kNoValue) << field;
    }

    // In motion the values are shown; out of range; negative, one decimal.
    const struct {
        std::string frame;
        double status;
        double net;
        double gross;
    } changes[] = {
        {Alfa3102C(0x32, "01500", "00100"), 1, 15.0, 16.0},
        {Alfa3102C(0x72, "01500", "00100"), 3, 15.0, 16.0},
        {Alfa3102C(0x29, "00035", "00010"), 2, -3.5, -2.5},
    };
    for (const auto& change : changes) {
        scale.StartStreaming(change.frame, 20ms);
        EXPECT_TRUE(Eventually([&] {
            return ObtemInformacao(1, 0) == change.status && ObtemInformacao(1, 3) == change.net;
        })) << change.status;
        EXPECT_DOUBLE_EQ(ObtemInformacao(1, 1), change.gross);
    }
    EXPECT_EQ(ObtemInformacao(1, 8), 1.0);

    // A silent scale reads as read errors with no values.
    scale.StopStreaming();
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(1, 0) == 0.0; }));
    EXPECT_EQ(ObtemInformacao(1, 3), kNoValue);
    EXPECT_TRUE(FinalizaLeitura(1));
}

// A Micheletti scale: answers each SOH with the answer it holds at the time.
class MichelettiScale {
  public:
    explicit MichelettiScale(int port) : pty_(port) {
        pty_.StartAnswering([this](std::string& pending) {
            std::string reply;
            for (char byte : pending) {
                if (byte == '\x01') reply += Answer();
            }
            pending.clear();
            return reply;
        });
    }
    void Set(char status, const char* net, const char* tare) {
        std::lock_guard lock(mutex_);
        answer_ = std::string(1, '\x01') + status + net + tare;
    }

  private:
    std::string Answer() {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    std::mutex mutex_;
    std::string answer_;
    PtyScale pty_;
};

TEST_F(MakerSlot, ReadsMichelettiScalesInThousandthsAndWhole) {
    MichelettiScale comercial(3);
    MichelettiScale industrial(4);
    comercial.Set(1, "001234", "000100");
    industrial.Set(1, "001234", "000100");
    ASSERT_TRUE(SalvaParametrosBalanca(2, 14, 3, 9600));
    ASSERT_TRUE(SalvaParametrosBalanca(3, 15, 4, 9600));
    ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    ASSERT_TRUE(InicializaLeitura(3)) << MsgErro();

    // The Comercial model's thousandths, whatever the user's decimal separator.
    EXPECT_EQ(ObtemInformacao(2, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 1), 1.334);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 2), 0.1);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 3), 1.234);
    EXPECT_EQ(ObtemInformacao(2, 8), 3.0);
    EXPECT_EQ(ObtemInformacao(3, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(3, 1), 1334.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(3, 3), 1234.0);
    EXPECT_EQ(ObtemInformacao(3, 8), 0.0);
    for (int slot : {2, 3}) {
        for (int field : {4, 5, 6, 7, 9, 10, 11}) {
            EXPECT_EQ(ObtemInformacao(slot, field), kNoValue) << slot << " " << field;
        }
    }

    // In motion, negative; a Comercial net above 30 kg is out of range, not a zero.
    comercial.Set(2, "-00500", "000000");
    EXPECT_TRUE(
        Eventually([] { return ObtemInformacao(2, 0) == 1.0 && ObtemInformacao(2, 3) == -0.5; }));
    comercial.Set(1, "030001", "000000");
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(2, 0) == 3.0; }));
    EXPECT_EQ(ObtemInformacao(2, 3), 0.0);
    // An answer that is no number is asked again and, after four, a read error.
    industrial.Set(1, "12A456", "000100");
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(3, 0) == 0.0; }));
    EXPECT_EQ(ObtemInformacao(3, 3), kNoValue);

    EXPECT_TRUE(FinalizaLeitura(2));
    EXPECT_TRUE(FinalizaLeitura(3));
}

}  // namespace
