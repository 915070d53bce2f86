// The byte trace's ring: what it keeps, how it numbers and splits transfers, and that a tap
// feeds nothing until its ring is switched on.
#include "acquisition/byte_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace dalvex {
namespace {

std::vector<DalvexTraceRecord> All(const TraceRing& ring, uint64_t after = 0) {
    std::vector<DalvexTraceRecord> records(2 * kTraceCapacity);
    records.resize(ring.Copy(after, records.data(), static_cast<uint32_t>(records.size())));
    return records;
}

const uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(TraceRing, KeepsTheLatestRecordsNumberedInOrder) {
    TraceRing ring;
    ring.Switch(true);
    for (uint32_t i = 0; i < kTraceCapacity + 100; ++i) {
        const auto byte = static_cast<uint8_t>(i);
        ring.Record(TraceDirection::kRead, &byte, 1);
    }
    const auto records = All(ring);
    ASSERT_EQ(records.size(), kTraceCapacity);
    EXPECT_EQ(records.front().sequence, 101u);
    EXPECT_EQ(records.back().sequence, kTraceCapacity + 100u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, 101u + i);
        EXPECT_EQ(records[i].data[0], static_cast<uint8_t>(100 + i));
    }
    // From a number on; a short room takes the oldest first.
    EXPECT_EQ(All(ring, kTraceCapacity + 98).size(), 2u);
    DalvexTraceRecord two[2];
    ASSERT_EQ(ring.Copy(0, two, 2), 2u);
    EXPECT_EQ(two[1].sequence, 102u);
}

TEST(TraceRing, SplitsALongTransferIntoRecordsOfOneTime) {
    TraceRing ring;
    ring.Switch(true);
    std::string written(2 * DALVEX_TRACE_DATA_SIZE + 5, '\0');
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>(i);
    ring.Record(TraceDirection::kWrite, Bytes(written), static_cast<uint32_t>(written.size()));
    const auto records = All(ring);
    ASSERT_EQ(records.size(), 3u);
    std::string joined;
    for (const auto& r : records) {
        EXPECT_EQ(r.direction, DALVEX_TRACE_WRITE);
        EXPECT_EQ(r.timeMs, records[0].timeMs);
        joined.append(reinterpret_cast<const char*>(r.data), r.length);
    }
    EXPECT_EQ(records[2].length, 5u);
    EXPECT_EQ(joined, written);
}

TEST(TraceTap, FeedsOnlyARingThatIsOn) {
    TraceRing ring;
    TraceTap tap;
    const std::string frame = "\x02 12,5\r";
    tap.Read(Bytes(frame), 7);  // pointed at nothing
    tap.Feed(&ring);
    tap.Read(Bytes(frame), 7);  // the ring is off
    EXPECT_TRUE(All(ring).empty());
    ring.Switch(true);
    tap.Read(Bytes(frame), 7);
    tap.Wrote(Bytes(frame), 0);  // nothing moved, nothing recorded
    {
        uint32_t moved = 0;
        const TracedTransfer transfer(tap, TraceDirection::kWrite, Bytes(frame), moved);
        moved = 3;  // what the transfer moved by its end counts
    }
    const auto records = All(ring);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].direction, DALVEX_TRACE_READ);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].data), records[0].length),
              frame.substr(0, 7));
    EXPECT_EQ(records[1].direction, DALVEX_TRACE_WRITE);
    EXPECT_EQ(records[1].length, 3u);

    // Off again: kept, not added to; on again: emptied, numbering goes on.
    ring.Switch(false);
    tap.Read(Bytes(frame), 7);
    EXPECT_EQ(All(ring).size(), 2u);
    ring.Switch(true);
    EXPECT_TRUE(All(ring).empty());
    tap.Read(Bytes(frame), 1);
    EXPECT_EQ(All(ring).at(0).sequence, 3u);
}

// A reader thread records while a client fetches and switches: every fetch sees records in
// order without a gap inside itself.
TEST(TraceRing, RecordsAndFetchesFromSeveralThreads) {
    TraceRing ring;
    ring.Switch(true);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const auto byte = static_cast<uint8_t>(i);
            ring.Record(TraceDirection::kRead, &byte, 1);
        }
        done.store(true);
    });
    uint64_t last = 0;
    while (!done.load()) {
        const auto records = All(ring, last);
        for (std::size_t i = 1; i < records.size(); ++i) {
            ASSERT_EQ(records[i].sequence, records[i - 1].sequence + 1);
        }
        if (!records.empty()) last = records.back().sequence;
    }
    reader.join();
    EXPECT_EQ(All(ring).back().sequence, 20000u);
}

}  // namespace
}  // namespace dalvex
