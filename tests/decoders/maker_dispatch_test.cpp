// ReadScale reaches the decoders of models 1, 12, 14-16, 19 and 20 with the texts each fills,
// in its own order, and leaves the others alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dalvex/Dalvex.h"
#include "decoders/decimal_separator.h"
#include "decoders/decoder_texts.h"
#include "decoders/model_catalog.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ScriptedChannel;
using testing::WeightTexts;

// Gross, tare and net are compared as full texts because each model has its own padding and
// separator: model 12 gives "-00003.5" for the gross but "-00003,5" for the net. The gross also
// checks the sum where a tare is sent, as in model 20: -1234 + 100 = -1134.
TEST(ReadScale, ReachesTheDecodersOfTheOtherMakersWithTheirTexts) {
    const std::string stx = "\x02";
    struct Case {
        int32_t model;
        std::string request;  // what the scale answers; empty for a listening decoder
        std::string bytes;
        const char* gross;
        const char* tare;
        const char* net;
        const char* unit;  // "kkk": untouched
    };
    // The digits after "\x01\x01" are a separate literal because a hex escape takes in every hex
    // digit that follows it. Those bytes carry net 1500 and tare 250, so both models 14 and 15
    // must show a gross of 1750, one as "0001.750" and the other as "00001750".
    const Case cases[] = {
        {1, "", stx + " 1234.56KG \r", "01234,56", "00000000", "00000000", "kg"},
        {12, "{RW}", "[-3.5]", "-00003.5", "     0.0", "-00003,5", "kg"},
        {14, "\x01",
         "\x01\x01"
         "001500000250",
         "0001.750", "0000.250", "0001.500", "kg"},
        {15, "\x01",
         "\x01\x01"
         "001500000250",
         "00001750", "00000250", "00001500", "kg"},
        {16, "", stx + "\x22 0123400100\x03", "00013,34", "00001,00", "00012,34", "kg"},
        {19, "", stx + "-0012.50   \r", "-0012,50", "kkkkkkkk", "-0012,50", "kkk"},
        {20, "", "\nPL:-01234 abcd00100 \r", "-001134", "00100", "-01234 ", "kkk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        // A listening decoder finds its bytes already queued. A polled one gets them only after
        // writing exactly the request, so a wrong request leaves the line silent and the result of
        // 2 is missed.
        if (c.request.empty()) {
            channel.link->QueueRead(c.bytes);
        } else {
            channel.link->OnWrite([c](const std::string& bytes, FakeLink& link) {
                if (bytes == c.request) link.QueueRead(c.bytes);
            });
        }
        WeightTexts texts;
        // The fill makes a buffer the decoder never touched recognisable, which is how models 19
        // and 20 are held to leaving the unit alone.
        texts.Fill('k');
        const int result = ReadScale(&channel.handle, c.model, texts.gross.data(),
                                     texts.tare.data(), texts.net.data(), texts.unit.data());
        EXPECT_EQ(result, 2);
        // Model 14 writes thousandths with the user's separator.
        const auto expected = [&c](std::string text) {
            if (c.model == 14) std::replace(text.begin(), text.end(), '.', DecimalSeparator());
            return text;
        };
        EXPECT_EQ(texts.gross.Text(), expected(c.gross));
        // An untouched tare is still filled with 'k' beyond the eight characters listed, so only
        // the first eight are compared. A shorter text such as "00100" is still compared whole.
        EXPECT_EQ(texts.tare.Text().substr(0, 8), expected(c.tare));
        EXPECT_EQ(texts.net.Text(), expected(c.net));
        EXPECT_EQ(texts.unit.Text().substr(0, 3), c.unit);
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

TEST(ReadScale, LeavesOutOnlyTheTextsTheModelAllows) {
    // IQPLUS 810 and SR2000 skip a missing gross, net or unit but always write the tare;
    // the other decoders write all their weights.
    const std::string iqplus = "\x02   125.5KN \r";
    struct Case {
        int32_t model;
        const char* request;
        std::string answer;
        // The flags follow the argument order of ReadScale; a false one passes nullptr for that
        // buffer.
        bool gross, tare, net, unit;  // which buffers are given
        int result;
        const char* net_text;  // when the net is given
    };
    // For models 1 and 12 the rows differ in whether the tare is given: without it the result is 0
    // even with the other three present, and with it alone model 12 still returns 2.
    const Case cases[] = {
        {1, "", iqplus, false, true, true, false, 2, "000125,5"},
        {1, "", iqplus, false, true, false, true, 2, ""},
        {1, "", iqplus, true, false, true, true, 0, ""},
        {12, "{RW}", "[12.5]", false, true, false, false, 2, ""},
        {12, "{RW}", "[12.5]", true, true, true, false, 2, "000012,5"},
        {12, "{RW}", "[12.5]", true, false, true, true, 0, ""},
        {0, "", "", false, true, true, true, 0, ""},
        {16, "", "", true, true, false, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.model << (c.gross ? " G" : "") << (c.tare ? " T" : "")
                     << (c.net ? " N" : "") << (c.unit ? " U" : ""));
        FakeClock clock;
        ScriptedChannel channel(&clock);
        const std::string request = c.request;
        const std::string answer = c.answer;
        if (request.empty()) {
            channel.link->QueueRead(answer);
        } else {
            channel.link->OnWrite([request, answer](const std::string& bytes, FakeLink& link) {
                if (bytes == request) link.QueueRead(answer);
            });
        }
        WeightTexts texts;
        EXPECT_EQ(
            ReadScale(&channel.handle, c.model, c.gross ? texts.gross.data() : nullptr,
                      c.tare ? texts.tare.data() : nullptr, c.net ? texts.net.data() : nullptr,
                      c.unit ? texts.unit.data() : nullptr),
            c.result);
        // A result of 0 could also come from a failed or silent read, so the count of reads is
        // what proves the refusal came first.
        if (c.result == 0) {
            // Refused before anything was read.
            EXPECT_EQ(channel.link->ReadCalls(), 0);
        } else {
            EXPECT_FALSE(texts.tare.Text().empty());
        }
        // Rows that are refused although the net buffer is given expect an empty text in it.
        if (c.net) {
            EXPECT_EQ(texts.net.Text(), c.net_text);
        }
        EXPECT_TRUE(texts.GuardsIntact());
    }
}

}  // namespace
}  // namespace dalvex
