// Slots of the POS scales read through the exported API from the real simulator, on a
// pseudo-terminal linked as COM1 in the test's working directory and on a loopback TCP port:
// the weight, its changes, and zero acknowledged and refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/slot_api_test.h"
#include "tools/child_process.h"

namespace dalvex::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSimulator = DALVEX_SIM_PATH;
constexpr auto kStartTimeout = 10s;
// A reading of a POS scale takes a request and an answer; a silent one three seconds. Generous
// for the sanitizers on a busy machine.
constexpr auto kChange = 15s;

// The model of the catalogue row named `name`; -1 when there is none.
int32_t ModelNamed(const std::string& name) {
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        char buffer[128] = {};
        ObtemNomeBalanca(model, buffer);
        if (name == buffer) return model;
    }
    return -1;
}

struct Scale {
    const char* name;
    const char* link;  // "serial" or "tcp"
};

class PosSlot : public SlotApiTest, public ::testing::WithParamInterface<Scale> {
  protected:
    // Starts the simulator of the model and a slot reading it.
    void Start(const std::vector<std::string>& state) {
        model_ = ModelNamed(GetParam().name);
        ASSERT_GE(model_, 0) << GetParam().name;
        const bool tcp = std::string(GetParam().link) == "tcp";
        std::vector<std::string> argv = {kSimulator, "--model", std::to_string(model_)};
        argv.insert(argv.end(), state.begin(), state.end());
        if (!tcp) {
            argv.insert(argv.end(), {"--link", "COM1"});
            sim_ = std::make_unique<ChildProcess>(argv);
            ASSERT_TRUE(sim_->WaitForLine("ready: ", kStartTimeout)) << sim_->Errors();
            ASSERT_TRUE(SalvaParametrosBalanca(2, model_, 1, 9600));
        } else {
            // A port the slot's parameter file can hold (four digits): the first free one
            // from a place that depends on the process.
            const int first = 2000 + static_cast<int>(getpid() % 7000);
            int port = 0;
            for (int i = 0; i < 100 && port == 0; ++i) {
                const int tried = 2000 + (first - 2000 + i) % 7000;
                std::vector<std::string> withPort = argv;
                withPort.insert(withPort.end(), {"--tcp", std::to_string(tried)});
                sim_ = std::make_unique<ChildProcess>(withPort);
                if (sim_->WaitForLine("ready: 127.0.0.1:", kStartTimeout)) port = tried;
            }
            ASSERT_NE(port, 0) << sim_->Errors();
            ASSERT_TRUE(
                SalvaParametrosBalancaEthernet(2, model_, 1, 9600, 1, "127.000.000.001", port));
        }
        ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    }
    void Tell(const std::string& command) {
        sim_->Write(command + "\n");
        ASSERT_TRUE(sim_->WaitForLine("ok: ", kStartTimeout)) << sim_->Errors();
    }
    static bool Reads(double status, double net) {
        return Eventually(
            [&] { return ObtemInformacao(2, 0) == status && ObtemInformacao(2, 3) == net; },
            kChange);
    }

    int32_t model_ = -1;
    std::unique_ptr<ChildProcess> sim_;
};

TEST_P(PosSlot, ReadsTheWeightAndZeroesTheScale) {
    Start({"--weight", "1.25", "--decimals", "2"});
    ASSERT_TRUE(Reads(2, 1.25)) << ObtemInformacao(2, 0) << " " << ObtemInformacao(2, 3);
    EXPECT_EQ(ObtemInformacao(2, 8), 2.0);  // decimals

    // Out of range shows no weight; in motion the last weight stays on view.
    Tell("over on");
    EXPECT_TRUE(Reads(3, -99999.0));
    Tell("over off");
    ASSERT_TRUE(Reads(2, 1.25));
    Tell("motion on");
    EXPECT_TRUE(Reads(1, 1.25));

    // In motion the scale ignores the zero; stable it takes it.
    EXPECT_FALSE(ZeraBalanca(2));
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_COMMAND_REFUSED) << UltimoErro().text;
    Tell("motion off");
    ASSERT_TRUE(Reads(2, 1.25));
    EXPECT_TRUE(ZeraBalanca(2)) << UltimoErro().text;
    EXPECT_TRUE(Reads(2, 0.0));

    // The model takes no tare command.
    EXPECT_FALSE(TaraBalanca(2));
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_COMMAND_NOT_SUPPORTED);
    EXPECT_TRUE(FinalizaLeitura(2));
}

INSTANTIATE_TEST_SUITE_P(Scales, PosSlot,
                         ::testing::Values(Scale{"NCI - POS (W, resposta LF/ETX)", "serial"},
                                           Scale{"NCI - POS (W, resposta LF/ETX)", "tcp"},
                                           Scale{"POS 8217 (W, resposta STX/CR)", "serial"},
                                           Scale{"POS 8217 (W, resposta STX/CR)", "tcp"}),
                         [](const auto& test) {
                             return std::string(test.param.name[0] == 'N' ? "Nci" : "Pos8217") +
                                    (std::string(test.param.link) == "tcp" ? "Tcp" : "Serial");
                         });

}  // namespace
}  // namespace dalvex::testing
