/*
 * Checks the helpers that turn a scale's raw fields into fixed-width texts, spread one weight over
 * gross, tare and net, compute a check byte and choose a model's framing. Most tests walk a table
 * of inputs and write into guarded buffers pre-filled with 'x', so both a missing write and one
 * outside the buffer show. The weight texts are eight characters with a comma before the decimals,
 * and the later helpers work on texts of that form: the decimals of a weight decide how its zero
 * tare is written, and net plus tare gives the gross.
 */
#include "decoders/weight_value.h"

#include <gtest/gtest.h>

#include <string>

#include "decoders/guarded_text.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"

namespace dalvex {
namespace {

using testing::GuardedText;

TEST(RenderWeightText, WritesTheValueFieldAsAWeightTextOrRefusesIt) {
    struct Case {
        std::string field;
        const char* text;  // null: refused, the text left as it was
    };
    // The sign takes the first of the eight places, and a plus is dropped: "-12.345" has seven
    // places left and becomes "-012,345". Leading zeros give way when room is short, but decimals
    // are never cut: "220.0090" just fits, while "-220.0090" would need nine characters and is
    // refused. The last case passes its length because the NUL would otherwise end the string
    // before it reached the function.
    const Case cases[] = {
        {"0012.34", "00012,34"},
        {"    100.00", "00100,00"},
        {"-12.345", "-012,345"},
        {"+00123.45", "00123,45"},
        {"-00183.96", "-0183,96"},
        {"+  12.345", "0012,345"},
        {"- 12,5", "-00012,5"},
        {"00.000", "0000,000"},
        {"0.0", "000000,0"},
        {"-0.00", "-0000,00"},
        {"1000", "00001000"},
        {"0000000000001", "00000001"},  // leading zeros do not count towards the width
        {".5", "000000,5"},
        {"12.", "00000012"},
        {"0.", "00000000"},
        {"0.65535", "00,65535"},
        {"1234567", "01234567"},
        {"12345678", "12345678"},
        {"220.0090", "220,0090"},  // 8 characters: no sign position
        {"+220.0090", "220,0090"},
        {"-220.0090", nullptr},
        {"-1234567", "-1234567"},
        {"-12345678", nullptr},
        {"123456789", nullptr},
        {"1234.5678", nullptr},
        {"0.0000001", nullptr},
        {"12a4", nullptr},
        {"1.2.3", nullptr},
        {"1,2.3", nullptr},
        {"-", nullptr},
        {"+-1", nullptr},
        {"1-", nullptr},
        {"1 2-", nullptr},
        {".", nullptr},
        {"", nullptr},
        {"    ", nullptr},
        {std::string("1\0", 2), nullptr},
    };
    for (const Case& c : cases) {
        GuardedText text(kWeightTextSize, 'x');
        const bool rendered = RenderWeightText(c.field, text.data());
        EXPECT_EQ(rendered, c.text != nullptr) << '"' << c.field << '"';
        if (c.text != nullptr) {
            // Comparing the whole buffer also pins the terminator directly after the eighth
            // character.
            EXPECT_EQ(text.Bytes(), std::string(c.text) + '\0') << c.field;
        } else {
            // A refusal must not leave even one byte changed, so a caller keeps the text it had.
            EXPECT_EQ(text.Bytes(), std::string(kWeightTextSize, 'x')) << c.field;
        }
        EXPECT_TRUE(text.GuardsIntact()) << c.field;
    }
}

TEST(RenderZeroText, WritesZeroWithTheDecimalsAndTheirCount) {
    struct Case {
        int decimals;
        const char* text;
    };
    // Seven decimals would need "0,0000000", nine characters, so the text becomes empty; a
    // negative count is treated as no decimals.
    const Case cases[] = {
        {0, "00000000"}, {1, "000000,0"}, {2, "00000,00"},  {3, "0000,000"},
        {6, "0,000000"}, {7, ""},         {-1, "00000000"},
    };
    for (const Case& c : cases) {
        GuardedText text(kWeightTextSize, 'x');
        RenderZeroText(c.decimals, text.data());
        EXPECT_EQ(text.Text(), c.text) << c.decimals;
        EXPECT_TRUE(text.Terminated() && text.GuardsIntact()) << c.decimals;
        // The way back through DecimalsOf holds only for counts that were rendered as given: the
        // empty text and the one for -1 both read as 0.
        if (c.text[0] != '\0' && c.decimals >= 0) {
            EXPECT_EQ(DecimalsOf(text.data()), c.decimals) << c.decimals;
        }
    }
    EXPECT_EQ(DecimalsOf("00012,34"), 2);
    EXPECT_EQ(DecimalsOf("-0012345"), 0);
    EXPECT_EQ(DecimalsOf(""), 0);
}

TEST(RenderUnitText, MapsTheUnitTokensToTwoCharacters) {
    struct Case {
        const char* token;
        const char* unit;
    };
    // Spaces are dropped, letters lowered and the first two characters kept, so "LBS" becomes "lb"
    // and "ozt" becomes the same "oz" as an ounce. A single letter is padded with a space, but a
    // blank token gives an empty text, not two spaces.
    const Case cases[] = {
        {"kg", "kg"}, {"KG", "kg"},  {" k g ", "kg"}, {"g", "g "},  {"G", "g "},   {"mg", "mg"},
        {"t", "t "},  {"lb", "lb"},  {"LBS", "lb"},   {"oz", "oz"}, {"ct", "ct"},  {"", ""},
        {"   ", ""},  {"PCS", "pc"}, {"%", "% "},     {"N", "n "},  {"dwt", "dw"}, {"ozt", "oz"},
    };
    for (const Case& c : cases) {
        GuardedText unit(kUnitTextSize, 'x');
        RenderUnitText(c.token, unit.data());
        EXPECT_EQ(unit.Text(), c.unit) << '"' << c.token << '"';
        EXPECT_TRUE(unit.Terminated() && unit.GuardsIntact()) << c.token;
    }
}

TEST(AssignWeight, SpreadsOneWeightOverGrossTareAndNet) {
    struct Case {
        WeightKind kind;
        const char* weight;
        const char* tare;  // null: none known
        const char* gross_out;
        const char* tare_out;
    };
    // The weight goes into net for every kind. A gross weight gets a zero tare with its own number
    // of decimals, "0000,000" beside "0001,234". For a net weight the tare is added: -0,25 + 1,00
    // = 0,75. 99999999 + 1 needs nine digits, so the gross is left empty while the tare stays. An
    // unknown kind empties gross and tare even when a tare is given.
    const Case cases[] = {
        {WeightKind::kGross, "0001,234", nullptr, "0001,234", "0000,000"},
        {WeightKind::kGross, "-0000012", nullptr, "-0000012", "00000000"},
        {WeightKind::kGross, "220,0090", nullptr, "220,0090", "000,0000"},
        {WeightKind::kNet, "0001,000", "0000,500", "0001,500", "0000,500"},
        {WeightKind::kNet, "-0000,25", "00001,00", "00000,75", "00001,00"},
        {WeightKind::kNet, "99999999", "00000001", "", "00000001"},  // gross too wide
        {WeightKind::kNet, "0001,000", nullptr, "", ""},
        {WeightKind::kUnknown, "0001,000", "0000,500", "", ""},
    };
    for (const Case& c : cases) {
        GuardedText gross(kWeightTextSize, 'x'), tare(kWeightTextSize, 'x'),
            net(kWeightTextSize, 'x');
        AssignWeight(c.kind, c.weight, c.tare, gross.data(), tare.data(), net.data());
        EXPECT_EQ(net.Text(), c.weight) << c.weight;
        EXPECT_EQ(gross.Text(), c.gross_out) << c.weight;
        EXPECT_EQ(tare.Text(), c.tare_out) << c.weight;
        for (const GuardedText* t : {&gross, &tare, &net}) {
            EXPECT_TRUE(t->Terminated() && t->GuardsIntact()) << c.weight;
        }
    }
}

TEST(AssignWeight, TakesTheWeightAndTareFromTheTargetsThemselvesAndSkipsNullTargets) {
    // The decoders render the weight into net and may hold the tare in tare already.
    char gross[kWeightTextSize] = "garbage";
    char tare[kWeightTextSize] = "0000,500";
    char net[kWeightTextSize] = "0001,000";
    // Inputs and outputs are the same buffers, so emptying or writing a target before both inputs
    // have been used would spoil the sum 1,000 + 0,500.
    AssignWeight(WeightKind::kNet, net, tare, gross, tare, net);
    EXPECT_STREQ(gross, "0001,500");
    EXPECT_STREQ(tare, "0000,500");
    EXPECT_STREQ(net, "0001,000");

    char onlyNet[kWeightTextSize] = "00012,34";
    AssignWeight(WeightKind::kGross, onlyNet, nullptr, nullptr, nullptr, onlyNet);
    EXPECT_STREQ(onlyNet, "00012,34");
}

TEST(XorCheck, IsTheExclusiveOrOfTheBytes) {
    EXPECT_EQ(XorCheck(""), 0);
    EXPECT_EQ(XorCheck("\x7F"), 0x7F);
    EXPECT_EQ(XorCheck("0001.234"), '0' ^ '0' ^ '0' ^ '1' ^ '.' ^ '2' ^ '3' ^ '4');
    // The explicit length keeps the final zero byte in the input. The result must be 240, not a
    // negative number, although the bytes are above 0x7F.
    EXPECT_EQ(XorCheck(std::string("\xFF\x0F\x00", 3)), 0xF0);
}

TEST(ModelFraming, ARowsOwnFramingOverridesItsFormats) {
    const FrameFormat& format = *FindModel(0)->format;
    const ModelInfo own{"own", &format, &k7E1};
    EXPECT_EQ(FramingOf(own).dataBits, 7);
    EXPECT_EQ(FramingOf(own).parity, kParityEven);
    EXPECT_EQ(FramingOf(own).stopBits, kOneStopBit);
    // With no framing of its own, the row has to fall back to the one in its format.
    const ModelInfo plain{"plain", &format};
    EXPECT_EQ(FramingOf(plain).dataBits, format.framing.dataBits);
    EXPECT_EQ(FramingOf(plain).stopBits, format.framing.stopBits);
}

}  // namespace
}  // namespace dalvex
