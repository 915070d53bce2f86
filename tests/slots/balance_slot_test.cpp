// Slots of balances of the standard command set against the real simulator, on a
// pseudo-terminal linked as COMn and on a loopback TCP port, through the exported functions:
// readings, zero and tare acknowledged, refused and unanswered, one command at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/slot_api_test.h"
#include "tools/child_process.h"

namespace dalvex::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSimulator = DALVEX_SIM_PATH;
constexpr auto kStartTimeout = 10s;
constexpr char kLoopback[] = "127.000.000.001";

// The catalogue number of the model named `name`, as a client finds it.
int32_t ModelNamed(const char* name) {
    char text[64];
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        ObtemNomeBalanca(model, text);
        if (std::string(text) == name) return model;
    }
    return -1;
}

std::vector<std::string> SimulatorArgs(int32_t model, std::vector<std::string> link) {
    std::vector<std::string> args{kSimulator,   "--model", std::to_string(model), "--weight", "2.5",
                                  "--decimals", "2",       "--interval",          "20"};
    args.insert(args.end(), link.begin(), link.end());
    return args;
}

// Changes the simulated scale with a line command and waits for its confirmation.
void Tell(ChildProcess& sim, const std::string& command) {
    sim.Write(command + "\n");
    ASSERT_TRUE(sim.WaitForLine("ok: ", kStartTimeout)) << command << ": " << sim.Errors();
}

bool Shows(int32_t slot, double status, double net) {
    return Eventually(
        [&] { return ObtemInformacao(slot, 0) == status && ObtemInformacao(slot, 3) == net; }, 10s);
}

class BalanceSlot : public SlotApiTest {
  protected:
    // The request model on COM4 (serial) or on a loopback port (TCP), started in `slot`.
    std::unique_ptr<ChildProcess> StartSerial(int32_t slot) {
        auto sim = std::make_unique<ChildProcess>(SimulatorArgs(model_, {"--link", "COM4"}));
        EXPECT_TRUE(sim->WaitForLine("ready: ", kStartTimeout)) << sim->Errors();
        EXPECT_TRUE(SalvaParametrosBalanca(slot, model_, 4, 9600)) << MsgErro();
        EXPECT_TRUE(InicializaLeitura(slot)) << MsgErro();
        return sim;
    }
    std::unique_ptr<ChildProcess> StartTcp(int32_t slot) {
        // A port the parameter file holds (four digits), free when the simulator takes it.
        const int first = 2000 + static_cast<int>(getpid() % 7000);
        for (int i = 0; i < 50; ++i) {
            const int port = 2000 + (first - 2000 + 97 * i) % 7000;
            auto sim = std::make_unique<ChildProcess>(
                SimulatorArgs(model_, {"--tcp", std::to_string(port)}));
            if (!sim->WaitForLine("ready: ", kStartTimeout)) continue;
            EXPECT_TRUE(SalvaParametrosBalancaEthernet(slot, model_, 1, 9600, 1, kLoopback, port))
                << MsgErro();
            EXPECT_TRUE(InicializaLeitura(slot)) << MsgErro();
            return sim;
        }
        ADD_FAILURE() << "no free port for the simulator";
        return nullptr;
    }

    const int32_t model_ = ModelNamed("SICS - Comando SI");
};

// Reads, tares and zeroes; a refusal and each answer mode of the weight request.
void ReadAndCommand(ChildProcess& sim, int32_t slot) {
    EXPECT_TRUE(Shows(slot, 2, 2.5));
    EXPECT_EQ(ObtemInformacao(slot, 8), 2.0);
    EXPECT_EQ(ObtemInformacao(slot, 1), DALVEX_NO_VALUE);  // the answer has no gross

    EXPECT_TRUE(TaraBalanca(slot)) << MsgErro();
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_NONE);
    EXPECT_TRUE(Shows(slot, 2, 0));
    Tell(sim, "w 1.25");
    EXPECT_TRUE(Shows(slot, 2, 1.25));
    EXPECT_TRUE(ZeraBalanca(slot)) << MsgErro();
    EXPECT_TRUE(Shows(slot, 2, 0));

    Tell(sim, "zt refuse");
    for (auto command : {&ZeraBalanca, &TaraBalanca}) {
        EXPECT_FALSE(command(slot));
        EXPECT_EQ(MsgErro(),
                  "A balança recusou o comando. Verifique se o peso está estável e dentro da "
                  "faixa.");
        EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_COMMAND_REFUSED);
    }

    // The reading goes on after the commands, in every state the balance answers.
    Tell(sim, "w -0.5");
    Tell(sim, "motion on");
    EXPECT_TRUE(Shows(slot, 1, -0.5));
    Tell(sim, "motion off");
    Tell(sim, "over on");
    EXPECT_TRUE(Shows(slot, 3, DALVEX_NO_VALUE));
    Tell(sim, "over off");
    for (const char* fault : {"fault split", "fault noise"}) {
        Tell(sim, fault);
        Tell(sim, "w -0.75");
        EXPECT_TRUE(Shows(slot, 2, -0.75)) << fault;
        Tell(sim, "w -0.5");
        EXPECT_TRUE(Shows(slot, 2, -0.5)) << fault;
    }
    Tell(sim, "fault none");
    for (const char* mode : {"answer busy", "answer error", "fault silent"}) {
        Tell(sim, mode);
        EXPECT_TRUE(Shows(slot, 0, DALVEX_NO_VALUE)) << mode;
        Tell(sim, "answer normal");
        Tell(sim, "fault none");
        EXPECT_TRUE(Shows(slot, 2, -0.5)) << mode;
    }
}

TEST_F(BalanceSlot, ReadsZeroesAndTaresOverASerialLine) {
    ASSERT_GE(model_, 0);
    auto sim = StartSerial(5);
    ReadAndCommand(*sim, 5);
}

TEST_F(BalanceSlot, ReadsZeroesAndTaresOverTcp) {
    ASSERT_GE(model_, 0);
    auto sim = StartTcp(6);
    ASSERT_NE(sim, nullptr);
    ReadAndCommand(*sim, 6);
}

// A balance that does not answer: the command fails within its bound, and a second command
// meanwhile is refused at once; afterwards the slot reads as before.
TEST_F(BalanceSlot, AnUnansweredCommandEndsWithinItsBoundAndHoldsOffAnother) {
    ASSERT_GE(model_, 0);
    auto sim = StartSerial(2);
    EXPECT_TRUE(Shows(2, 2, 2.5));
    Tell(*sim, "zt none");
    const auto command = [](bool (*send)(int32_t)) {
        const auto start = std::chrono::steady_clock::now();
        const bool done = send(2);
        return std::make_pair(
            done, std::make_pair(UltimoErro().code, std::chrono::steady_clock::now() - start));
    };
    auto zero = std::async(std::launch::async, command, &ZeraBalanca);
    auto tare = std::async(std::launch::async, command, &TaraBalanca);
    std::vector<int32_t> codes;
    for (auto* future : {&zero, &tare}) {
        const auto [done, failure] = future->get();
        EXPECT_FALSE(done);
        codes.push_back(failure.first);
        if (failure.first == DALVEX_ERROR_COMMAND_NOT_ANSWERED) {
            // 10 s for the answer, after at most the reading in progress.
            EXPECT_GE(failure.second, 10s);
            EXPECT_LT(failure.second, 20s);
        }
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes,
              (std::vector<int32_t>{DALVEX_ERROR_COMMAND_BUSY, DALVEX_ERROR_COMMAND_NOT_ANSWERED}));
    EXPECT_TRUE(Shows(2, 2, 2.5));

    // Stopped slots and the listening model take no command.
    ASSERT_TRUE(FinalizaLeitura(2));
    EXPECT_FALSE(ZeraBalanca(2));
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_NOT_STARTED);
}

TEST_F(BalanceSlot, TheListeningModelReadsTheStreamAndTakesNoCommand) {
    const int32_t listening = ModelNamed("SICS - Envio continuo");
    ASSERT_GE(listening, 0);
    ChildProcess sim(SimulatorArgs(listening, {"--link", "COM7"}));
    ASSERT_TRUE(sim.WaitForLine("ready: ", kStartTimeout)) << sim.Errors();
    ASSERT_TRUE(SalvaParametrosBalanca(1, listening, 7, 9600));
    ASSERT_TRUE(InicializaLeitura(1)) << MsgErro();
    EXPECT_TRUE(Shows(1, 2, 2.5));
    Tell(sim, "w 3.75");
    EXPECT_TRUE(Shows(1, 2, 3.75));
    EXPECT_FALSE(ZeraBalanca(1));
    EXPECT_EQ(MsgErro(), "O modelo de balança não aceita este comando.");
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_COMMAND_NOT_SUPPORTED);
    Tell(sim, "motion on");
    EXPECT_TRUE(Shows(1, 1, 3.75));
}

}  // namespace
}  // namespace dalvex::testing
