// What the daemon makes of what scales and MQTT clients send: texts that leave as valid UTF-8
// whatever their bytes, prices in the units the API takes, and price commands that are not
// JSON (or not UTF-8) answered as bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "api_router.h"
#include "json_text.h"
#include "reading_json.h"

namespace dalvexd {
namespace {

using nlohmann::json;

TEST(JsonText, BytesThatAreNotUtf8BecomeTheReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* bytes;
        std::string valid;
    } cases[] = {
        {"0012,250 kg", "0012,250 kg"},
        {"\xB5g", r + "g"},                        // Latin-1 micro sign
        {"\xC2\xB5g", "\xC2\xB5g"},                // the same in UTF-8, kept
        {"\xE2\x82\xAC 1", "\xE2\x82\xAC 1"},      // three bytes, kept
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes, kept
        {"\xFF\xFE", r + r},                       // never in UTF-8
        {"\xC0\xAF", r + r},                       // overlong '/'
        {"\xED\xA0\x80", r + r + r},               // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
        {"a\xE2\x82", "a" + r + r},                // cut at the end
        {"\xE2\x82"
         "b",
         r + r + "b"},             // cut before an ASCII byte
        {"\x80\x01", r + "\x01"},  // a stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidUtf8(c.bytes), c.valid) << c.bytes;
        // The JSON text of such a value parses strictly, and gives the valid form.
        const std::string text = JsonText(json{{"unit", c.bytes}});
        const json back = json::parse(text, nullptr, false);
        ASSERT_FALSE(back.is_discarded()) << text;
        EXPECT_EQ(json::parse(JsonText(json{{"unit", ValidUtf8(c.bytes)}}))["unit"], c.valid);
    }
}

DalvexReading HwReading(const char* unitPrice, const char* totalPrice, double unitValue,
                        double totalValue) {
    DalvexReading r{};
    r.size = sizeof r;
    r.linkState = DALVEX_LINK_READING;
    r.status = DALVEX_STATUS_STABLE;
    r.sequence = 3;
    for (double& value : r.values) value = DALVEX_NO_VALUE;
    std::strcpy(r.net, "00,500");
    std::strcpy(r.unitPrice, unitPrice);
    std::strcpy(r.totalPrice, totalPrice);
    r.values[DALVEX_FIELD_UNIT_PRICE] = unitValue;
    r.values[DALVEX_FIELD_TOTAL_PRICE] = totalValue;
    return r;
}

TEST(ReadingJson, PricesAreInTheUnitsTheApiTakesAndTheTextsAsTheScaleSentThem) {
    const struct {
        const char* text;
        double libraryValue;  // what the library read from the text
        json value;
    } cases[] = {
        {"001250", 1250, 12.5},
        {"000625", 625, 6.25},
        {"999999", 999999, 9999.99},
        {"000001", 1, 0.01},
        {"000010", 10, 0.1},  // exactly the number 0.1, as a client writes it
        {"000000", 0, 0.0},
        {"012,50", 12.5, 12.5},  // a text with its decimal mark is read as written
        {"12.345", 12.345, 12.345},
        {"", DALVEX_NO_VALUE, nullptr},
        {"0a1250", DALVEX_NO_VALUE, nullptr},  // the library could not read it
    };
    for (const auto& c : cases) {
        const json reading =
            ReadingJson(1, HwReading(c.text, c.text, c.libraryValue, c.libraryValue));
        EXPECT_EQ(reading["values"]["unitPrice"], c.value) << c.text;
        EXPECT_EQ(reading["values"]["totalPrice"], c.value) << c.text;
        if (c.text[0] != '\0') {
            EXPECT_EQ(reading["texts"]["unitPrice"], c.text);
        }
    }
    // In the JSON text too: no float surprises.
    const std::string text = JsonText(ReadingJson(1, HwReading("001250", "000625", 1250, 625)));
    const json values = json::parse(text)["values"];
    EXPECT_EQ(values["unitPrice"].dump(), "12.5") << text;
    EXPECT_EQ(values["totalPrice"].dump(), "6.25") << text;
}

TEST(ReadingJson, ATextThatIsNotUtf8LeavesAsValidUtf8) {
    DalvexReading r = HwReading("", "", DALVEX_NO_VALUE, DALVEX_NO_VALUE);
    std::strcpy(r.unit, "\xB5g");
    std::strcpy(r.gross, "0012,250");
    std::strcpy(r.linkProblem, "COM1 \xE9\xFF");
    const std::string text = JsonText(ReadingJson(0, r));
    const json back = json::parse(text);  // throws on invalid UTF-8
    EXPECT_EQ(back["texts"]["unit"], "\xEF\xBF\xBDg");
    EXPECT_EQ(back["texts"]["gross"], "0012,250");
    EXPECT_EQ(back["linkProblem"], "COM1 \xEF\xBF\xBD\xEF\xBF\xBD");
}

// Slot 1 a started scale of model 1, which takes prices; the rest a started model-0 scale.
class PriceBoard : public BoardView {
  public:
    PriceBoard() {
        for (DalvexModelInfo& model : models_) model.size = sizeof model;
        models_[1].model = 1;
        models_[1].commands = DALVEX_COMMAND_PRICE;
    }
    json ScalesJson() const override { return json::array(); }
    json ReadingJson(int slot) const override { return {{"slot", slot}}; }
    bool IsStarted(int) const override { return true; }
    int Model(int slot) const override { return slot == 1 ? 1 : 0; }
    std::span<const DalvexModelInfo> Models() const override { return models_; }
    json StatusJson() const override { return json::object(); }
    json TraceJson(int slot, uint64_t) const override { return {{"slot", slot}}; }

  private:
    DalvexModelInfo models_[2] = {};
};

TEST(PriceCommand, TakesThePriceOrItsBodyAndAnswersAnythingElse400) {
    const PriceBoard board;
    const struct {
        int slot;
        std::string payload;
        unsigned status;  // 0: handed over as a price
        double price;
    } cases[] = {
        {1, "12.5", 0, 12.5},
        {1, R"({"price": 7.25})", 0, 7.25},
        {1, "\xFF", 400, 0},
        {1, "{\"price\": \"\xFF\"}", 400, 0},
        {1, "\"12.5\"", 400, 0},
        {1, "", 400, 0},
        {1, "12.5 kg", 400, 0},
        {1, "10000", 400, 0},
        {1, R"({"price": 1, "x": 2})", 400, 0},
        {0, "12.5", 409, 0},  // its model takes no price
    };
    for (const auto& c : cases) {
        const Action action = PriceCommand(c.slot, c.payload, board);
        if (c.status == 0) {
            EXPECT_EQ(action.kind, Action::kPrice) << c.payload;
            EXPECT_EQ(action.price, c.price) << c.payload;
            EXPECT_EQ(action.slot, c.slot);
        } else {
            EXPECT_EQ(action.kind, Action::kReply) << c.payload;
            EXPECT_EQ(action.reply.status, c.status) << c.payload;
            EXPECT_FALSE(json::parse(action.reply.body, nullptr, false).is_discarded());
        }
    }
}

}  // namespace
}  // namespace dalvexd
