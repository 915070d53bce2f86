/*
 * Moves accepted weighings from the audit trail through a queue to the broker. Connecting, a new
 * weighing, an acknowledgement and a finished load all lead to Pump, which sends the queue's head
 * or, once the queue is empty, loads the next batch.
 */
#include "weighing_feed.h"

#include <charconv>
#include <cstdio>

#include "json_text.h"
#include "weighing.h"

namespace dalvexd {
namespace {

constexpr const char* kPublished = "mqtt.published";
constexpr int kBatch = 100;

}  // namespace

WeighingFeed::WeighingFeed(AuditTrail& trail, Send send) : trail_(trail), send_(std::move(send)) {
    const auto kept = trail_.Setting(kPublished);
    if (kept) {
        std::from_chars(kept->data(), kept->data() + kept->size(), published_);
    } else {
        // What was weighed before the daemon had a broker is not sent now; from here on all is.
        published_ = trail_.NewestId();
        trail_.SetSetting(kPublished, std::to_string(published_), [](bool, const std::string&) {});
    }
    // The queue starts empty, so records loaded but unacknowledged before a restart are read
    // again.
    loaded_ = published_;
}

void WeighingFeed::Connected() {
    online_ = true;
    // A weighing on its way when the connection went is sent again.
    inFlight_ = 0;
    Pump();
}

void WeighingFeed::Disconnected() { online_ = false; }

void WeighingFeed::Accepted() {
    more_ = true;
    Pump();
}

bool WeighingFeed::Acknowledged(int mid) {
    // Zero means nothing is on its way; letting it match would pop an empty queue.
    if (mid == 0 || mid != inFlight_) return false;
    inFlight_ = 0;
    published_ = queue_.front().id;
    queue_.pop_front();
    trail_.SetSetting(kPublished, std::to_string(published_),
                      [](bool ok, const std::string& error) {
                          if (!ok)
                              std::fprintf(stderr, "dalvexd: MQTT: %s\n", ValidUtf8(error).c_str());
                      });
    Pump();
    return true;
}

void WeighingFeed::Pump() {
    if (!online_ || inFlight_ != 0) return;
    if (!queue_.empty()) {
        const AuditRecord& next = queue_.front();
        // The record stays at the head until acknowledged; a 0 here leaves it for the next Pump.
        inFlight_ = send_(next.slot, JsonText(WeighingDesk::RecordJson(next)));
        return;
    }
    if (loading_ || !more_) return;
    loading_ = true;
    // Cleared before the request, so a weighing accepted during the load sets it again.
    more_ = false;
    trail_.List(loaded_, kBatch, "weighing",
                [this, alive = alive_](std::vector<AuditRecord> records, const std::string& error) {
                    if (!*alive) return;
                    loading_ = false;
                    if (!error.empty()) {
                        std::fprintf(stderr, "dalvexd: MQTT: %s\n", ValidUtf8(error).c_str());
                        more_ = true;  // tried again at the next weighing or connection
                        return;
                    }
                    // A full batch of 100 may have successors; 99 means the end was reached.
                    if (static_cast<int>(records.size()) == kBatch) more_ = true;
                    for (AuditRecord& record : records) {
                        // Refused records advance this too, or a batch of only refusals would be
                        // reloaded forever.
                        loaded_ = record.id;
                        if (record.outcome == "accepted") queue_.push_back(std::move(record));
                    }
                    Pump();
                });
}

}  // namespace dalvexd
