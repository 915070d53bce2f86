// Ethernet slots end to end, through the exported functions only: fake scales on TCP ports
// of 127.0.0.1 read by every decoder unchanged, a refused connection, and a scale that goes
// away and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/process_entries.h"
#include "support/slot_api_test.h"
#include "support/tcp_scale.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using dalvex::testing::ThreadFailure;
using dalvex::testing::UltimoErro;
using namespace std::chrono_literals;
using dalvex::testing::CountEntries;
using dalvex::testing::SettleAt;
using dalvex::testing::TcpScale;

constexpr char kLoopback[] = "127.000.000.001";

// Polls until `field` of `slot` holds `value`, for up to `limit`.
bool WaitForValue(int slot, int field, double value, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ObtemInformacao(slot, field) == value) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class EthernetSlot : public SlotApiTest {};

TEST_F(EthernetSlot, ReadsAContinuousScaleAndResumesWhenItComesBack) {
    auto scale = TcpScale::OnStorablePort();
    const std::string frame =
        "\x02"
        "4\x30 012340000100\r";
    scale->StartStreaming(frame, 20ms);
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(2, 0, 1, 9600, 1, kLoopback, scale->Port()));
    ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(2, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 1), 124.40);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 2), 1.00);
    EXPECT_DOUBLE_EQ(ObtemInformacao(2, 3), 123.40);
    EXPECT_EQ(ObtemInformacao(2, 8), 2.0);

    // The scale goes away: readings fail, the reader keeps trying.
    scale->StopStreaming();
    scale->Stop();
    EXPECT_TRUE(WaitForValue(2, 0, 0.0, 60s));
    EXPECT_EQ(ObtemInformacao(2, 3), DALVEX_NO_VALUE);

    // It comes back on the same port: readings resume by themselves.
    scale->Start();
    scale->StartStreaming(
        "\x02"
        "2\x30 000777000000\r",
        20ms);
    EXPECT_TRUE(WaitForValue(2, 3, 777.0, 60s));
    EXPECT_EQ(ObtemInformacao(2, 0), 2.0);
    EXPECT_GE(scale->Connections(), 2);

    // Stopped: the scale sees the connection close, and nothing reconnects.
    ASSERT_TRUE(FinalizaLeitura(2));
    const int connections = scale->Connections();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(scale->Connections(), connections);
}

TEST_F(EthernetSlot, ReadsAndPricesAHwScale) {
    auto scale = TcpScale::OnStorablePort();
    std::string prices;
    scale->OnReceive([&prices](const std::string& bytes, TcpScale& self) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == 0x05) self.Send("\x02 1.234 001250 001542\x03");
            if (bytes[i] == 0x02 && i + 7 < bytes.size() && bytes[i + 7] == 0x03) {
                prices += bytes.substr(i + 1, 6) + ";";
                self.Send("\x06");
                i += 7;
            }
        }
    });
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(5, 9, 2, 9600, 1, kLoopback, scale->Port()));
    ASSERT_TRUE(InicializaLeitura(5)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(5, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(5, 3), 1.234);
    EXPECT_DOUBLE_EQ(ObtemInformacao(5, 6), 1250);
    EXPECT_DOUBLE_EQ(ObtemInformacao(5, 7), 1542);
    // Each price goes out once: the acknowledgement ends the reader's wait as it arrives, so
    // no attempt runs out and repeats the frame, and no stray ACK is left for the next reading.
    std::string expected;
    for (const double price : {12.5, 0.5, 9999.99, 1.0, 250.0}) {
        EXPECT_TRUE(EnviaPrecoHW(5, price)) << MsgErro();
        char text[16];
        std::snprintf(text, sizeof text, "%06.0f;", price * 100);
        expected += text;
    }
    EXPECT_TRUE(WaitForValue(5, 0, 2.0, 60s));
    ASSERT_TRUE(FinalizaLeitura(5));
    EXPECT_EQ(prices, expected);
}

TEST_F(EthernetSlot, AStoppedSlotGivesBackItsThreadsWhenItsReaderEnds) {
    auto scale = TcpScale::OnStorablePort();
    scale->StartStreaming(
        "\x02"
        "2\x30 000777000000\r",
        20ms);
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(3, 0, 1, 9600, 1, kLoopback, scale->Port()));
    const int threadsBefore = CountEntries("/proc/self/task");
    ASSERT_TRUE(InicializaLeitura(3)) << MsgErro();
    EXPECT_EQ(ObtemInformacao(3, 0), 2.0);
    ASSERT_TRUE(FinalizaLeitura(3));
    // No further call into the library: the reader and its socket's thread go by themselves.
    EXPECT_EQ(SettleAt("/proc/self/task", threadsBefore), threadsBefore);
}

TEST_F(EthernetSlot, AStopDuringTheConnectionEndsTheStartAndAWaitingPrice) {
    auto port = dalvex::testing::UnansweredPort::OnStorablePort();
    if (!port->Ready()) GTEST_SKIP() << "this system answers every connection attempt";
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(4, 9, 1, 9600, 1, kLoopback, port->Port()));
    // Under ThreadSanitizer the first thread a process creates also starts the sanitizer's own
    // background thread, which stays: create one before counting.
    std::thread([] {}).join();
    const int threadsBefore = CountEntries("/proc/self/task");

    // The start waits for a connection that gets no answer (about 21 s).
    auto start = std::async(std::launch::async, [] {
        const bool started = InicializaLeitura(4);
        return std::make_pair(started, MsgErro());
    });
    // The slot is claimed as soon as the start begins (its decimals then read 0 instead of
    // -99999); a price request then waits for a reader that has not started yet.
    auto claimed = [] { return ObtemInformacao(4, DALVEX_FIELD_DECIMALS) == 0.0; };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!claimed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(claimed());
    // Two price requests: one is refused at once, which shows the other in flight.
    const auto requestPrice = [] {
        const bool sent = EnviaPrecoHW(4, 12.5);
        return std::make_pair(sent, MsgErro());
    };
    auto first = std::async(std::launch::async, requestPrice);
    auto second = std::async(std::launch::async, requestPrice);
    while (first.wait_for(10ms) != std::future_status::ready &&
           second.wait_for(10ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }

    ASSERT_TRUE(FinalizaLeitura(4));
    ASSERT_EQ(start.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    const auto [started, startText] = start.get();
    EXPECT_FALSE(started);
    EXPECT_EQ(startText, "A leitura desta balança foi finalizada durante a operação.");
    std::vector<std::string> priceTexts;
    for (auto* price : {&first, &second}) {
        const auto [sent, text] = price->get();
        EXPECT_FALSE(sent);
        priceTexts.push_back(text);
    }
    std::sort(priceTexts.begin(), priceTexts.end());
    EXPECT_EQ(priceTexts, (std::vector<std::string>{
                              "A leitura desta balança foi finalizada durante a operação.",
                              "Já existe um envio de preço/kg em andamento para esta balança."}));
    // The stop was not lost: the slot is empty and no reader runs for it.
    EXPECT_EQ(ObtemInformacao(4, 0), DALVEX_NO_VALUE);
    EXPECT_EQ(MsgErro(), "Balança não foi inicializada.");
    EXPECT_EQ(SettleAt("/proc/self/task", threadsBefore), threadsBefore);
}

TEST_F(EthernetSlot, ReportsAConnectionTheScaleRefuses) {
    auto scale = TcpScale::OnStorablePort();
    const int port = scale->Port();
    scale->Stop();  // nothing listens there any more
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(0, 0, 1, 9600, 1, kLoopback, port));
    EXPECT_FALSE(InicializaLeitura(0));
    EXPECT_EQ(MsgErro(), "Ocorreu o erro 10061 durante a conexão.");
    const ThreadFailure failure = UltimoErro();
    EXPECT_EQ(failure.code, DALVEX_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(failure.text, "Ocorreu o erro 10061 durante a conexão. (conexão recusada)");
    EXPECT_EQ(ObtemInformacao(0, 0), DALVEX_NO_VALUE);  // the slot stayed empty
}

TEST_F(EthernetSlot, RefusesAStoredAddressThatIsNoAddress) {
    for (const char* address : {"000.000.000.000", "192.168.001.300"}) {
        ASSERT_TRUE(SalvaParametrosBalancaEthernet(1, 0, 1, 9600, 1, address, 9001));
        EXPECT_FALSE(InicializaLeitura(1)) << address;
        EXPECT_EQ(MsgErro(), "Ocorreu o erro 10049 durante a conexão.") << address;
        EXPECT_EQ(UltimoErro().text, "Ocorreu o erro 10049 durante a conexão. (endereço inválido)")
            << address;
    }
}

}  // namespace
