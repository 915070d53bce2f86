#include "decoders/hw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decoders/line_script.h"
#include "decoders/model_catalog.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::FakeLink;
using testing::ScriptedChannel;
using testing::TimedLine;

// The control characters are separate strings because a hex escape takes in every hex digit after
// it: "\x03" written directly before "0042" in one literal would be read as a single, much larger
// code.
const std::string kStx = "\x02";
const std::string kEtx = "\x03";
const std::string kEnq = "\x05";
const std::string kAck = "\x06";
const std::string kNak = "\x15";

// An answer of the scale: STX, status, weight, a filler, unit price, a filler, total price,
// then `tail` (ETX for the short answer; a filler, the code and ETX for the long one).
std::string Answer(char status, const std::string& weight, const std::string& unitPrice,
                   const std::string& totalPrice, const std::string& tail) {
    // With a five-character weight and six-character prices, 1 + 1 + 5 + 1 + 6 + 1 + 6 = 21 bytes
    // come before the tail. The tail therefore starts at index 21, where a short answer has its
    // ETX and a long one a filler.
    return kStx + status + weight + " " + unitPrice + " " + totalPrice + tail;
}

// The short answer is 22 bytes long and the long one 27. Both are built at start-up from kStx and
// kEtx, which must stay defined above them because objects in one file are initialised in order of
// definition.
const std::string kShort = Answer(' ', "1.234", "001250", "001542", kEtx);
const std::string kLong = Answer(' ', "1.234", "001250", "001542", " 0042" + kEtx);

// A caller's text buffer of N bytes followed by guard bytes that no call may touch.
template <std::size_t N>
struct Guarded {
    static constexpr std::size_t kGuard = 8;
    static constexpr char kGuardByte = '\x7f';
    char bytes[N + kGuard];

    // The text area gets the guard value too, so a buffer nobody has written to holds no NUL and
    // does not count as sound.
    Guarded() { std::memset(bytes, kGuardByte, sizeof bytes); }
    // The text must be shorter than N: the copy is not limited, and a text of exactly N characters
    // would leave no room for the NUL.
    void Set(const std::string& text) {
        std::memset(bytes, 0, N);
        std::memcpy(bytes, text.data(), text.size());
    }
    // The length is limited to N so that an unterminated text does not run on into the guard
    // bytes.
    std::string Text() const { return std::string(bytes, ::strnlen(bytes, N)); }
    // Terminated within its N bytes, nothing written past them.
    bool Sound() const {
        // The search stops at N, because a NUL found among the guard bytes would not terminate the
        // caller's text.
        if (std::memchr(bytes, 0, N) == nullptr) return false;
        for (std::size_t i = N; i < sizeof bytes; ++i) {
            if (bytes[i] != kGuardByte) return false;
        }
        return true;
    }
};

struct Texts {
    Guarded<kWeightTextSize> net;
    Guarded<kPriceTextSize> unitPrice;
    Guarded<kPriceTextSize> totalPrice;
    Guarded<kCodeTextSize> productCode;

    // What a previous reading left.
    void SetPrevious() {
        // Every field gets its own value, so a mix-up between two texts shows in the comparison.
        // The values match kPrevious, which stands for texts left untouched.
        net.Set("09,999");
        unitPrice.Set("777777");
        totalPrice.Set("888888");
        productCode.Set("5555");
    }
    std::vector<std::string> All() const {
        return {net.Text(), unitPrice.Text(), totalPrice.Text(), productCode.Text()};
    }
    bool Sound() const {
        return net.Sound() && unitPrice.Sound() && totalPrice.Sound() && productCode.Sound();
    }
};

const std::vector<std::string> kPrevious = {"09,999", "777777", "888888", "5555"};
const std::vector<std::string> kEmpty = {"", "", "", ""};
// The texts decoded from kShort. A positive weight gets a leading '0' and a comma, "1.234"
// becoming "01,234", and the missing product code is given as "0000".
const std::vector<std::string> kDecoded = {"01,234", "001250", "001542", "0000"};

TEST(ParseHW, DecodesAnswersAndStopsAtTheFirstBadField) {
    struct Case {
        const char* name;
        std::string frame;
        int result;
        std::vector<std::string> texts;  // net, unit price, total price, product code
    };
    // Fields are written in order up to and including the bad one, and later ones keep their old
    // text: a bad unit price leaves "01,234" and "00a250" but not a new total. Blanks become zeros
    // wherever they stand, so " 1542 " turns into "015420". In motion, overload and underload are
    // decided from the status alone, before any text is written.
    const Case cases[] = {
        {"short answer", kShort, 2, kDecoded},
        {"long answer", kLong, 2, {"01,234", "001250", "001542", "0042"}},
        {"long answer with ETX at 21",
         Answer(' ', "1.234", "001250", "001542", kEtx + "0042" + kEtx), 2, kDecoded},
        {"negative",
         Answer('-', "  5.5", "001250", "000687", kEtx),
         2,
         {"-005,5", "001250", "000687", "0000"}},
        {"spaces in every field",
         Answer('+', " 1234", "  1250", " 1542 ", kEtx),
         2,
         {"001234", "001250", "015420", "0000"}},
        {"in motion", Answer('I', "1.234", "001250", "001542", kEtx), 1, kPrevious},
        {"overload", Answer('S', "1.234", "001250", "001542", kEtx), 3, kPrevious},
        {"underload", Answer('N', "1.234", "001250", "001542", kEtx), 3, kPrevious},
        {"bad weight",
         Answer(' ', "1x234", "001250", "001542", kEtx),
         -1,
         {"01x234", "777777", "888888", "5555"}},
        {"NUL in weight",
         Answer(' ', "12" + std::string(1, '\0') + "34", "001250", "001542", kEtx),
         -1,
         {"012", "777777", "888888", "5555"}},
        {"bad unit price",
         Answer(' ', "1.234", "00a250", "001542", kEtx),
         -1,
         {"01,234", "00a250", "888888", "5555"}},
        {"bad total price",
         Answer(' ', "1.234", "001250", "0015+2", kEtx),
         -1,
         {"01,234", "001250", "0015+2", "5555"}},
    };
    for (const Case& c : cases) {
        Texts t;
        t.SetPrevious();
        EXPECT_EQ(ParseHW(c.frame.data(), t.net.bytes, t.unitPrice.bytes, t.totalPrice.bytes,
                          t.productCode.bytes),
                  c.result)
            << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
    }
}

TEST(ParseHW, NullTextsAreDecodedAndDropped) {
    char unitPrice[kPriceTextSize] = {};
    // The unit price lies between two fields that are not wanted, so it comes out right only if
    // the skipped ones are still stepped over.
    EXPECT_EQ(ParseHW(kLong.data(), nullptr, unitPrice, nullptr, nullptr), 2);
    EXPECT_STREQ(unitPrice, "001250");

    // The checks on a field still decide the result when its text is not wanted.
    const std::string badTotal = Answer(' ', "1.234", "001250", "0015+2", kEtx);
    EXPECT_EQ(ParseHW(badTotal.data(), nullptr, nullptr, nullptr, nullptr), -1);
}

class ReadHWSlotTest : public ::testing::Test {
  protected:
    FakeClock clock_;
    ScriptedChannel channel_{&clock_};
    Texts texts_;

    int Read() {
        return ReadHWSlot(channel_.line, texts_.net.bytes, texts_.unitPrice.bytes,
                          texts_.totalPrice.bytes, texts_.productCode.bytes);
    }
};

TEST_F(ReadHWSlotTest, ReadsAShortOrALongAnswerAndRefusesAnyOther) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        int result;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"short answer", {kShort}, 2, kDecoded},
        {"short answer in pieces",
         {kShort.substr(0, 5), kShort.substr(5, 10), kShort.substr(15)},
         2,
         kDecoded},
        {"long answer", {kLong}, 2, {"01,234", "001250", "001542", "0042"}},
        {"long answer, 22 bytes first",
         {kLong.substr(0, 22), kLong.substr(22)},
         2,
         {"01,234", "001250", "001542", "0042"}},
        {"noise before STX", {"\x7f" + kShort}, 0, kEmpty},
        {"no ETX", {kShort.substr(0, 21) + "x" + kEtx}, 0, kEmpty},
        {"in motion", {Answer('I', "1.234", "001250", "001542", kEtx)}, 1, kPrevious},
        {"overload", {Answer('S', "1.234", "001250", "001542", kEtx)}, 3, kEmpty},
        {"underload", {Answer('N', "1.234", "001250", "001542", kEtx)}, 3, kEmpty},
        {"bad unit price",
         {Answer(' ', "1.234", "00a250", "001542", kEtx)},
         0,
         {"01,234", "00a250", "", ""}},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel(&clock_);
        for (const std::string& chunk : c.chunks) channel.link->QueueRead(chunk);
        Texts t;
        t.SetPrevious();
        EXPECT_EQ(ReadHWSlot(channel.line, t.net.bytes, t.unitPrice.bytes, t.totalPrice.bytes,
                             t.productCode.bytes),
                  c.result)
            << c.name;
        EXPECT_EQ(t.All(), c.texts) << c.name;
        EXPECT_TRUE(t.Sound()) << c.name;
        EXPECT_EQ(channel.link->Written(), kEnq) << c.name;
    }
}

TEST_F(ReadHWSlotTest, GivesUpAfterOneSecondWithoutACompleteAnswer) {
    // Nothing at all, then a piece of an answer followed by silence.
    for (const std::string& start : {std::string(), kShort.substr(0, 10)}) {
        ScriptedChannel channel(&clock_);
        if (!start.empty()) channel.link->QueueRead(start);
        Texts t;
        t.SetPrevious();
        const int64_t before = clock_.ElapsedMs();
        EXPECT_EQ(ReadHWSlot(channel.line, t.net.bytes, t.unitPrice.bytes, t.totalPrice.bytes,
                             t.productCode.bytes),
                  0);
        const int64_t waited = clock_.ElapsedMs() - before;
        EXPECT_GT(waited, 0);
        EXPECT_LE(waited, 1000 + 400);  // the limit plus one read time-out
        EXPECT_EQ(t.All(), kEmpty);
        EXPECT_EQ(channel.link->Written(), kEnq);  // a single request
    }
}

// The missing bytes are queued behind the failure. The call must not go on to fetch them, hence
// two reads and not three.
TEST_F(ReadHWSlotTest, FailedReadEndsTheCall) {
    channel_.link->QueueRead(kShort.substr(0, 10));
    channel_.link->QueueFailure();
    channel_.link->QueueRead(kShort.substr(10));
    texts_.SetPrevious();
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(texts_.All(), kEmpty);
    EXPECT_EQ(channel_.link->ReadCalls(), 2);
}

TEST_F(ReadHWSlotTest, AsksOnlyForTheBytesTheAnswerLacks) {
    // Each read ends at the answer's last byte instead of waiting for the line's time-out:
    // the first asks for a short answer, the next for the rest of a long one; what follows
    // the answer stays on the line.
    for (const std::string& answer : {kShort, kLong}) {
        SCOPED_TRACE(answer.size());
        ScriptedChannel channel(&clock_);
        channel.link->QueueRead(answer + std::string(50, 'z'));
        Texts t;
        EXPECT_EQ(ReadHWSlot(channel.line, t.net.bytes, t.unitPrice.bytes, t.totalPrice.bytes,
                             t.productCode.bytes),
                  2);
        EXPECT_EQ(channel.link->ReadCalls(), answer == kShort ? 1 : 2);
        uint8_t rest[100];
        uint32_t got = 0;
        ASSERT_TRUE(channel.link->Read(rest, sizeof rest, got));
        EXPECT_EQ(got, 50u);
    }
}

TEST_F(ReadHWSlotTest, WaitsForTheRestOfALongAnswerWhoseFirstBytesCameAlone) {
    // 22 bytes without an ETX at offset 21, a pause of the line, then the last 5 bytes: one
    // long answer, read whole within the second.
    TimedLine line(clock_);
    line.ArriveAt(0, kLong.substr(0, 22));
    line.ArriveAt(250, kLong.substr(22));
    Channel channel(line);
    Texts t;
    EXPECT_EQ(ReadHWSlot(channel, t.net.bytes, t.unitPrice.bytes, t.totalPrice.bytes,
                         t.productCode.bytes),
              2);
    EXPECT_EQ(t.All(), (std::vector<std::string>{"01,234", "001250", "001542", "0042"}));
    EXPECT_EQ(line.Written(), kEnq);
    EXPECT_LT(clock_.ElapsedMs(), 1000);
}

TEST_F(ReadHWSlotTest, DropsWhatArrivedBeforeTheRequest) {
    // The tail of an answer that came after its call gave up is on the line: the answer to
    // this call's request is read, not the stale bytes in front of it.
    channel_.link->QueueRead("x" + kLong.substr(22));
    uint8_t first = 0;
    uint32_t got = 0;
    ASSERT_TRUE(channel_.link->Read(&first, 1, got));  // the rest has now arrived
    channel_.link->OnWrite([](const std::string&, FakeLink& link) { link.QueueRead(kLong); });
    EXPECT_EQ(Read(), 2);
    EXPECT_EQ(texts_.productCode.Text(), "0042");
}

// A line whose reads each hand out the next piece and take `ms` of the decoder clock.
class PacedLine final : public Link {
  public:
    explicit PacedLine(FakeClock& clock) : clock_(clock) {}
    void Add(std::string bytes, int64_t ms) { pieces_.push_back({std::move(bytes), ms}); }

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (pieces_.empty()) {
            clock_.AdvanceMs(kReadTotalConstantMs + int64_t{count} * kReadTotalMultiplierMs);
            return true;
        }
        auto& [bytes, ms] = pieces_.front();
        clock_.AdvanceMs(ms);
        got = static_cast<uint32_t>(std::min<std::size_t>(count, bytes.size()));
        std::memcpy(buffer, bytes.data(), got);
        bytes.erase(0, got);
        if (bytes.empty()) pieces_.erase(pieces_.begin());
        return true;
    }
    bool Write(const uint8_t*, uint32_t count, uint32_t& written) override {
        written = count;
        return true;
    }
    void Close() override {}

  private:
    FakeClock& clock_;
    std::vector<std::pair<std::string, int64_t>> pieces_;
};

TEST_F(ReadHWSlotTest, AnAnswerArrivingAsTheSecondEndsIsReadWhole) {
    // The second ends during the read that brings the first 22 bytes of a long answer: the
    // 5 bytes it lacks are still read.
    clock_.AdvanceMs(900);
    PacedLine line(clock_);
    line.Add(kLong.substr(0, 22), 150);
    line.Add(kLong.substr(22), 5);
    Channel channel(line);
    EXPECT_EQ(ReadHWSlot(channel, texts_.net.bytes, texts_.unitPrice.bytes, texts_.totalPrice.bytes,
                         texts_.productCode.bytes),
              2);
    EXPECT_EQ(texts_.productCode.Text(), "0042");
}

TEST_F(ReadHWSlotTest, NullTextsNeverCrash) {
    const std::string answers[] = {kLong, Answer('I', "1.234", "001250", "001542", kEtx),
                                   Answer(' ', "1.234", "00a250", "001542", kEtx)};
    const int results[] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        channel_.link->QueueRead(answers[i]);
        EXPECT_EQ(ReadHWSlot(channel_.line, nullptr, nullptr, nullptr, nullptr), results[i]);
    }
    // The texts that are given are filled.
    texts_.SetPrevious();
    channel_.link->QueueRead(kLong);
    EXPECT_EQ(ReadHWSlot(channel_.line, nullptr, texts_.unitPrice.bytes, nullptr,
                         texts_.productCode.bytes),
              2);
    EXPECT_EQ(texts_.All(), (std::vector<std::string>{"09,999", "001250", "888888", "0042"}));
    EXPECT_TRUE(texts_.Sound());
}

TEST_F(ReadHWSlotTest, ExportedReaderUsesThePortAndRefusesANullChannel) {
    channel_.link->QueueRead(kShort);
    EXPECT_EQ(ReadHW(&channel_.handle, texts_.net.bytes, texts_.unitPrice.bytes,
                     texts_.totalPrice.bytes, texts_.productCode.bytes),
              2);
    EXPECT_EQ(texts_.All(), kDecoded);

    // A null channel is refused before the texts are touched, so they keep their old values,
    // whereas a time-out would have emptied them.
    texts_.SetPrevious();
    EXPECT_EQ(ReadHW(nullptr, texts_.net.bytes, texts_.unitPrice.bytes, texts_.totalPrice.bytes,
                     texts_.productCode.bytes),
              0);
    EXPECT_EQ(texts_.All(), kPrevious);
}

TEST_F(ReadHWSlotTest, ReaderThreadReachesModelNineThroughItsOwnEntry) {
    channel_.link->QueueRead(kLong);
    ReadingTexts texts{};
    std::memcpy(texts.gross, "00000001", kWeightTextSize);
    EXPECT_EQ(ReadModelSlot(channel_.line, 9, texts), 2);
    EXPECT_STREQ(texts.net, "01,234");
    EXPECT_STREQ(texts.unitPrice, "001250");
    EXPECT_STREQ(texts.totalPrice, "001542");
    EXPECT_STREQ(texts.productCode, "0042");
    EXPECT_STREQ(texts.gross, "00000001");
}

class WriteHWSlotTest : public ::testing::Test {
  protected:
    FakeClock clock_;
    ScriptedChannel channel_{&clock_};

    static std::string Frame(const std::string& price) { return kStx + price + kEtx; }
    // Everything the link received when the same price was sent n times. Comparing it with
    // Written() checks the number of frames and their bytes at once.
    static std::string Frames(const std::string& price, int n) {
        std::string all;
        for (int i = 0; i < n; ++i) all += Frame(price);
        return all;
    }
};

TEST_F(WriteHWSlotTest, SendsUpToFourFramesUntilAcknowledged) {
    struct Case {
        const char* name;
        int ackOnFrame;          // 1-based; 0 never
        std::string otherReply;  // sent in reply to the other frames
        int result;
        int frames;
    };
    const Case cases[] = {
        {"ACK at once", 1, "", 1, 1},
        {"ACK after NAK in the same attempt", 1, kNak, 1, 1},
        {"ACK to the third frame", 3, kNak, 1, 3},
        {"NAK every time", 0, kNak, 0, 4},
        {"noise every time", 0, "x", 0, 4},
        {"no answer", 0, "", 0, 4},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel(&clock_);
        int frames = 0;
        channel.link->OnWrite([&](const std::string&, FakeLink& link) {
            ++frames;
            std::string reply = c.otherReply;
            if (frames == c.ackOnFrame) reply += kAck;
            if (!reply.empty()) link.QueueRead(reply);
        });
        const int64_t before = clock_.ElapsedMs();
        EXPECT_EQ(WriteHWSlot(channel.line, "001250"), c.result) << c.name;
        EXPECT_EQ(channel.link->Written(), Frames("001250", c.frames)) << c.name;
        if (c.result == 0) {
            // Four attempts of at most one second each, each lasting past its last read.
            const int64_t waited = clock_.ElapsedMs() - before;
            EXPECT_GT(waited, 3000) << c.name;
            EXPECT_LE(waited, 4 * (1000 + 301)) << c.name;
        }
    }
}

TEST_F(WriteHWSlotTest, FailedReadEndsAtOnce) {
    channel_.link->QueueFailure();
    EXPECT_EQ(WriteHWSlot(channel_.line, "001250"), 0);
    EXPECT_EQ(channel_.link->Written(), Frame("001250"));
}

TEST_F(WriteHWSlotTest, SendsExactlySixCharactersOfAnUnterminatedPrice) {
    // There is no NUL after the sixth character, so the writer may look at these six bytes and no
    // further.
    const char price[6] = {'9', '9', '9', '9', '9', '9'};
    channel_.link->OnWrite([](const std::string&, FakeLink& link) { link.QueueRead(kAck); });
    EXPECT_EQ(WriteHW(&channel_.handle, price), 1);
    EXPECT_EQ(channel_.link->Written(), Frame("999999"));
}

TEST_F(WriteHWSlotTest, RefusesMissingArgumentsWithoutSending) {
    // An ACK is ready for any frame sent, so a 0 below comes from the refusal and not from a
    // missing answer. Prices shorter than six characters are refused like null ones.
    channel_.link->OnWrite([](const std::string&, FakeLink& link) { link.QueueRead(kAck); });
    EXPECT_EQ(WriteHW(nullptr, "001250"), 0);
    EXPECT_EQ(WriteHW(&channel_.handle, nullptr), 0);
    EXPECT_EQ(WriteHW(&channel_.handle, "1250"), 0);
    EXPECT_EQ(WriteHW(&channel_.handle, ""), 0);
    EXPECT_EQ(channel_.link->Written(), "");
}

// The price exchange the reader reaches through the catalogue: the price goes on the line as
// its six-character text, which the unit price's buffer keeps; no other model takes a price.
TEST_F(WriteHWSlotTest, TheCataloguesPriceExchangeSendsThePriceText) {
    for (int32_t model = 0; model < kModelCount; ++model) {
        const FrameFormat* format = FindModel(model)->format;
        EXPECT_EQ(format->sendPrice != nullptr, format == &kHwFormat) << model;
    }
    channel_.link->OnWrite([](const std::string&, FakeLink& link) { link.QueueRead(kAck); });
    ReadingTexts texts{};
    EXPECT_EQ(kHwFormat.sendPrice(channel_.line, 12.5, texts), 1);
    EXPECT_EQ(channel_.link->Written(), Frame("001250"));
    EXPECT_STREQ(texts.unitPrice, "001250");
}

TEST(FormatPriceText, FourIntegerDigitsAndTwoDecimalsWithoutSeparator) {
    struct Case {
        double price;
        const char* text;
    };
    // The price is rounded to hundredths and padded to six digits: 7.777 gives 778 and "000778",
    // while 0.994 gives 99 and "000099". Negative prices and NaN become zero, and a price too
    // large for six digits is held at "999999".
    const Case cases[] = {
        {12.5, "001250"},    {0.0, "000000"},       {9999.99, "999999"},      {0.5, "000050"},
        {3.14159, "000314"}, {7.777, "000778"},     {0.994, "000099"},        {1234.0, "123400"},
        {-0.01, "000000"},   {12345.678, "999999"}, {std::nan(""), "000000"},
    };
    for (const Case& c : cases) {
        // The four extra bytes keep their fill value if the function stays within kPriceTextSize,
        // terminating NUL included.
        char out[kPriceTextSize + 4];
        std::memset(out, '\x7f', sizeof out);
        FormatPriceText(c.price, out);
        EXPECT_STREQ(out, c.text) << c.price;
        EXPECT_EQ(out[kPriceTextSize], '\x7f') << c.price;
    }
}

}  // namespace
}  // namespace dalvex
