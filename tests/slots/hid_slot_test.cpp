// A slot reading a USB HID scale through the exported functions only: the scale's reports
// written on a pseudo-terminal behind the working directory's "HIDn" entry, where the library
// looks for the device of port n of a HID model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "dalvex/Dalvex.h"
#include "support/pty_scale.h"
#include "support/slot_api_test.h"

namespace {

using dalvex::testing::Eventually;
using dalvex::testing::MsgErro;
using dalvex::testing::PtyScale;
using dalvex::testing::SlotApiTest;
using namespace std::chrono_literals;

// The catalogue's HID scale, found by its name.
int32_t HidModel() {
    // The position in the catalogue is looked up by exact name, so the tests do not depend on the
    // order of the models. Without a match the result is -1, which each test rejects first with
    // ASSERT_GE.
    for (int32_t model = 0; model < GetScaleRecordCount(); ++model) {
        char name[64] = {};
        ObtemNomeBalanca(model, name);
        if (std::string(name) == "HID POS - Balanca USB") return model;
    }
    return -1;
}

// The length is passed because the report holds a zero byte, where a plain C string would end. The
// last two bytes are the weight, low byte first: E8 03 is 0x03E8, or 1000, and the exponent byte
// before them is 0, so the net reads 1000 with no decimals.
const std::string kStable1000g("\x03\x04\x02\x00\xE8\x03", 6);
// Here 94 11 is 0x1194, or 4500, and the exponent byte FD is -3 as a signed value: 4500 x 10^-3 =
// 4.5 kg, with three decimals.
const std::string kMoving4500g("\x03\x03\x03\xFD\x94\x11", 6);

class HidSlot : public SlotApiTest {
  protected:
    const int32_t model_ = HidModel();
};

TEST_F(HidSlot, ReadsTheNewestReportAndTheUnit) {
    ASSERT_GE(model_, 0);
    DalvexModelInfo info{};
    info.size = sizeof info;
    ASSERT_TRUE(ObtemDescricaoModelo(model_, &info));
    EXPECT_EQ(info.link, DALVEX_LINK_HID);
    EXPECT_EQ(info.exchange, DALVEX_EXCHANGE_STREAM);
    // Compared for equality, so an extra field fails too. Gross and tare are left out, which
    // matches the DALVEX_NO_VALUE checks further down.
    EXPECT_EQ(info.fields, DALVEX_FIELD_BIT(DALVEX_FIELD_STATUS) |
                               DALVEX_FIELD_BIT(DALVEX_FIELD_NET) |
                               DALVEX_FIELD_BIT(DALVEX_FIELD_DECIMALS));
    EXPECT_STREQ(info.decoder, "ReadScale");

    // The 2 must equal the port saved below for the library to find this device. The slot is 1, so
    // a mix-up of slot and port would show.
    PtyScale scale(2, "HID");
    scale.StartStreaming(kStable1000g, 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(1, model_, 2, 9600));
    ASSERT_TRUE(InicializaLeitura(1)) << MsgErro();
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(1, DALVEX_FIELD_STATUS) == 2.0; }, 5s));
    EXPECT_EQ(ObtemInformacao(1, DALVEX_FIELD_NET), 1000.0);
    EXPECT_EQ(ObtemInformacao(1, DALVEX_FIELD_DECIMALS), 0.0);
    EXPECT_EQ(ObtemInformacao(1, DALVEX_FIELD_GROSS), DALVEX_NO_VALUE);
    EXPECT_EQ(ObtemInformacao(1, DALVEX_FIELD_TARE), DALVEX_NO_VALUE);

    scale.StartStreaming(kMoving4500g, 20ms);
    // Waits for the new weight before checking status and decimals, since the slot may still show
    // the 1000 g reading just after the stream changes.
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(1, DALVEX_FIELD_NET) == 4.5; }, 5s));
    EXPECT_EQ(ObtemInformacao(1, DALVEX_FIELD_STATUS), 1.0);
    EXPECT_EQ(ObtemInformacao(1, DALVEX_FIELD_DECIMALS), 3.0);
    DalvexReading reading{};
    reading.size = sizeof reading;
    ASSERT_TRUE(ObtemLeitura(1, &reading)) << MsgErro();
    EXPECT_STREQ(reading.unit, "kg");
    EXPECT_TRUE(FinalizaLeitura(1));
}

TEST_F(HidSlot, AClientReadsTheScaleThroughItsOwnHandle) {
    ASSERT_GE(model_, 0);
    PtyScale scale(3, "HID");
    scale.StartStreaming(kMoving4500g, 20ms);
    HANDLE handle = nullptr;
    ASSERT_EQ(AttachHidScale(&handle, 3), DALVEX_ATTACH_OK) << MsgErro();
    // The "x" marks show whether a buffer was written. Nine bytes hold the eight characters of
    // "0004,500" and the terminator.
    char gross[9] = "x", tare[9] = "x", net[9] = {}, unit[3] = {};
    EXPECT_EQ(ReadScale(&handle, model_, gross, tare, net, unit), 1);
    EXPECT_STREQ(net, "0004,500");
    EXPECT_STREQ(unit, "kg");
    EXPECT_STREQ(gross, "x");  // not filled by the model
    EXPECT_EQ(DettachScale(&handle), 1);

    // No device behind the name (a dangling entry: a real hidraw device is never tried here):
    // AttachScale's codes, and the cause.
    ASSERT_EQ(symlink("/nonexistent/hidraw9", "HID4"), 0);
    // Starts as null so that INVALID_HANDLE_VALUE afterwards proves the failed call set it.
    HANDLE missing = nullptr;
    EXPECT_EQ(AttachHidScale(&missing, 4), DALVEX_ATTACH_NO_PORT);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    const dalvex::testing::ThreadFailure failure = dalvex::testing::UltimoErro();
    EXPECT_EQ(failure.code, DALVEX_ERROR_PORT_NOT_FOUND);
    EXPECT_NE(failure.text.find("HID4"), std::string::npos) << failure.text;
}

// ZeraBalanca sends the zero report; the scale's report at the centre of zero acknowledges it.
TEST_F(HidSlot, ZeroIsAcknowledgedByAReportAtZeroAndTareIsNotOffered) {
    ASSERT_GE(model_, 0);
    const std::string atZero("\x03\x02\x03\xFD\x00\x00", 6);
    const struct {
        const char* what;
        bool answers;
        bool result;
        int32_t code;
    } cases[] = {
        {"a scale that zeroes", true, true, DALVEX_ERROR_NONE},
        {"a scale that stays as it is", false, false, DALVEX_ERROR_COMMAND_NOT_ANSWERED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyScale scale(1, "HID");
        // Sent once, not streamed, so that no further 4.5 kg report competes with the answer to
        // the zero command.
        scale.Send(kMoving4500g);
        std::string heard;
        scale.StartAnswering([&](std::string& pending) {
            // Until both bytes of the zero report are there, nothing is consumed or answered. Once
            // found, they are erased with whatever precedes them, so one command gets one answer.
            const std::size_t at = pending.find("\x02\x02");
            if (at == std::string::npos) return std::string();
            pending.erase(0, at + 2);
            heard = "zero";
            return c.answers ? atZero : std::string();
        });
        ASSERT_TRUE(SalvaParametrosBalanca(0, model_, 1, 9600));
        ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
        ASSERT_TRUE(Eventually([] { return ObtemInformacao(0, DALVEX_FIELD_NET) == 4.5; }, 5s));
        EXPECT_EQ(ZeraBalanca(0), c.result) << MsgErro();
        EXPECT_EQ(dalvex::testing::UltimoErro().code, c.code);
        if (c.answers) {
            // The report that acknowledged it is the slot's next reading.
            EXPECT_TRUE(Eventually([] { return ObtemInformacao(0, DALVEX_FIELD_NET) == 0.0; }, 5s));
        }
        EXPECT_FALSE(TaraBalanca(0));
        EXPECT_EQ(dalvex::testing::UltimoErro().code, DALVEX_ERROR_COMMAND_NOT_SUPPORTED);
        EXPECT_TRUE(FinalizaLeitura(0));
        scale.StopStreaming();
        // Checked in both cases: even when ZeraBalanca fails, the command did reach the scale and
        // only the acknowledgement was lacking.
        EXPECT_EQ(heard, "zero");
    }
}

TEST_F(HidSlot, AnUnpluggedScaleIsReadAgainOnceItIsBack) {
    ASSERT_GE(model_, 0);
    // Held by pointer so that the device can be destroyed and recreated while the slot keeps
    // running.
    auto scale = std::make_unique<PtyScale>(1, "HID");
    scale->StartStreaming(kStable1000g, 20ms);
    ASSERT_TRUE(SalvaParametrosBalanca(0, model_, 1, 9600));
    ASSERT_TRUE(InicializaLeitura(0)) << MsgErro();
    ASSERT_TRUE(Eventually([] { return ObtemInformacao(0, DALVEX_FIELD_STATUS) == 2.0; }, 5s));

    scale.reset();  // unplugged: the device hangs up and HID1 goes
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(0, DALVEX_FIELD_STATUS) == 0.0; }, 5s));
    EXPECT_EQ(ObtemInformacao(0, DALVEX_FIELD_NET), DALVEX_NO_VALUE);
    EXPECT_EQ(MsgErro(), "A porta de comunicação HID1 desapareceu; reabrindo.");

    // The same port number brings HID1 back, and InicializaLeitura is not called again. The new
    // weight differs from the first, so an old reading cannot pass for a recovery.
    scale = std::make_unique<PtyScale>(1, "HID");
    scale->StartStreaming(kMoving4500g, 20ms);
    EXPECT_TRUE(Eventually([] { return ObtemInformacao(0, DALVEX_FIELD_NET) == 4.5; }, 5s));
    EXPECT_EQ(MsgErro(), "");
    EXPECT_TRUE(FinalizaLeitura(0));
}

}  // namespace
