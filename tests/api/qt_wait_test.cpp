// The library's waits in a Qt client: they dispatch the client's events, so a timer of the
// client runs inside them; when that timer stops the slot being waited on, the wait ends
// with the failure result and a text instead of touching a released reader.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <string>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::MsgErro;
using dalvex::testing::PtyScale;

class QtWait : public ::testing::Test {
  protected:
    QtWait() : app_(argc_, argv_) {}
    void TearDown() override { FinalizaLeitura(0); }

    int argc_ = 1;
    char name_[8] = "qt_wait";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_;
    dalvex::testing::TempWorkDir dir_;
};

TEST_F(QtWait, AStatusWaitEndsWhenAHandlerStopsTheSlot) {
    PtyScale scale(1);  // silent: the first reading never ends well before the timer
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(0));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        FinalizaLeitura(0);
    });
    // The first reading of a silent line takes about 1.3 s (four reads); the timer runs in
    // the first turn of the wait.
    EXPECT_EQ(ObtemInformacao(0, 0), -99999.0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(MsgErro(), "A leitura desta balança foi finalizada durante a operação.");
}

TEST_F(QtWait, APriceWaitEndsWhenAHandlerStopsTheSlot) {
    PtyScale scale(1);  // a HW scale that never answers: the send would take about 4 s
    ASSERT_TRUE(SalvaParametrosBalanca(0, 9, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(0));
    bool ran = false;
    QTimer::singleShot(200, [&] {
        ran = true;
        FinalizaLeitura(0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EnviaPrecoHW(0, 12.5));
    EXPECT_TRUE(ran);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(MsgErro(), "A leitura desta balança foi finalizada durante a operação.");
}

}  // namespace
