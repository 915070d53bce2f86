// Slots of continuously transmitting indicators of other makers, through the exported
// functions only: fake scales on pseudo-terminals, parameters in a temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using namespace std::chrono_literals;
using dalvex::testing::PtyScale;

constexpr double kNoValue = -99999.0;

class ListeningSlot : public SlotApiTest {
  protected:
    // Streams `frame` and waits, with a generous bound, until the slot shows `status`.
    static bool Shows(
        PtyScale& scale, const std::string& frame, int slot, double status,
        const std::function<bool()>& also = [] { return true; }) {
        scale.StartStreaming(frame, 20ms);
        for (int i = 0; i < 250; ++i) {
            if (ObtemInformacao(slot, 0) == status && also()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

// Weighing form: state, four unused bytes, sign, seven weight characters, unit, CR LF.
std::string Wt300(const char* state, char sign, const char* weight) {
    return std::string(state) + "GS, " + sign + weight + "kg\r\n";
}

TEST_F(ListeningSlot, ReadsEveryFieldOfAWt300Scale) {
    PtyScale scale(3);
    scale.StartStreaming(Wt300("ST", '+', "0012.34"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(2, 18, 3, 9600));
    ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(2, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 1), 12.34);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 2), 0.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 3), 12.34);
    EXPECT_EQ(ObtemInformacao(2, 8), 2.0);
    for (int field : {4, 5, 6, 7, 9, 10, 11}) {
        EXPECT_EQ(ObtemInformacao(2, field), kNoValue) << field;
    }

    // In motion the values read are still shown; overload empties them; a negative weight.
    EXPECT_TRUE(Shows(scale, Wt300("US", '+', "0015.00"), 2, 1.0,
                      [] { return ObtemInformacao(2, 3) == 15.0; }));
    EXPECT_TRUE(Shows(scale, Wt300("OL", '+', "9999999"), 2, 3.0));
    EXPECT_EQ(ObtemInformacao(2, 3), kNoValue);
    EXPECT_TRUE(Shows(scale, Wt300("ST", '-', "00003.5"), 2, 2.0,
                      [] { return ObtemInformacao(2, 3) == -3.5; }));
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 1), -3.5);
    EXPECT_EQ(ObtemInformacao(2, 8), 1.0);

    // A silent scale reads as read errors with no values.
    scale.StopStreaming();
    EXPECT_TRUE(Shows(scale, "", 2, 0.0));
    EXPECT_EQ(ObtemInformacao(2, 3), kNoValue);
    EXPECT_TRUE(FinalizaLeitura(2));
}

TEST_F(ListeningSlot, ReadsTheGrossOfAnLd2052Scale) {
    PtyScale scale(4);
    // SOH, six weight characters, two unused bytes, status, STX.
    const auto frame = [](const char* weight, char status) {
        return "\x01" + std::string(weight) + "kg" + status + "\x02";
    };
    scale.StartStreaming(frame("012.34", ' '), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(5, 22, 4, 9600));
    ASSERT_TRUE(InicializaLeitura(5)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(5, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(5, 1), 12.34);
    // The scale sends no tare, net, count or average weight.
    for (int field : {2, 3, 4, 5, 6, 7, 9, 10, 11}) {
        EXPECT_EQ(ObtemInformacao(5, field), kNoValue) << field;
    }
    EXPECT_TRUE(
        Shows(scale, frame("000500", 'I'), 5, 1.0, [] { return ObtemInformacao(5, 1) == 500.0; }));
    EXPECT_TRUE(Shows(scale, frame("000500", 'N'), 5, 3.0));
    EXPECT_DOUBLE_EQ(ObtemInformacao(5, 1), 500.0);
    // A refused weight: gross 0 with a read error, never a stable reading.
    EXPECT_TRUE(Shows(scale, frame("0x0500", ' '), 5, 0.0));
    EXPECT_EQ(ObtemInformacao(5, 1), 0.0);
    EXPECT_TRUE(FinalizaLeitura(5));
}

TEST_F(ListeningSlot, ReadsTheNetOfALexusMatrixScale) {
    PtyScale scale(6);
    scale.StartStreaming("=012.50\r\n", 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 23, 6, 9600));
    ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(0, 3), 12.5);
    EXPECT_EQ(ObtemInformacao(0, 8), 2.0);
    EXPECT_EQ(ObtemInformacao(0, 1), kNoValue);
    EXPECT_EQ(ObtemInformacao(0, 2), kNoValue);
    // A value that is no number is a read error, not a stable zero.
    EXPECT_TRUE(Shows(scale, "=abc123\r\n", 0, 0.0));
    EXPECT_EQ(ObtemInformacao(0, 3), kNoValue);
    EXPECT_TRUE(FinalizaLeitura(0));
}

}  // namespace
