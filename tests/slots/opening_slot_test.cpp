// Slots started without waiting for their link (IniciaLeitura), through the exported functions
// only: the start returns at once, the reader opens the link on its own thread and keeps
// trying while the scale is not there, a stop ends an attempt in progress, and parameters no
// attempt could open fail at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/process_entries.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/tcp_scale.h"

namespace {

using dalvex::testing::CountEntries;
using dalvex::testing::Eventually;
using dalvex::testing::MsgErro;
using dalvex::testing::PtyScale;
using dalvex::testing::SettleAt;
using dalvex::testing::SlotApiTest;
using dalvex::testing::TcpScale;
using dalvex::testing::ThreadFailure;
using dalvex::testing::UltimoErro;
using dalvex::testing::UnansweredPort;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kLoopback[] = "127.000.000.001";

DalvexReading Reading(int slot) {
    DalvexReading reading{};
    reading.size = sizeof reading;
    EXPECT_TRUE(ObtemLeitura(slot, &reading));
    return reading;
}

std::string QmtFrame(const char* weight) {
    return std::string("\x02") + "20 " + weight + "000000" + '\r';
}

class OpeningSlot : public SlotApiTest {};

TEST_F(OpeningSlot, AConnectionWithoutAnswerIsOpeningAndAStopEndsItAtOnce) {
    auto port = UnansweredPort::OnStorablePort();
    if (!port->Ready()) GTEST_SKIP() << "this system answers every connection attempt";
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(4, 9, 1, 9600, 1, kLoopback, port->Port()));
    // Under ThreadSanitizer the first thread a process creates also starts the sanitizer's own
    // background thread, which stays: create one before counting.
    std::thread([] {}).join();
    const int threadsBefore = CountEntries("/proc/self/task");
    const int descriptorsBefore = CountEntries("/proc/self/fd");

    // The connection attempt would last 21 s; the start does not wait for it.
    const auto starting = Clock::now();
    ASSERT_TRUE(IniciaLeitura(4)) << MsgErro();
    EXPECT_LT(Clock::now() - starting, 5s);
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_NONE);
    const DalvexReading opening = Reading(4);
    EXPECT_EQ(opening.linkState, DALVEX_LINK_OPENING);
    EXPECT_EQ(opening.status, DALVEX_STATUS_NO_READING);
    EXPECT_EQ(opening.sequence, 0u);

    // The slot is started: a second start is refused, and a price fails at once instead of
    // waiting for a link that is not open.
    EXPECT_FALSE(IniciaLeitura(4));
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_ALREADY_STARTED);
    EXPECT_EQ(MsgErro(),
              "A leitura desta balança já esta inicializada. Use FinalizaLeitura(n) para parar a "
              "leitura.");
    EXPECT_FALSE(EnviaPrecoHW(4, 12.5));
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_PRICE_NOT_ACKNOWLEDGED);
    EXPECT_EQ(MsgErro(),
              "Falha enviando preço/kg. Verifique se a balança esta ligada e conectada.");

    // The stop ends the attempt: the reader and its socket's thread go well before the 21 s.
    const auto stopping = Clock::now();
    ASSERT_TRUE(FinalizaLeitura(4));
    EXPECT_EQ(Reading(4).linkState, DALVEX_LINK_STOPPED);
    EXPECT_EQ(SettleAt("/proc/self/task", threadsBefore), threadsBefore);
    EXPECT_EQ(SettleAt("/proc/self/fd", descriptorsBefore), descriptorsBefore);
    EXPECT_LT(Clock::now() - stopping, 10s);
}

TEST_F(OpeningSlot, AScaleSwitchedOnAfterTheStartIsRead) {
    // COM3 leads nowhere yet: a dangling entry, so that nothing falls back to a real device.
    ASSERT_EQ(symlink("absent", "COM3"), 0);
    ASSERT_TRUE(SalvaParametrosBalanca(2, 0, 3, 9600));
    ASSERT_TRUE(IniciaLeitura(2)) << MsgErro();

    // No port yet: a read error with the reason, also for a client that polls the status.
    ASSERT_TRUE(Eventually([] { return Reading(2).status == DALVEX_STATUS_READ_ERROR; }));
    const DalvexReading waiting = Reading(2);
    EXPECT_EQ(waiting.linkState, DALVEX_LINK_OPENING);
    const std::string problem = waiting.linkProblem;
    EXPECT_EQ(problem.rfind("Erro abrindo porta de comunicação especificada.", 0), 0u) << problem;
    EXPECT_EQ(problem,
              "Erro abrindo porta de comunicação especificada. (COM3 leva a absent, que "
              "não existe)");
    // A client that polls the status meets the same reason, with its code, in its own record.
    EXPECT_EQ(ObtemInformacao(2, DALVEX_FIELD_STATUS), 0.0);
    const ThreadFailure met = UltimoErro();
    EXPECT_EQ(met.code, DALVEX_ERROR_PORT_NOT_FOUND);
    EXPECT_EQ(met.text, problem);
    EXPECT_EQ(MsgErro(), "Erro abrindo porta de comunicação especificada.");

    // Switched on: COM3 now leads to a scale (the entry replaced in one step).
    PtyScale scale(9);
    scale.StartStreaming(QmtFrame("000500"), 20ms);
    ASSERT_EQ(symlink(scale.SlavePath().c_str(), "COM3.next"), 0);
    ASSERT_EQ(rename("COM3.next", "COM3"), 0);
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(2, DALVEX_FIELD_NET) == 500.0; }));
    const DalvexReading read = Reading(2);
    EXPECT_EQ(read.linkState, DALVEX_LINK_READING);
    EXPECT_EQ(read.status, DALVEX_STATUS_STABLE);
    EXPECT_STREQ(read.linkProblem, "");
    EXPECT_TRUE(FinalizaLeitura(2));
}

TEST_F(OpeningSlot, ARefusedConnectionIsTriedAgainUntilTheScaleListens) {
    auto scale = TcpScale::OnStorablePort();
    scale->Stop();  // connection attempts are refused
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(0, 0, 1, 9600, 1, kLoopback, scale->Port()));
    ASSERT_TRUE(IniciaLeitura(0)) << MsgErro();
    ASSERT_TRUE(Eventually([] { return Reading(0).status == DALVEX_STATUS_READ_ERROR; }));
    const DalvexReading refused = Reading(0);
    EXPECT_EQ(refused.linkState, DALVEX_LINK_OPENING);
    EXPECT_STREQ(refused.linkProblem, "Ocorreu o erro 10061 durante a conexão. (conexão recusada)");
    EXPECT_EQ(ObtemInformacao(0, DALVEX_FIELD_STATUS), 0.0);
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_CONNECTION_FAILED);

    scale->Start();
    scale->StartStreaming(
        "\x02"
        "2\x30 000777000000\r",
        20ms);
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(0, DALVEX_FIELD_NET) == 777.0; }, 60s));
    const DalvexReading read = Reading(0);
    EXPECT_EQ(read.linkState, DALVEX_LINK_READING);
    EXPECT_STREQ(read.linkProblem, "");
    EXPECT_TRUE(FinalizaLeitura(0));
}

TEST_F(OpeningSlot, FailsAtOnceWhatNoAttemptCouldOpen) {
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(1, 0, 1, 9600, 1, "000.000.000.000", 9001));
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(2, 0, 2, 9600, 1, "192.168.001.300", 9001));
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(3, 0, 3, 9600, 1, kLoopback, 0));
    ASSERT_TRUE(SalvaParametrosBalanca(4, 0, 0, 9600));
    const std::string noAddress = "Ocorreu o erro 10049 durante a conexão. (endereço inválido)";
    const struct {
        int slot;
        int32_t code;
        std::string text;
    } cases[] = {
        {8, DALVEX_ERROR_SLOT_OUT_OF_RANGE, "O número da balança deve estar entre 0 e 7."},
        {-1, DALVEX_ERROR_SLOT_OUT_OF_RANGE, "O número da balança deve estar entre 0 e 7."},
        {5, DALVEX_ERROR_NOT_CONFIGURED, "Os parâmetros da balança não foram configurados."},
        {1, DALVEX_ERROR_CONNECTION_FAILED, noAddress},
        {2, DALVEX_ERROR_CONNECTION_FAILED, noAddress},
        {3, DALVEX_ERROR_CONNECTION_FAILED, noAddress},
        {4, DALVEX_ERROR_PORT_INVALID,
         "Porta de comunicação inválida. (COM0 não é um número de porta)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_FALSE(IniciaLeitura(c.slot));
        const ThreadFailure failure = UltimoErro();
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.text, c.text);
        // The library-wide text stays the fixed one.
        EXPECT_EQ(MsgErro(), c.text.substr(0, c.text.find(" (")));
        if (c.slot >= 0 && c.slot < 8) {
            EXPECT_EQ(Reading(c.slot).linkState, DALVEX_LINK_STOPPED);
        }
    }
}

}  // namespace
