// The accepted weighings as the MQTT bridge publishes them: each on
// dalvex/<node>/<slot>/weighing, QoS 1, not retained, read from the audit trail in the order of
// their ids. One is on its way at a time; the next goes once the broker has acknowledged it, and
// the last acknowledged id is kept in the trail's settings ("mqtt.published"), so that the
// weighings made while the broker was away, or the daemon was stopped, follow when it is back.
// A weighing whose acknowledgement the connection lost is sent again (QoS 1: the broker may
// pass it on twice, with the same id).
//
// Threads: the io thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "audit_trail.h"

namespace dalvexd {

class WeighingFeed {
  public:
    // Hands one message to the client: its message id, 0 when it was not taken.
    using Send = std::function<int(int slot, const std::string& payload)>;

    // Without a kept id (the first run with a broker), the feed starts after the newest record.
    WeighingFeed(AuditTrail& trail, Send send);
    ~WeighingFeed() { *alive_ = false; }
    WeighingFeed(const WeighingFeed&) = delete;
    WeighingFeed& operator=(const WeighingFeed&) = delete;

    void Connected();
    void Disconnected();
    // A new accepted weighing is in the trail.
    void Accepted();
    // True when `mid` was the weighing on its way (and the next goes).
    bool Acknowledged(int mid);

  private:
    void Pump();

    AuditTrail& trail_;
    Send send_;
    bool online_ = false;
    int64_t published_ = 0;  // the last id the broker acknowledged
    int64_t loaded_ = 0;     // the last id read from the trail into queue_
    std::deque<AuditRecord> queue_;
    bool loading_ = false;
    bool more_ = true;  // the trail may hold records after loaded_
    int inFlight_ = 0;  // message id on its way, 0 none
    // Shared with the trail's answers, which may come after the feed is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace dalvexd
