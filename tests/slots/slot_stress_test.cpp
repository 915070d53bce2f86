// Eight slots started, polled and stopped in a loop from several client threads while fake
// scales stream and price requests are in flight. Afterwards no reader thread and no
// descriptor is left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/process_entries.h"
#include "support/pty_scale.h"
#include "support/tcp_scale.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dalvex::testing::CountEntries;
using dalvex::testing::PtyScale;
using dalvex::testing::SettleAt;

TEST(SlotStress, EightSlotsFromSeveralClientThreads) {
    dalvex::testing::TempWorkDir dir;
    constexpr int kHwSlot = 7;
    std::vector<std::unique_ptr<PtyScale>> scales;
    for (int slot = 0; slot < 8; ++slot) {
        scales.push_back(std::make_unique<PtyScale>(slot + 1));
        if (slot == kHwSlot) {
            scales.back()->StartAnswering([](std::string& pending) {
                std::string reply;
                for (; !pending.empty(); pending.erase(0, 1)) {
                    if (pending[0] == 0x05) reply += "\x02 0.500 001000 000500\x03";
                    if (pending[0] == 0x03) reply += "\x06";  // end of a price frame
                }
                return reply;
            });
            ASSERT_TRUE(SalvaParametrosBalanca(slot, 9, slot + 1, 38400));
        } else {
            std::string frame =
                "\x02"
                "2\x30 00" +
                std::to_string(1000 + slot) + "000000\r";
            scales.back()->StartStreaming(frame, 5ms);
            ASSERT_TRUE(SalvaParametrosBalanca(slot, 0, slot + 1, 38400));
        }
    }
    const int threadsBefore = CountEntries("/proc/self/task");
    const int descriptorsBefore = CountEntries("/proc/self/fd");

    std::atomic<int> readings{0};
    std::atomic<int> prices{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([c, &readings, &prices] {
            std::mt19937 random(static_cast<unsigned>(c));
            for (int i = 0; i < 25; ++i) {
                const int slot = static_cast<int>(random() % 8);
                InicializaLeitura(slot);
                const double status = ObtemInformacao(slot, 0);
                if (status == 2.0) ++readings;
                for (int field = 1; field < 12; ++field) ObtemInformacao(slot, field);
                if (slot == kHwSlot && EnviaPrecoHW(slot, 12.5)) ++prices;
                if (random() % 2 == 0) FinalizaLeitura(slot);
                char text[101];
                ObtemMsgErro(text);
            }
        });
    }
    for (auto& client : clients) client.join();
    for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(FinalizaLeitura(slot));

    EXPECT_GT(readings.load(), 0);
    EXPECT_LE(SettleAt("/proc/self/task", threadsBefore), threadsBefore);
    EXPECT_LE(SettleAt("/proc/self/fd", descriptorsBefore), descriptorsBefore);
    std::printf("stable readings %d, prices acknowledged %d\n", readings.load(), prices.load());
}

// Start, price and stop of the same slot from several threads at once, for a serial and an
// Ethernet HW scale: every call returns, a stop is never lost (no reader runs for an empty
// slot), and nothing is left behind. Run under ThreadSanitizer, it also shows that no link
// state is touched by two threads without order.
TEST(SlotStress, StartPriceAndStopOfOneSlotRaceFromSeveralThreads) {
    dalvex::testing::TempWorkDir dir;
    const auto answer = [](std::string& pending) {
        std::string reply;
        for (; !pending.empty(); pending.erase(0, 1)) {
            if (pending[0] == 0x05) reply += "\x02 0.500 001000 000500\x03";
            if (pending[0] == 0x03) reply += "\x06";  // end of a price frame
        }
        return reply;
    };
    PtyScale serialScale(1);
    serialScale.StartAnswering(answer);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 9, 1, 38400));
    auto tcpScale = dalvex::testing::TcpScale::OnStorablePort();
    std::string tcpPending;
    tcpScale->OnReceive([&](const std::string& bytes, dalvex::testing::TcpScale& self) {
        tcpPending += bytes;
        self.Send(answer(tcpPending));
    });
    ASSERT_TRUE(
        SalvaParametrosBalancaEthernet(1, 9, 2, 9600, 1, "127.000.000.001", tcpScale->Port()));
    const int threadsBefore = CountEntries("/proc/self/task");
    const int descriptorsBefore = CountEntries("/proc/self/fd");

    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([c] {
            std::mt19937 random(static_cast<unsigned>(100 + c));
            for (int i = 0; i < 40; ++i) {
                const int slot = static_cast<int>(random() % 2);
                switch (random() % 4) {
                    case 0:
                        InicializaLeitura(slot);
                        break;
                    case 1:
                        FinalizaLeitura(slot);
                        break;
                    case 2:
                        EnviaPrecoHW(slot, 1.5);
                        break;
                    default:
                        ObtemInformacao(slot, 3);
                        break;
                }
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_TRUE(FinalizaLeitura(0));
    EXPECT_TRUE(FinalizaLeitura(1));

    // Both slots are stopped and start again normally. (An answer the scale still owed a
    // stopped reader may spoil the first reading: stable readings follow.)
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(ObtemInformacao(slot, 0), DALVEX_NO_VALUE) << slot;
        ASSERT_TRUE(InicializaLeitura(slot)) << slot;
        double status = ObtemInformacao(slot, 0);
        for (int i = 0; i < 500 && status != 2.0; ++i) {
            std::this_thread::sleep_for(20ms);
            status = ObtemInformacao(slot, 0);
        }
        EXPECT_EQ(status, 2.0) << slot;
        EXPECT_TRUE(EnviaPrecoHW(slot, 2.5)) << slot;
        EXPECT_TRUE(FinalizaLeitura(slot));
    }
    EXPECT_LE(SettleAt("/proc/self/task", threadsBefore), threadsBefore);
    EXPECT_LE(SettleAt("/proc/self/fd", descriptorsBefore), descriptorsBefore);
}

}  // namespace
