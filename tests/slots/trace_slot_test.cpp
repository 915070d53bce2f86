// The byte trace through the exported functions: a slot's trace shows what its reader wrote to
// and read from the scale, over a serial line and over TCP, and nothing of another slot; a port
// driven by a decoder export has a trace of its own; tracing is off until switched on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"
#include "support/tcp_scale.h"

namespace {

using dalvex::testing::Eventually;
using dalvex::testing::MsgErro;
using dalvex::testing::PtyScale;
using dalvex::testing::SlotApiTest;
using dalvex::testing::TcpScale;
using namespace std::chrono_literals;

constexpr char kLoopback[] = "127.000.000.001";

// A frame of the model 16 scale, which streams: stable, net 12,34, tare 1,00.
const std::string kStreamedFrame = "\x02\x22 0123400100\x03";

// Every record kept for `slot` (or `port`), oldest first.
std::vector<DalvexTraceRecord> SlotRecords(int32_t slot, uint64_t after = 0) {
    std::vector<DalvexTraceRecord> records(2048);
    const int32_t n = ObtemRastreio(slot, after, records.data(), 2048);
    records.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return records;
}

std::vector<DalvexTraceRecord> PortRecords(HANDLE* port) {
    std::vector<DalvexTraceRecord> records(2048);
    const int32_t n = ObtemRastreioPorta(port, 0, records.data(), 2048);
    records.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return records;
}

// The bytes of every record of one direction, joined in order.
std::string Bytes(const std::vector<DalvexTraceRecord>& records, int32_t direction) {
    std::string bytes;
    for (const auto& r : records) {
        if (r.direction == direction) bytes.append(reinterpret_cast<const char*>(r.data), r.length);
    }
    return bytes;
}

// Numbers follow each other without a gap, and times never go back.
void ExpectInOrder(const std::vector<DalvexTraceRecord>& records) {
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, records[i - 1].sequence + 1);
        EXPECT_GE(records[i].timeMs, records[i - 1].timeMs);
    }
}

// A scale that answers each SOH with `answer` (a Micheletti scale).
class AnsweringPty {
  public:
    AnsweringPty(int port, std::string answer) : pty_(port), answer_(std::move(answer)) {
        pty_.StartAnswering([this](std::string& pending) {
            std::string reply;
            for (char byte : pending) {
                if (byte == '\x01') reply += answer_;
            }
            pending.clear();
            return reply;
        });
    }

  private:
    PtyScale pty_;
    const std::string answer_;
};

class SlotTrace : public SlotApiTest {
  protected:
    void TearDown() override {
        SlotApiTest::TearDown();
        for (int slot = 0; slot < DALVEX_SLOT_COUNT; ++slot) AtivaRastreio(slot, false);
    }
};

// Two serial slots read at once: each trace holds its own scale's requests and answers whole,
// never a byte of the other; a third slot that nobody switched on records nothing.
TEST_F(SlotTrace, SerialSlotSeesEveryByteOfItsOwnLineOnly) {
    const std::string answerA = std::string("\x01\x01") + "001234" + "000100";
    const std::string answerB = std::string("\x01\x01") + "005678" + "000200";
    AnsweringPty scaleA(3, answerA);
    AnsweringPty scaleB(4, answerB);
    PtyScale streaming(5);
    streaming.StartStreaming(kStreamedFrame, 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(2, 14, 3, 9600));
    ASSERT_TRUE(SalvaParametrosBalanca(3, 14, 4, 9600));
    ASSERT_TRUE(SalvaParametrosBalanca(4, 16, 5, 9600));
    ASSERT_TRUE(AtivaRastreio(2, true)) << MsgErro();
    ASSERT_TRUE(AtivaRastreio(3, true));
    ASSERT_TRUE(InicializaLeitura(2)) << MsgErro();
    ASSERT_TRUE(InicializaLeitura(3)) << MsgErro();
    ASSERT_TRUE(InicializaLeitura(4)) << MsgErro();
    ASSERT_EQ(ObtemInformacao(2, 0), 2.0);
    ASSERT_EQ(ObtemInformacao(3, 0), 2.0);
    // Three answers of each scale read at least.
    ASSERT_TRUE(Eventually([] {
        return Bytes(SlotRecords(2), DALVEX_TRACE_READ).size() >= 42 &&
               Bytes(SlotRecords(3), DALVEX_TRACE_READ).size() >= 42;
    }));
    ASSERT_TRUE(FinalizaLeitura(2));
    ASSERT_TRUE(FinalizaLeitura(3));
    ASSERT_TRUE(FinalizaLeitura(4));

    for (const auto& [slot, answer, other] :
         {std::tuple{2, answerA, answerB}, std::tuple{3, answerB, answerA}}) {
        SCOPED_TRACE(slot);
        const auto records = SlotRecords(slot);
        ExpectInOrder(records);
        const std::string written = Bytes(records, DALVEX_TRACE_WRITE);
        const std::string read = Bytes(records, DALVEX_TRACE_READ);
        // Requests only, one SOH each; the answers read are whole answers of this scale.
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.find_first_not_of('\x01'), std::string::npos);
        ASSERT_GE(read.size(), 3 * answer.size());
        EXPECT_EQ(read.find(other.substr(2)), std::string::npos);
        EXPECT_NE(read.find(answer + answer), std::string::npos);
    }
    // Off by default: the streaming slot's bytes went nowhere.
    EXPECT_TRUE(SlotRecords(4).empty());
    // The records stay after the stop, and asking after the last gives nothing new.
    const auto kept = SlotRecords(2);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(SlotRecords(2, kept.back().sequence).empty());
    EXPECT_EQ(SlotRecords(2, kept[kept.size() - 2].sequence).size(), 1u);
}

// Over TCP the trace shows the request and the answer of a HW scale, and the price sent to it.
TEST_F(SlotTrace, TcpSlotSeesBothDirections) {
    // Before the scale: its thread sends the answer until the scale is gone.
    const std::string answer = "\x02 1.234 001250 001542\x03";
    auto scale = TcpScale::OnStorablePort();
    scale->OnReceive([&](const std::string& bytes, TcpScale& self) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == 0x05) self.Send(answer);
            if (bytes[i] == 0x02 && i + 7 < bytes.size() && bytes[i + 7] == 0x03) {
                self.Send("\x06");
                i += 7;
            }
        }
    });
    ASSERT_TRUE(SalvaParametrosBalancaEthernet(5, 9, 2, 9600, 1, kLoopback, scale->Port()));
    ASSERT_TRUE(AtivaRastreio(5, true));
    ASSERT_TRUE(InicializaLeitura(5)) << MsgErro();
    ASSERT_EQ(ObtemInformacao(5, 0), 2.0);
    ASSERT_TRUE(EnviaPrecoHW(5, 12.5)) << MsgErro();
    ASSERT_TRUE(FinalizaLeitura(5));

    const auto records = SlotRecords(5);
    ExpectInOrder(records);
    const std::string written = Bytes(records, DALVEX_TRACE_WRITE);
    const std::string read = Bytes(records, DALVEX_TRACE_READ);
    EXPECT_NE(written.find('\x05'), std::string::npos);
    EXPECT_NE(written.find("\x02"
                           "001250\x03"),
              std::string::npos);
    EXPECT_NE(read.find(answer), std::string::npos);
    EXPECT_NE(read.find('\x06'), std::string::npos);
}

// Switching a trace on again starts it empty, numbers going on; while off nothing is added.
TEST_F(SlotTrace, SwitchingOffKeepsAndOnAgainEmpties) {
    PtyScale streaming(6);
    streaming.StartStreaming(kStreamedFrame, 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(6, 16, 6, 9600));
    ASSERT_TRUE(AtivaRastreio(6, true));
    ASSERT_TRUE(InicializaLeitura(6)) << MsgErro();
    ASSERT_TRUE(Eventually([] { return SlotRecords(6).size() >= 3; }));
    ASSERT_TRUE(AtivaRastreio(6, false));
    const auto before = SlotRecords(6);
    // The reader goes on reading; what it reads now leaves no record.
    ASSERT_DOUBLE_EQ(ObtemInformacao(6, 3), 12.34);
    EXPECT_EQ(SlotRecords(6).back().sequence, before.back().sequence);

    ASSERT_TRUE(AtivaRastreio(6, true));
    ASSERT_TRUE(Eventually([] { return !SlotRecords(6).empty(); }));
    EXPECT_GT(SlotRecords(6).front().sequence, before.back().sequence);
}

// A client that drives a decoder on its own port traces that port alone.
TEST_F(SlotTrace, AttachedPortHasItsOwnTrace) {
    const std::string answer = std::string("\x01\x01") + "004321" + "000000";
    AnsweringPty scale(7, answer);
    HANDLE port = nullptr;
    ASSERT_EQ(AttachScale(&port, 7, 9600, 8, 0, 0), DALVEX_ATTACH_OK);
    EXPECT_TRUE(PortRecords(&port).empty());
    ASSERT_TRUE(AtivaRastreioPorta(&port, true)) << MsgErro();
    char gross[9] = {}, tare[9] = {}, net[9] = {};
    EXPECT_EQ(ReadScale(&port, 14, gross, tare, net, nullptr), 2);
    const auto records = PortRecords(&port);
    EXPECT_EQ(Bytes(records, DALVEX_TRACE_WRITE), "\x01");
    EXPECT_NE(Bytes(records, DALVEX_TRACE_READ).find(answer), std::string::npos);
    EXPECT_TRUE(DettachScale(&port));
    // The trace went with the port.
    EXPECT_FALSE(AtivaRastreioPorta(&port, true));
    EXPECT_EQ(MsgErro(), "A porta de comunicação não está aberta.");
}

TEST_F(SlotTrace, RefusesBadArguments) {
    DalvexTraceRecord record{};
    HANDLE madeUp = reinterpret_cast<HANDLE>(0x1234);
    const struct {
        const char* what;
        std::function<bool()> fails;
        const char* text;
    } cases[] = {
        {"slot 8", [] { return !AtivaRastreio(8, true); },
         "O número da balança deve estar entre 0 e 7."},
        {"slot -1", [&] { return ObtemRastreio(-1, 0, &record, 1) == -1; },
         "O número da balança deve estar entre 0 e 7."},
        {"null records", [] { return ObtemRastreio(0, 0, nullptr, 1) == -1; },
         "Os parâmetros de saída não podem ser nulos."},
        {"negative room", [&] { return ObtemRastreio(0, 0, &record, -1) == -1; },
         "O número de registros não pode ser negativo."},
        {"null handle", [] { return !AtivaRastreioPorta(nullptr, true); },
         "A porta de comunicação não está aberta."},
        {"made-up handle", [&] { return ObtemRastreioPorta(&madeUp, 0, &record, 1) == -1; },
         "A porta de comunicação não está aberta."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(MsgErro(), c.text);
    }
    EXPECT_EQ(ObtemRastreio(0, 0, &record, 0), 0);
}

}  // namespace
