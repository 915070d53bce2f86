#include "decoders/ld2052.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/serial_port.h"
#include "decoders/guarded_text.h"
#include "decoders/line_script.h"
#include "decoders/reading_texts.h"
#include "support/fake_clock.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::GuardedText;
using testing::LineScript;
using testing::ScriptedChannel;

// SOH, six weight characters, two unused bytes, status, STX.
std::string Frame(const std::string& weight, char status = ' ') {
    return "\x01" + weight + "kg" + status + "\x02";
}

struct Texts {
    GuardedText gross{kWeightTextSize, 'X'};
    GuardedText tare{kWeightTextSize, 'X'};
    GuardedText net{kWeightTextSize, 'X'};
    GuardedText count{kCountTextSize, 'X'};
    GuardedText average{kWeightTextSize, 'X'};

    int Read(Channel& channel) {
        return ReadLD2052Slot(channel, gross.data(), tare.data(), net.data(), count.data(),
                              average.data());
    }
    // The four texts the scale does not send are emptied over their whole buffers.
    bool OthersEmpty() const {
        for (const GuardedText* text : {&tare, &net, &count, &average}) {
            if (text->Bytes() != std::string(text->size(), '\0')) return false;
        }
        return true;
    }
    bool GuardsIntact() const {
        for (const GuardedText* text : {&gross, &tare, &net, &count, &average}) {
            if (!text->GuardsIntact()) return false;
        }
        return true;
    }
};

TEST(ParseLD2052, DecodesWeightAndStatus) {
    // The text has the six weight characters with blanks as zeros and the point as a comma, "
    // 12.3" becoming "0012,3". A refused weight outranks the status: with 'I' the result is still
    // 0, not 1.
    const struct {
        std::string frame;
        int result;
        const char* gross;
    } cases[] = {
        {Frame("012345"), 2, "012345"},
        {Frame("012.34"), 2, "012,34"},
        {Frame("  12.3"), 2, "0012,3"},
        {Frame("012345", 'I'), 1, "012345"},
        {Frame("012345", 'N'), 3, "012345"},
        {Frame("012345", 'S'), 3, "012345"},
        // A refused weight is the text of eight zeros, with result 0.
        {Frame("01A345"), 0, "00000000"},
        {Frame("01A345", 'I'), 0, "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        GuardedText gross(kWeightTextSize, 'X');
        const std::vector<char> frame(c.frame.begin(), c.frame.end());
        ASSERT_EQ(frame.size(), 11u);
        EXPECT_EQ(ParseLD2052(frame.data(), gross.data()), c.result);
        EXPECT_EQ(gross.Text(), c.gross);
        EXPECT_TRUE(gross.Terminated());
        EXPECT_TRUE(gross.GuardsIntact());
    }
}

// Each attempt pauses 10 ms, then a silent 76-byte read lasts 376 ms.
constexpr int64_t kSilentAttemptMs = 10 + kReadTotalConstantMs + 76 * kReadTotalMultiplierMs;

TEST(ReadLD2052Slot, FindsTheFrameInWhatThisCallReceived) {
    const std::string a = Frame("000001");
    const std::string b = Frame("000002");
    const struct {
        const char* what;
        LineScript reads;
        int result;
        const char* gross;
        int readCalls;
        int64_t elapsedMs;
    } cases[] = {
        {"one frame", {a}, 2, "000001", 1, 10},
        {"the first of two frames", {a + b}, 2, "000001", 1, 10},
        {"the stream caught in the middle", {a.substr(4) + b + a}, 2, "000002", 1, 10},
        {"an SOH in noise before the frame", {"\x01zz" + a}, 2, "000001", 1, 10},
        {"a frame split over two reads", {"x" + a.substr(0, 7), a.substr(7)}, 2, "000001", 2, 20},
        // Bytes of an earlier, longer read are not taken for the rest of a frame that began
        // in a later, shorter one.
        {"no frame made of two unrelated reads",
         {std::string(10, 'x') + "\x02" + std::string(30, 'y'),
          "\x01"
          "012345"},
         0,
         "",
         4,
         2 * 10 + 2 * kSilentAttemptMs},
        {"a refused weight ends the call", {Frame("0x0001") + b}, 0, "00000000", 1, 10},
        {"noise only", {"noise", "\x02\x02", "abc\x01", "def"}, 0, "", 4, 40},
        {"silent line", {}, 0, "", 4, 4 * kSilentAttemptMs},
        {"empty reads cost attempts", {"", "", "", a}, 2, "000001", 4, 40},
        {"failed read", {std::nullopt, a}, 0, "", 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        Texts texts;
        EXPECT_EQ(texts.Read(channel.line), c.result);
        EXPECT_EQ(texts.gross.Text(), c.gross);
        EXPECT_TRUE(texts.OthersEmpty());
        EXPECT_TRUE(texts.GuardsIntact());
        EXPECT_EQ(channel.link->ReadCalls(), c.readCalls);
        EXPECT_EQ(clock.ElapsedMs(), c.elapsedMs);
    }
}

TEST(ReadLD2052, ReadsThePortGivenAndRefusesMissingArguments) {
    FakeClock clock;
    ScriptedChannel channel(&clock);
    Texts texts;
    EXPECT_EQ(ReadLD2052(nullptr, texts.gross.data(), texts.tare.data(), texts.net.data(),
                         texts.count.data(), texts.average.data()),
              0);
    // Without a gross text nothing is read; the others are still emptied.
    EXPECT_EQ(ReadLD2052(&channel.handle, nullptr, texts.tare.data(), texts.net.data(),
                         texts.count.data(), texts.average.data()),
              0);
    EXPECT_TRUE(texts.OthersEmpty());
    // Covers both calls above: neither the null channel nor the missing gross text may lead to a
    // read.
    EXPECT_EQ(channel.link->ReadCalls(), 0);

    // The texts the scale does not send may be left out.
    channel.link->QueueRead(Frame("012.34", 'I'));
    // The gross alone is enough for a reading. Status 'I' shows that the result for a weight in
    // motion comes through the exported function unchanged.
    EXPECT_EQ(ReadLD2052(&channel.handle, texts.gross.data(), nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(texts.gross.Text(), "012,34");
    EXPECT_TRUE(texts.GuardsIntact());
}

}  // namespace
}  // namespace dalvex
