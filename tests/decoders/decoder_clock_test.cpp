// The decoders' time limits against a step back of the calendar clock (a time sync at boot,
// a manual change). This program stands in for the system's calendar clock: its own
// clock_gettime, gettimeofday and time take precedence over the C library's and report the
// calendar time shifted by an offset the test sets, while the steady clock passes through.
#include "decoders/decoder_clock.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "acquisition/handle_table.h"
#include "acquisition/link.h"
#include "decoders/hw.h"
#include "decoders/reading_texts.h"

namespace {

std::atomic<long> g_calendarShiftSeconds{0};

int RealClockGettime(clockid_t id, timespec* out) {
    using Function = int (*)(clockid_t, timespec*);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(id, out);
}

bool IsCalendar(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* out) {
    const int result = RealClockGettime(id, out);
    if (result == 0 && IsCalendar(id)) out->tv_sec += g_calendarShiftSeconds.load();
    return result;
}

extern "C" int gettimeofday(timeval* out, void*) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    out->tv_sec = now.tv_sec;
    out->tv_usec = now.tv_nsec / 1000;
    return 0;
}

extern "C" time_t time(time_t* out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != nullptr) *out = now.tv_sec;
    return now.tv_sec;
}

namespace dalvex {
namespace {

// A scale that never answers; the calendar steps back an hour during the first read, after
// the decoder has noted the start of its wait.
class SilentLinkSteppingTheCalendar final : public Link {
  public:
    bool Read(uint8_t*, uint32_t, uint32_t& got) override {
        got = 0;
        g_calendarShiftSeconds = -3600;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
    bool Write(const uint8_t*, uint32_t count, uint32_t& written) override {
        written = count;
        return true;
    }
    void Close() override {}
};

TEST(DecoderClock, AnAnswerWaitEndsOnTimeWhenTheCalendarStepsBack) {
    g_calendarShiftSeconds = 0;
    const auto calendarBefore = std::chrono::system_clock::now();
    // The stand-in works: the calendar seen by the process moves back by an hour.
    g_calendarShiftSeconds = -3600;
    ASSERT_LT(std::chrono::system_clock::now(), calendarBefore - std::chrono::minutes(59));
    g_calendarShiftSeconds = 0;

    SilentLinkSteppingTheCalendar link;
    Channel channel(link);
    char net[kWeightTextSize] = "0001,00";
    char unitPrice[kPriceTextSize] = {}, totalPrice[kPriceTextSize] = {},
         productCode[kCodeTextSize] = {};

    const WholeSeconds decoderStart = Clock().Now();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadHWSlot(channel, net, unitPrice, totalPrice, productCode), kReadNothing);
    const auto took = std::chrono::steady_clock::now() - start;
    g_calendarShiftSeconds = 0;

    // The one-second limit, with a generous bound for a loaded machine; measured on the
    // calendar clock the wait would last an hour.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_LE(Clock().Now() - decoderStart, 21);
    EXPECT_STREQ(net, "");
}

}  // namespace
}  // namespace dalvex
