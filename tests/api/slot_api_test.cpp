// The slot API end to end, through the exported functions only: fake scales on
// pseudo-terminals, parameters in a temporary working directory.
#include "support/slot_api_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/temp_dir.h"

namespace {

using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using dalvex::testing::ThreadFailure;
using dalvex::testing::UltimoErro;
using namespace std::chrono_literals;
using dalvex::testing::PtyScale;

// ASCII control bytes. STX opens the QMT frame, the HW reading and the price frame alike, so what
// follows it depends on who sent it.
constexpr char kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06, kNak = 0x15;

// A continuous-mode frame: decimal code, status byte B, six weight and six tare characters.
std::string QmtFrame(char code, char statusB, const char* weight, const char* tare) {
    // The frame is 17 bytes when both texts have six characters, which callers must ensure because
    // nothing here checks it. Starting from a std::string makes each later + append a character
    // instead of adding char values as integers.
    return std::string(1, kStx) + code + statusB + ' ' + weight + tare + '\r';
}

// A HW scale: answers ENQ with a reading, price frames with ACK (or NAK when told).
std::string HwAnswer(std::string& pending, std::string* prices, bool acknowledge) {
    std::string reply;
    // Bytes are consumed from the front of the caller's buffer. Every pass either shortens it or
    // leaves the loop, so several requests that arrive together are all answered in order in one
    // reply.
    while (!pending.empty()) {
        if (pending[0] == kEnq) {
            // The reading that the HW tests expect: 1.234 comes back as field 3, 001250 as field 6
            // and 001542 as field 7. The figures fit each other, as 1.234 times 1250 is 1542.5.
            reply += std::string(1, kStx) + " 1.234 001250 001542" + kEtx;
            pending.erase(0, 1);
        } else if (pending[0] == kStx) {
            // A price frame is eight bytes: STX, six digits and one closing byte. A shorter piece
            // stays in pending, unanswered, until a call finds the rest behind it.
            if (pending.size() < 8) break;
            // Only the six digits are kept, with a semicolon after each price, so a test can
            // compare the number, order and contents of the frames in one string. Tests that don't
            // care pass null.
            if (prices != nullptr) *prices += pending.substr(1, 6) + ";";
            reply += acknowledge ? kAck : kNak;
            pending.erase(0, 8);
        } else {
            // Any other byte is dropped singly, so the loop finds its place again at the next ENQ
            // or STX.
            pending.erase(0, 1);
        }
    }
    return reply;
}

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class SlotApi : public SlotApiTest {};

// Argument checks and the state of an idle slot, with no scale involved. Each call is followed at
// once by its text, because the next call replaces it.
TEST_F(SlotApi, RejectsSlotsAndFieldsOutOfRange) {
    const std::string slotText = "O número da balança deve estar entre 0 e 7.";
    // The nearest values on both sides of the valid range 0 to 7, and one far outside it.
    for (int slot : {8, -1, 1000}) {
        EXPECT_FALSE(InicializaLeitura(slot));
        EXPECT_EQ(MsgErro(), slotText);
        EXPECT_FALSE(FinalizaLeitura(slot));
        EXPECT_EQ(MsgErro(), slotText);
        EXPECT_EQ(ObtemInformacao(slot, 0), DALVEX_NO_VALUE);
        EXPECT_EQ(MsgErro(), slotText);
        EXPECT_FALSE(EnviaPrecoHW(slot, 1.0));
        EXPECT_EQ(MsgErro(), slotText);
        for (auto command : {&ZeraBalanca, &TaraBalanca}) {
            EXPECT_FALSE(command(slot));
            EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_SLOT_OUT_OF_RANGE);
        }
    }
    // Slot 2 is in range but was never started. The text for reading says "não foi", while the one
    // for sending says "não esta"; the two are distinct strings and clients see them exactly so.
    EXPECT_EQ(ObtemInformacao(2, 3), DALVEX_NO_VALUE);
    EXPECT_EQ(MsgErro(), "Balança não foi inicializada.");
    EXPECT_FALSE(EnviaPrecoHW(2, 1.0));
    EXPECT_EQ(MsgErro(), "Balança não esta inicializada.");
    for (auto command : {&ZeraBalanca, &TaraBalanca}) {
        EXPECT_FALSE(command(2));
        EXPECT_EQ(MsgErro(), "Balança não esta inicializada.");
        EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_NOT_STARTED);
    }
    EXPECT_TRUE(FinalizaLeitura(2));  // never started: still true, no text
    // The failure of the loop above left a text, so an empty one here shows that a successful call
    // clears it.
    EXPECT_EQ(MsgErro(), "");
}

// Walks one slot through its reasons for not starting, in order: no stored parameters, a port
// entry that leads nowhere, a port already held. Each step removes the previous obstacle, and the
// last start must succeed.
TEST_F(SlotApi, ReportsWhyASlotCannotStart) {
    EXPECT_FALSE(InicializaLeitura(0));
    EXPECT_EQ(MsgErro(), "Os parâmetros da balança não foram configurados.");
    ASSERT_EQ(symlink("gone7", "COM7"), 0);  // a dangling entry: no real device is tried
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 7, 9600));
    EXPECT_FALSE(InicializaLeitura(0));
    // The fixed text for every client; the thread's record adds what was looked for.
    EXPECT_EQ(MsgErro(), "Erro abrindo porta de comunicação especificada.");
    // The thread's record is the fixed text plus a detail in brackets, so clients that compare the
    // fixed text are not disturbed by the detail.
    EXPECT_EQ(
        UltimoErro().text,
        "Erro abrindo porta de comunicação especificada. (COM7 leva a gone7, que não existe)");
    EXPECT_EQ(ObtemInformacao(0, 1), DALVEX_NO_VALUE);  // the slot stayed empty
    EXPECT_EQ(MsgErro(), "Balança não foi inicializada.");

    // The dangling entry has to go before the fake scale for port 7 is set up, since both concern
    // the name COM7.
    ASSERT_EQ(unlink("COM7"), 0);
    PtyScale scale(7);
    HANDLE holder = nullptr;
    // Holds the port from this same process through the handle API, so the slot API must notice a
    // conflict that lies within the program.
    ASSERT_EQ(AttachScale(&holder, 7, 9600, 8, 0, 0), 0);
    EXPECT_FALSE(InicializaLeitura(0));
    EXPECT_EQ(MsgErro(), "Acesso a porta de comunicação não permitido.");
    // Copied before DettachScale runs, so that the code and text checked are those of the refused
    // start.
    const ThreadFailure held = UltimoErro();
    EXPECT_EQ(held.code, DALVEX_ERROR_PORT_ACCESS_DENIED);
    EXPECT_EQ(held.text, "Acesso a porta de comunicação não permitido. (" + scale.SlavePath() +
                             " já aberta por este programa)");
    DettachScale(&holder);
    // The parameters are not saved again: the failed starts left them usable, and releasing the
    // handle is all the slot needed.
    EXPECT_TRUE(InicializaLeitura(0));
    EXPECT_EQ(MsgErro(), "");
}

TEST_F(SlotApi, ReadsEveryFieldOfAContinuousScale) {
    PtyScale scale(1);
    // Code 4 (two decimals), kilograms, stable: net 123,40, tare 1,00.
    scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(3, 2, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(3));
    EXPECT_EQ(ObtemInformacao(3, 0), 2.0);  // waits for the first reading
    // Gross is not in the frame. It is net plus tare: 123.40 + 1.00 = 124.40.
    EXPECT_DOUBLE_EQ(ObtemInformacao(3, 1), 124.40);
    EXPECT_DOUBLE_EQ(ObtemInformacao(3, 2), 1.00);
    EXPECT_DOUBLE_EQ(ObtemInformacao(3, 3), 123.40);
    // Field 8 is the number of decimals. Code '4' gives 2, which is why the characters 012340 read
    // as 123.40.
    EXPECT_EQ(ObtemInformacao(3, 8), 2.0);
    // Fields this scale does not send give the no-value result instead of zero, so a client can
    // tell "absent" from a real 0.
    for (int field : {4, 5, 6, 7, 9, 10, 11}) {
        EXPECT_EQ(ObtemInformacao(3, field), DALVEX_NO_VALUE) << field;
    }
    // 12 is the first number past the last field. Unlike the absent fields above, these are errors
    // and leave a text.
    for (int field : {12, -1}) {
        EXPECT_EQ(ObtemInformacao(3, field), DALVEX_NO_VALUE);
        EXPECT_EQ(MsgErro(), "O campo informação deve estar entre 0 e 11.");
    }

    // A second start leaves the running reader alone.
    EXPECT_FALSE(InicializaLeitura(3));
    EXPECT_EQ(MsgErro(),
              "A leitura desta balança já esta inicializada. Use FinalizaLeitura(n) para parar "
              "a leitura.");

    // Motion, then out of range (which wins over motion), then negative.
    const struct {
        // The frames differ from the stable 0x30 by single bits of the status byte: 0x38 adds 0x08
        // (motion, status 1), 0x3C adds 0x04 to that (out of range, status 3), and 0x32 adds 0x02
        // (negative, still status 2).
        std::string frame;
        double status;
        double net;
    } changes[] = {
        {QmtFrame('4', 0x38, "012340", "000100"), 1, 123.40},
        {QmtFrame('4', 0x3C, "012340", "000100"), 3, 123.40},
        {QmtFrame('2', 0x32, "001234", "000100"), 2, -1234},
    };
    for (const auto& change : changes) {
        scale.StartStreaming(change.frame, 20ms);
        bool seen = false;
        // The reader runs on its own, so a new frame shows up after some delay; the loop allows
        // about two seconds. Status and net come from two separate calls that may fall in
        // different cycles, in which case the next turn simply tries again.
        for (int i = 0; i < 100 && !seen; ++i) {
            std::this_thread::sleep_for(20ms);
            seen = ObtemInformacao(3, 0) == change.status && ObtemInformacao(3, 3) == change.net;
        }
        EXPECT_TRUE(seen) << change.status;
    }
    // The sign applies to the net only: -1234 + 100 = -1134. Code '2' has no decimals, so 001234
    // is 1234 and field 8 drops to 0.
    EXPECT_DOUBLE_EQ(ObtemInformacao(3, 1), -1134);
    EXPECT_EQ(ObtemInformacao(3, 8), 0.0);

    EXPECT_TRUE(FinalizaLeitura(3));
    // A stopped slot gives no value; the last weight must not linger as if it were current.
    EXPECT_EQ(ObtemInformacao(3, 0), DALVEX_NO_VALUE);
    EXPECT_EQ(MsgErro(), "Balança não foi inicializada.");
}

TEST_F(SlotApi, ReadingRecordHoldsTextsAndNumbersOfOneCycle) {
    DalvexReading record{};
    // The caller states the size of its record before the call, and the library uses it to decide
    // how much it may fill.
    record.size = sizeof record;
    // A stopped slot: a valid, empty record.
    ASSERT_TRUE(ObtemLeitura(2, &record));
    EXPECT_EQ(record.size, sizeof record);
    EXPECT_EQ(record.linkState, DALVEX_LINK_STOPPED);
    EXPECT_EQ(record.status, DALVEX_STATUS_NO_READING);
    EXPECT_EQ(record.sequence, 0u);
    EXPECT_EQ(record.values[DALVEX_FIELD_NET], DALVEX_NO_VALUE);
    EXPECT_STREQ(record.net, "");

    PtyScale scale(1);
    scale.StartStreaming(QmtFrame('4', 0x30, "012340", "000100"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(2, 2, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(2));
    // Waits for the first reading, so the record fetched below has one to show.
    ASSERT_EQ(ObtemInformacao(2, 0), 2.0);
    // A failure's text stays while the record is polled.
    EXPECT_FALSE(InicializaLeitura(2));
    const std::string failure = MsgErro();
    ASSERT_TRUE(ObtemLeitura(2, &record));
    // Polling the record leaves the text alone even when it succeeds, unlike FinalizaLeitura,
    // which clears it. A client can thus poll in a loop and still show an earlier failure.
    EXPECT_EQ(MsgErro(), failure);

    EXPECT_EQ(record.linkState, DALVEX_LINK_READING);
    EXPECT_EQ(record.status, DALVEX_STATUS_STABLE);
    EXPECT_GT(record.sequence, 0u);
    // A lower bound that a count of seconds or a time since boot would not reach.
    EXPECT_GT(record.timeMs, 1'600'000'000'000);
    // The texts carry a decimal comma and leading zeros to eight characters, while values holds
    // the same weight as the number 123.40.
    EXPECT_STREQ(record.net, "00123,40");
    EXPECT_STREQ(record.tare, "00001,00");
    EXPECT_STREQ(record.count, "");
    EXPECT_EQ(record.values[DALVEX_FIELD_STATUS], 2.0);
    EXPECT_DOUBLE_EQ(record.values[DALVEX_FIELD_NET], 123.40);
    EXPECT_EQ(record.values[DALVEX_FIELD_COUNT], DALVEX_NO_VALUE);
    EXPECT_EQ(record.decimals, 2);

    // Every new cycle has a new sequence number.
    const uint64_t first = record.sequence;
    for (int i = 0; i < 100 && record.sequence == first; ++i) {
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(ObtemLeitura(2, &record));
    }
    // Also catches the loop running out of turns, since the number would then still equal first.
    EXPECT_GT(record.sequence, first);

    // A record of another size: too small is refused untouched; a larger caller's tail stays.
    struct Grown {
        // The known record comes first, so its address is that of the whole structure and later
        // begins right behind it, where an overrun would land first.
        DalvexReading known;
        char later[8];
    } grown{};
    std::memset(grown.later, 'x', sizeof grown.later);
    grown.known.size = sizeof grown;
    ASSERT_TRUE(ObtemLeitura(2, &grown.known));
    // The library writes back the size it really filled, which tells a client with a larger record
    // where the known part ends.
    EXPECT_EQ(grown.known.size, sizeof(DalvexReading));
    EXPECT_EQ(grown.later[0], 'x');
    DalvexReading small{};
    // One byte less than the smallest accepted record. The sequence staying 0 below shows that the
    // refusal wrote nothing there.
    small.size = DALVEX_READING_SIZE_V1 - 1;
    EXPECT_FALSE(ObtemLeitura(2, &small));
    EXPECT_EQ(small.sequence, 0u);
    EXPECT_FALSE(ObtemLeitura(2, nullptr));
    EXPECT_FALSE(ObtemLeitura(8, &record));
    EXPECT_EQ(MsgErro(), "O número da balança deve estar entre 0 e 7.");

    ASSERT_TRUE(FinalizaLeitura(2));
    ASSERT_TRUE(ObtemLeitura(2, &record));
    EXPECT_EQ(record.linkState, DALVEX_LINK_STOPPED);
}

TEST_F(SlotApi, AStoppedSlotStartsAgainAtOnceOnTheSamePort) {
    PtyScale scale(2);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 2, 9600));
    // Repeated because a port or thread left over from one round would show only in a later start.
    for (int round = 0; round < 5; ++round) {
        // Silent line first: the reader is inside its read when it is stopped.
        scale.StopStreaming();
        ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
        // Gives the reader time to get into its read on the silent line before it is stopped.
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(FinalizaLeitura(0));
        // No pause after the stop: FinalizaLeitura must have released the port by the time it
        // returns, or this open would be refused.
        ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
        scale.StartStreaming(QmtFrame('2', 0x30, "000500", "000000"), 20ms);
        EXPECT_EQ(ObtemInformacao(0, 0), 2.0);
        EXPECT_EQ(ObtemInformacao(0, 3), 500.0);
        ASSERT_TRUE(FinalizaLeitura(0));
    }
}

TEST_F(SlotApi, AnUnpluggedScaleReadsAsReadErrorsUntilStopped) {
    // Held by pointer so that the scale can be destroyed in the middle of the test, which stands
    // for pulling the plug.
    auto scale = std::make_unique<PtyScale>(4);
    scale->StartStreaming(QmtFrame('2', 0x30, "000500", "000000"), 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(1, 0, 4, 9600));
    ASSERT_TRUE(InicializaLeitura(1));
    EXPECT_EQ(ObtemInformacao(1, 0), 2.0);
    scale.reset();
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        std::this_thread::sleep_for(20ms);
        // Status 0 is the read error. It appears only once the reader notices the loss, hence the
        // polling.
        failed = ObtemInformacao(1, 0) == 0.0;
    }
    EXPECT_TRUE(failed);
    // The 500 read before the loss must not be reported any longer.
    EXPECT_EQ(ObtemInformacao(1, 3), DALVEX_NO_VALUE);
    EXPECT_TRUE(FinalizaLeitura(1));
}

TEST_F(SlotApi, SendsAPricePerKilogramToAHwScale) {
    PtyScale scale(5);
    std::string prices;
    scale.StartAnswering([&](std::string& pending) { return HwAnswer(pending, &prices, true); });
    ASSERT_TRUE(SalvaParametrosBalanca(6, 9, 5, 9600));
    ASSERT_TRUE(InicializaLeitura(6));
    EXPECT_EQ(ObtemInformacao(6, 0), 2.0);
    EXPECT_DOUBLE_EQ(ObtemInformacao(6, 3), 1.234);
    EXPECT_EQ(ObtemInformacao(6, 8), 3.0);
    // Prices are passed on as the integer on the line: 001250 reads as 1250, not 12.50.
    EXPECT_DOUBLE_EQ(ObtemInformacao(6, 6), 1250);
    EXPECT_DOUBLE_EQ(ObtemInformacao(6, 7), 1542);
    EXPECT_DOUBLE_EQ(ObtemInformacao(6, 5), 0);
    EXPECT_EQ(ObtemInformacao(6, 1), DALVEX_NO_VALUE);
    EXPECT_EQ(ObtemInformacao(6, 2), DALVEX_NO_VALUE);

    EXPECT_TRUE(EnviaPrecoHW(6, 9999.99)) << MsgErro();
    EXPECT_TRUE(EnviaPrecoHW(6, 0.5)) << MsgErro();
    EXPECT_TRUE(EnviaPrecoHW(6, 0)) << MsgErro();
    EXPECT_EQ(MsgErro(), "");
    // Ends the answering first, so that prices is not read while the callback could still append
    // to it.
    scale.StopStreaming();
    // A price travels as six digits in hundredths: 9999.99 becomes 999999, 0.5 becomes 000050 and
    // 0 is a valid price, 000000.
    EXPECT_EQ(prices, "999999;000050;000000;");

    const std::string range = "O valor de preço/kg deve estar entre 0 e 9999,99.";
    // The nearest values outside the range, then two that need care: every ordered comparison with
    // NaN is false, so a check written only as "below 0 or above the limit" would let it through.
    for (double bad : {10000.0, -0.01, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(EnviaPrecoHW(6, bad));
        EXPECT_EQ(MsgErro(), range);
    }
}

TEST_F(SlotApi, ReportsAPriceTheScaleDidNotAcknowledge) {
    PtyScale scale(5);
    // Readings are still answered normally; only price frames get NAK, so the failure below comes
    // from the price alone.
    scale.StartAnswering([](std::string& pending) { return HwAnswer(pending, nullptr, false); });
    ASSERT_TRUE(SalvaParametrosBalanca(6, 9, 5, 9600));
    ASSERT_TRUE(InicializaLeitura(6));
    EXPECT_FALSE(EnviaPrecoHW(6, 12.5));
    EXPECT_EQ(MsgErro(),
              "Falha enviando preço/kg. Verifique se a balança esta ligada e conectada.");
}

TEST_F(SlotApi, RefusesAPriceForAModelThatIsNotHw) {
    PtyScale scale(1);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 2, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(0));
    EXPECT_FALSE(EnviaPrecoHW(0, 12.5));
    EXPECT_EQ(MsgErro(), "Esta operação só é válida para o modelo de balanca HW.");

    // The stored parameters are read anew for every price: without them nothing is sent.
    ASSERT_EQ(std::remove("Sclpars0.sys"), 0);
    // The slot is still running, yet the send fails: what the reader was started with does not
    // stand in for the missing file.
    EXPECT_FALSE(EnviaPrecoHW(0, 12.5));
    EXPECT_EQ(MsgErro(), "Erro obtendo dados da balança.");
}

// A model without zero and tare refuses both at once, and sends nothing for them: the reader
// goes on reading.
TEST_F(SlotApi, RefusesZeroAndTareForAModelWithoutThem) {
    PtyScale scale(5);
    std::string received;
    scale.StartAnswering([&](std::string& pending) {
        // Records the whole buffer on every call, so an unfinished frame can be recorded twice.
        // That does no harm, because only the kinds of bytes are checked, not their number.
        received += pending;
        return HwAnswer(pending, nullptr, true);
    });
    ASSERT_TRUE(SalvaParametrosBalanca(6, 9, 5, 9600));
    ASSERT_TRUE(InicializaLeitura(6));
    EXPECT_EQ(ObtemInformacao(6, 0), 2.0);
    for (auto command : {&ZeraBalanca, &TaraBalanca}) {
        EXPECT_FALSE(command(6));
        EXPECT_EQ(MsgErro(), "O modelo de balança não aceita este comando.");
        EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_COMMAND_NOT_SUPPORTED);
    }
    // A price still goes through after the refusals, so they left the line and the reader in
    // working order.
    EXPECT_TRUE(EnviaPrecoHW(6, 1.0)) << MsgErro();
    scale.StopStreaming();
    // ENQ, STX, digits and ETX make up the polls and price frames; any other byte would mean that
    // something was sent for zero or tare.
    EXPECT_EQ(received.find_first_not_of(std::string(1, kEnq) + kStx + "0123456789" + kEtx),
              std::string::npos);
}

bool MapsAnyOf(std::initializer_list<const char*> names) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    // When the list can't be read the answer is true, so the caller's EXPECT_FALSE fails instead
    // of passing without having looked.
    if (maps == nullptr) return true;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        for (const char* name : names) found = found || std::strstr(line, name) != nullptr;
    }
    std::fclose(maps);
    return found;
}

// The GUI toolkit is loaded only to show a window: a client without Qt and without a display
// reads, waits, sends a price and asks for its boxes without ever mapping it.
TEST_F(SlotApi, AHeadlessClientNeverMapsQt) {
    // Removes the variables before any library call, so that no display can be found. They stay
    // unset for the rest of the process.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    PtyScale scale(5);
    scale.StartAnswering([](std::string& pending) { return HwAnswer(pending, nullptr, true); });
    ASSERT_TRUE(SalvaParametrosBalanca(6, 9, 5, 9600));
    ASSERT_TRUE(InicializaLeitura(6));
    EXPECT_EQ(ObtemInformacao(6, 0), 2.0);
    EXPECT_TRUE(EnviaPrecoHW(6, 12.5)) << MsgErro();
    EXPECT_TRUE(FinalizaLeitura(6));
    // Without a display the messages go to standard error, which is captured here so their wording
    // and order can be checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExibeMsgErro(nullptr), 1);
    EXPECT_FALSE(ConfiguraBalanca(6, nullptr));
    const std::string headless = testing::internal::GetCapturedStderr();
    EXPECT_EQ(MsgErro(), "Erro criando formulário de configuração da balança.");
    EXPECT_TRUE(
        headless.starts_with("Erro: Operação realizada com sucesso.\nErro: Erro criando "
                             "formulário. \n"))
        << headless;
    // Checked last, after every call that might have loaded the toolkit.
    EXPECT_FALSE(MapsAnyOf({"libQt6", "libDalvexUi"}));
}

TEST(ModelCatalogue, NamesEveryModelAndNothingElse) {
    const int32_t count = GetScaleRecordCount();
    char name[50];
    ObtemNomeBalanca(0, name);
    EXPECT_STREQ(name, "Tordesa - QMT Protoc.Continuo");
    ObtemNomeBalanca(22, name);
    EXPECT_STREQ(name, "Líder - LD2052");
    ObtemNomeBalanca(26, name);
    EXPECT_STREQ(name, "Digitron");
    // Valid models run from 0 to count - 1, so count itself is the first one refused.
    for (int model : {count, -1}) {
        // An old text in the buffer shows that the function really writes an empty name and
        // doesn't just leave the buffer alone.
        std::strcpy(name, "previous");
        ObtemNomeBalanca(model, name);
        EXPECT_STREQ(name, "");
    }
    for (int model = 0; model < count; ++model) {
        ObtemNomeBalanca(model, name);
        // At most 37 characters, which leaves room for the terminator in 38 bytes.
        EXPECT_LT(std::strlen(name), 38u) << model;  // fits the documented 38-byte buffer
        EXPECT_GT(std::strlen(name), 0u) << model;
    }
    ObtemNomeBalanca(0, nullptr);  // no crash
    ObtemMsgErro(nullptr);
}

DalvexModelInfo Described(int32_t model) {
    DalvexModelInfo info{};
    info.size = sizeof info;
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. After a failure the caller gets the record as it stands.
    EXPECT_TRUE(ObtemDescricaoModelo(model, &info)) << model << ": " << MsgErro();
    return info;
}

constexpr uint32_t Fields(std::initializer_list<DalvexField> fields) {
    // The status bit is always included, as every model reports a status. Sets built here can be
    // joined with | without harm, since the repeated bit changes nothing.
    uint32_t bits = DALVEX_FIELD_BIT(DALVEX_FIELD_STATUS);
    for (const DalvexField field : fields) bits |= DALVEX_FIELD_BIT(field);
    return bits;
}

TEST(ModelCatalogue, DescribesEachModel) {
    constexpr uint32_t kWeights =
        Fields({DALVEX_FIELD_GROSS, DALVEX_FIELD_TARE, DALVEX_FIELD_NET, DALVEX_FIELD_DECIMALS});
    const struct {
        int32_t model;
        uint8_t dataBits, parity, stopBits, exchange;
        uint32_t fields, commands;
        const char* decoder;
        // In these cases it is 1 for the models that are asked for each reading and 0 for those
        // that stream.
        uint8_t harmlessRequest;
    } kCases[] = {
        {0, 7, 2, 2, DALVEX_EXCHANGE_STREAM, kWeights, 0, "ReadScale", 0},
        {4, 8, 0, 0, DALVEX_EXCHANGE_REQUEST, kWeights, 0, "ReadScale", 1},
        {9, 8, 0, 0, DALVEX_EXCHANGE_REQUEST,
         Fields({DALVEX_FIELD_NET, DALVEX_FIELD_DECIMALS, DALVEX_FIELD_UNIT_PRICE,
                 DALVEX_FIELD_TOTAL_PRICE, DALVEX_FIELD_PRODUCT_CODE}),
         DALVEX_COMMAND_PRICE, "ReadHW", 1},
        {11, 8, 0, 0, DALVEX_EXCHANGE_STREAM,
         kWeights | Fields({DALVEX_FIELD_COUNT, DALVEX_FIELD_PRODUCT_CODE}), 0, "ReadQMR", 0},
        {13, 8, 0, 0, DALVEX_EXCHANGE_REQUEST,
         kWeights |
             Fields({DALVEX_FIELD_COUNT, DALVEX_FIELD_PRODUCT_CODE, DALVEX_FIELD_AVERAGE_WEIGHT,
                     DALVEX_FIELD_MANUFACTURE_DATE, DALVEX_FIELD_EXPIRY_DATE}),
         0, "ReadZQ", 1},
        {17, 8, 0, 0, DALVEX_EXCHANGE_STREAM, Fields({DALVEX_FIELD_GROSS}), 0, "ReadScale", 0},
        {21, 8, 0, 0, DALVEX_EXCHANGE_REQUEST,
         kWeights | Fields({DALVEX_FIELD_COUNT, DALVEX_FIELD_AVERAGE_WEIGHT}), 0,
         "ReadQMTContadora", 1},
        {22, 8, 0, 0, DALVEX_EXCHANGE_STREAM,
         kWeights | Fields({DALVEX_FIELD_COUNT, DALVEX_FIELD_AVERAGE_WEIGHT}), 0, "ReadLD2052", 0},
    };
    for (const auto& c : kCases) {
        // Adds the model number to any failure below, as the checks carry no message of their own.
        SCOPED_TRACE(c.model);
        const DalvexModelInfo info = Described(c.model);
        EXPECT_EQ(info.size, sizeof info);
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(info.dataBits, c.dataBits);
        EXPECT_EQ(info.parity, c.parity);
        EXPECT_EQ(info.stopBits, c.stopBits);
        EXPECT_EQ(info.exchange, c.exchange);
        EXPECT_EQ(info.fields, c.fields);
        EXPECT_EQ(info.commands, c.commands);
        EXPECT_STREQ(info.decoder, c.decoder);
        EXPECT_EQ(info.harmlessRequest, c.harmlessRequest);
    }
    // Every model has a description that agrees with its name, and AttachScale takes its line
    // settings.
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        const DalvexModelInfo info = Described(model);
        char name[50];
        ObtemNomeBalanca(model, name);
        EXPECT_STREQ(info.name, name);
        EXPECT_NE(info.fields & DALVEX_FIELD_BIT(DALVEX_FIELD_STATUS), 0u);
        EXPECT_NE(info.decoder[0], '\0');
        EXPECT_TRUE(info.dataBits == 7 || info.dataBits == 8) << model;
        EXPECT_TRUE(info.stopBits == 0 || info.stopBits == 2) << model;
        // Masks out the three known commands; whatever remains is an unknown bit and must be 0.
        EXPECT_EQ(info.commands &
                      ~uint32_t{DALVEX_COMMAND_PRICE | DALVEX_COMMAND_ZERO | DALVEX_COMMAND_TARE},
                  0u)
            << model;
        EXPECT_EQ(MsgErro(), "");
    }
}

TEST(ModelCatalogue, RefusesWhatItCannotDescribe) {
    const std::string outside = "O modelo da balança deve estar entre 0 e " +
                                std::to_string(GetScaleRecordCount() - 1) + ".";
    DalvexModelInfo info;
    // A recognisable pattern in every byte, so that a refused call which writes anything at all
    // shows up in the comparison with the copy.
    std::memset(&info, 0x5A, sizeof info);
    info.size = sizeof info;
    const DalvexModelInfo untouched = info;
    // The first number past the end, the one below zero, and both ends of the integer range, where
    // careless arithmetic on the index would overflow.
    for (const int32_t model : {GetScaleRecordCount(), -1, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(ObtemDescricaoModelo(model, &info)) << model;
        EXPECT_EQ(MsgErro(), outside);
        EXPECT_EQ(ObtemUltimoErro(nullptr, 0), DALVEX_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    }
    EXPECT_FALSE(ObtemDescricaoModelo(0, nullptr));
    EXPECT_EQ(MsgErro(), "Os parâmetros de saída não podem ser nulos.");
    for (const uint32_t size : {0u, DALVEX_MODEL_INFO_SIZE_V1 - 1}) {
        info.size = size;
        EXPECT_FALSE(ObtemDescricaoModelo(0, &info)) << size;
        EXPECT_EQ(MsgErro(), "O tamanho da descrição do modelo é inválido.");
        // A refused size stays as the caller set it; only a successful call writes the size back.
        EXPECT_EQ(info.size, size);
    }
}

TEST(ModelCatalogue, FillsNoMoreThanTheCallerSaid) {
    // A client built against a later, larger record keeps the tail the library does not know.
    struct {
        DalvexModelInfo info;
        char tail[16];
    } larger;
    std::memset(&larger, 0x5A, sizeof larger);
    // Announces the tail as part of the record, which invites the library to write past what it
    // knows.
    larger.info.size = sizeof larger;
    ASSERT_TRUE(ObtemDescricaoModelo(9, &larger.info));
    EXPECT_EQ(larger.info.size, sizeof larger.info);
    EXPECT_EQ(std::string(larger.tail, sizeof larger.tail), std::string(16, '\x5A'));
    EXPECT_STREQ(larger.info.decoder, "ReadHW");
    EXPECT_EQ(larger.info.link, DALVEX_LINK_SERIAL);
    EXPECT_EQ(larger.info.harmlessRequest, 1);

    // A client built against the first record gets that much, and none of the fields after it.
    std::memset(&larger, 0x5A, sizeof larger);
    // The smallest accepted size. decoder lies within it, while link and harmlessRequest come
    // after it and must keep the 0x5A pattern.
    larger.info.size = DALVEX_MODEL_INFO_SIZE_V1;
    ASSERT_TRUE(ObtemDescricaoModelo(9, &larger.info));
    EXPECT_EQ(larger.info.size, DALVEX_MODEL_INFO_SIZE_V1);
    EXPECT_STREQ(larger.info.decoder, "ReadHW");
    EXPECT_EQ(larger.info.link, 0x5A);
    EXPECT_EQ(larger.info.harmlessRequest, 0x5A);
}

}  // namespace
