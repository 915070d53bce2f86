// The calling thread's record of its last failure (ObtemUltimoErro) beside the library-wide
// last-error text (ObtemMsgErro): each thread reads its own failure whatever the others do,
// the library-wide text stays the fixed one, and the record's text carries the cause whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dalvex/Dalvex.h"
#include "support/slot_api_test.h"

namespace {

using dalvex::testing::MsgErro;
using dalvex::testing::SlotApiTest;
using dalvex::testing::ThreadFailure;
using dalvex::testing::UltimoErro;

constexpr char kNotConfigured[] = "Balança não configurada.";
constexpr char kNoPort[] = "Erro abrindo porta de comunicação especificada.";
constexpr char kNotStarted[] = "Balança não foi inicializada.";
constexpr char kSlotRange[] = "O número da balança deve estar entre 0 e 7.";

class ThreadError : public SlotApiTest {};

// Three threads fail at once, each in its own way, many times over; after every call each finds
// its own failure in its record, and the library-wide text is always one of the three fixed
// texts, never with a cause.
TEST_F(ThreadError, EachThreadReadsItsOwnFailureWhileOthersFail) {
    ASSERT_EQ(symlink("gone9", "COM9"), 0);
    ASSERT_TRUE(SalvaParametrosBalanca(4, 0, 9, 9600));
    const std::string noPortWithCause =
        std::string(kNoPort) + " (COM9 leva a gone9, que não existe)";

    constexpr int kRounds = 300;
    std::latch start(3);
    std::vector<std::string> wrong[3];
    std::set<std::string> shared;
    std::mutex sharedMutex;
    auto check = [&](int who, int32_t code, const std::string& text) {
        const ThreadFailure own = UltimoErro();
        if (own.code != code || own.text != text) {
            wrong[who].push_back(std::to_string(own.code) + " " + own.text);
        }
        const std::string library = MsgErro();
        std::lock_guard lock(sharedMutex);
        shared.insert(library);
    };
    std::thread unconfigured([&] {
        start.arrive_and_wait();
        int32_t model = 0, port = 0, baud = 0;
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_FALSE(ObtemParametrosBalanca(2, &model, &port, &baud));
            check(0, DALVEX_ERROR_NOT_CONFIGURED, kNotConfigured);
        }
    });
    std::thread missingPort([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_FALSE(InicializaLeitura(4));
            check(1, DALVEX_ERROR_PORT_NOT_FOUND, noPortWithCause);
        }
    });
    std::thread notStarted([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(ObtemInformacao(6, 3), DALVEX_NO_VALUE);
            check(2, DALVEX_ERROR_NOT_STARTED, kNotStarted);
        }
    });
    unconfigured.join();
    missingPort.join();
    notStarted.join();
    for (const auto& seen : wrong) EXPECT_EQ(seen, std::vector<std::string>{});
    for (const std::string& text : shared) {
        EXPECT_TRUE(text == kNotConfigured || text == kNoPort || text == kNotStarted ||
                    text.empty())
            << text;
    }
}

// Each failure leaves the fixed text in the library-wide text and its code and its text with
// any cause in the thread's record; a call that succeeds empties the record.
TEST_F(ThreadError, TheLibraryWideTextIsTheFixedOneAndTheRecordHasTheCause) {
    ASSERT_EQ(symlink("/dev/serial/by-id/usb-balança-ç", "COM3"), 0);
    ASSERT_TRUE(SalvaParametrosBalanca(1, 0, 3, 9600));
    const struct {
        const char* call;
        bool (*fail)();
        const char* text;
        int32_t code;
        const char* cause;
    } cases[] = {
        {"start of slot 8", [] { return InicializaLeitura(8); }, kSlotRange,
         DALVEX_ERROR_SLOT_OUT_OF_RANGE, nullptr},
        {"start without a port", [] { return InicializaLeitura(1); }, kNoPort,
         DALVEX_ERROR_PORT_NOT_FOUND,
         "COM3 leva a /dev/serial/by-id/usb-balança-ç, que não existe"},
        {"start without parameters", [] { return InicializaLeitura(2); },
         "Os parâmetros da balança não foram configurados.", DALVEX_ERROR_NOT_CONFIGURED, nullptr},
        {"port used by another slot", [] { return SalvaParametrosBalanca(5, 0, 3, 9600); },
         "A Porta Serial selecionada já está sendo usada em outra balança.",
         DALVEX_ERROR_PORT_IN_USE, nullptr},
        {"price for a stopped slot", [] { return EnviaPrecoHW(1, 1.0); },
         "Balança não esta inicializada.", DALVEX_ERROR_NOT_STARTED, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_FALSE(c.fail());
        EXPECT_EQ(MsgErro(), c.text);
        const ThreadFailure own = UltimoErro();
        EXPECT_EQ(own.code, c.code);
        EXPECT_EQ(own.text, c.cause ? std::string(c.text) + " (" + c.cause + ")" : c.text);
    }
    EXPECT_TRUE(FinalizaLeitura(1));
    EXPECT_EQ(UltimoErro().code, DALVEX_ERROR_NONE);
    EXPECT_EQ(UltimoErro().text, "");
}

// The record is copied whole however long (beyond ObtemMsgErro's 100 bytes), and cut to fit a
// smaller buffer only before a UTF-8 sequence; a null buffer or no room gives the code alone.
TEST_F(ThreadError, TheRecordIsCutToTheBufferNeverInsideACharacter) {
    const std::string target = "/dev/serial/by-id/usb-" + std::string(60, 'x') + "-balança-çãé";
    ASSERT_EQ(symlink(target.c_str(), "COM2"), 0);
    ASSERT_TRUE(SalvaParametrosBalanca(0, 0, 2, 9600));
    ASSERT_FALSE(InicializaLeitura(0));
    const std::string whole =
        std::string(kNoPort) + " (COM2 leva a " + target + ", que não existe)";
    ASSERT_GT(whole.size(), 101u);
    EXPECT_EQ(MsgErro(), kNoPort);

    for (std::size_t size = 1; size <= whole.size() + 1; ++size) {
        SCOPED_TRACE(size);
        std::string buffer(size, '#');
        ASSERT_EQ(ObtemUltimoErro(buffer.data(), static_cast<int32_t>(size)),
                  DALVEX_ERROR_PORT_NOT_FOUND);
        const std::string copied = buffer.c_str();
        ASSERT_LT(copied.size(), size);
        ASSERT_EQ(whole.compare(0, copied.size(), copied), 0);
        // The longest cut that fits: one byte less would split a character, or nothing is left.
        const std::size_t room = size - 1;
        if (copied.size() < whole.size()) {
            ASSERT_NE(static_cast<unsigned char>(whole[copied.size()]) & 0xC0, 0x80);
            for (std::size_t n = copied.size() + 1; n <= room; ++n) {
                ASSERT_EQ(static_cast<unsigned char>(whole[n]) & 0xC0, 0x80);
            }
        }
    }
    char untouched = '#';
    EXPECT_EQ(ObtemUltimoErro(&untouched, 0), DALVEX_ERROR_PORT_NOT_FOUND);
    EXPECT_EQ(ObtemUltimoErro(&untouched, -5), DALVEX_ERROR_PORT_NOT_FOUND);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(ObtemUltimoErro(nullptr, 64), DALVEX_ERROR_PORT_NOT_FOUND);
}

// The box is for people: the cause of the thread's own failure on a line of its own.
TEST_F(ThreadError, TheErrorBoxShowsTheCauseOnALineOfItsOwn) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    ASSERT_EQ(symlink("gone4", "COM4"), 0);
    ASSERT_TRUE(SalvaParametrosBalanca(3, 0, 4, 9600));
    ASSERT_FALSE(InicializaLeitura(3));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExibeMsgErro(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Erro: ") + kNoPort + "\nCOM4 leva a gone4, que não existe\n");
    EXPECT_EQ(MsgErro(), kNoPort);
}

}  // namespace
