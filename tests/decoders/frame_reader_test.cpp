// The frame-reading engine on its own: what its policy check refuses, and that a parse only
// ever sees a frame its framing found whole.
#include "decoders/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_link.h"

namespace dalvex {
namespace {

using testing::FakeClock;
using testing::LineScript;
using testing::ScriptedChannel;

// The window has room for one read and the bytes kept before it, here 20 + 10 = 30. A frame of 31
// therefore cannot fit. A stream needs two frames less one byte, so length 12 would need 23 and
// pass, while length 16 needs 31 and is refused.
TEST(CheckPolicy, RefusesPoliciesWhoseNumbersCannotWork) {
    const Listening listen{.readSize = 20, .keep = 10, .budget = Reads{4}};
    const EndByteFrames frames{.listen = listen, .start = "\x02", .length = 12, .end = '\r'};
    // Each variant starts from a copy of the valid policy and changes it for one reason, so a
    // refusal can be put down to that change. The unchanged policy is the first case, which guards
    // against a base that is refused anyway.
    const auto with = [&](auto change) {
        EndByteFrames changed = frames;
        change(changed);
        return ReadPolicy{changed};
    };
    const struct {
        const char* what;
        ReadPolicy policy;
        bool valid;
    } cases[] = {
        {"frames from a start to an end byte", {frames}, true},
        {"a streamed frame in one line", {StreamedFrames("\x02", 17, '\r')}, true},
        {"no bytes asked", with([](EndByteFrames& f) { f.listen.readSize = 0; }), false},
        {"a window beyond the most a window holds",
         with([](EndByteFrames& f) { f.listen.keep = FrameWindow::kMaxCapacity; }), false},
        {"a frame longer than the window", with([](EndByteFrames& f) { f.length = 31; }), false},
        {"a stream whose window cannot hold two frames but one byte", with([](EndByteFrames& f) {
             f.stream = true;
             f.length = 16;
         }),
         false},
        {"no read allowed", with([](EndByteFrames& f) { f.listen.budget = Seconds{0}; }), false},
        {"no start text", with([](EndByteFrames& f) { f.start = {}; }), false},
        {"a negative pause", with([](EndByteFrames& f) { f.listen.pauseAfterMissMs = -1; }), false},
        {"collected frames without attempts",
         {CollectedFrames{.seconds = 2, .start = '\x02', .end = '\x03', .maxLength = 200}},
         false},
        {"collected frames beyond the buffer",
         {CollectedFrames{
             .attempts = 4, .seconds = 2, .start = '\x02', .end = '\x03', .maxLength = 400}},
         false},
        {"answers without seconds",
         {Answers{.attempts = 4, .readSize = 10, .answer = FixedLength<10>}},
         false},
        {"bursts",
         {Bursts{.readSize = 50, .keep = 150, .firstByteSeconds = 1, .burstSeconds = 2}},
         true},
        {"a read written by hand", {}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckPolicy(c.policy), c.valid) << c.what;
}

// A frame of 8 bytes from '#'.
constexpr ReadPolicy kMeasured{MeasuredFrames{
    .listen = {.readSize = 18, .keep = 8, .budget = Reads{6}},
    .start = "#",
    .frame = FixedLength<8>,
}};

// The frame may start anywhere in a read and end in a later one, and the parse must then see
// exactly its eight bytes, without the noise around them. The budget of six reads leaves room for
// the frame that arrives in four pieces. With "#123" and then silence the parse is never called,
// and the result is 0.
TEST(ReadFrame, ParsesOnlyFramesTheFramingFoundWhole) {
    const struct {
        const char* what;
        LineScript reads;
        int result;
        std::vector<std::string> parsed;
    } cases[] = {
        {"a frame in one read", {"xx#1234567yy"}, 2, {"#1234567"}},
        {"a frame a byte at a time", {"#", "1", "23", "4567"}, 2, {"#1234567"}},
        {"noise, then a frame split over reads", {"abc", "de#12", "34567"}, 2, {"#1234567"}},
        {"a frame cut short by silence", {"#123"}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        ScriptedChannel channel(&clock);
        QueueScript(*channel.link, c.reads);
        std::vector<std::string> parsed;
        // The parse copies each frame into a string of its own, since the view it is given does
        // not own its bytes. Its constant 2 shows that the reader passes the parse's result on.
        const auto parse = [&](std::string_view frame) {
            parsed.emplace_back(frame);
            return 2;
        };
        ReadEnd end = ReadEnd::kReading;
        // The parse records frames instead of writing weights, so empty caller texts are enough.
        EXPECT_EQ(ReadFrame(channel.line, kMeasured, CallerTexts{}, parse, &end), c.result);
        EXPECT_EQ(parsed, c.parsed);
        // Result 0 alone does not say why a read ended; the end reason must name silence there and
        // remain at kReading after a parsed frame.
        EXPECT_EQ(end, c.result == 0 ? ReadEnd::kSilence : ReadEnd::kReading);
    }
}

}  // namespace
}  // namespace dalvex
