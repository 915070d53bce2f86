/*
 * Turns a recorded trace into records and plays them to the reader on a Transport, one reader at a
 * time. LoadTrace() fills the list in time order and refuses an empty one, which Playback relies
 * on when it takes the first record. RunReplay() is a single poll loop: it refreshes the
 * transport, restarts the Playback when the session number changes, lets Advance() send what is
 * due, then sleeps until the time Advance() returned. Bytes from the reader are only counted
 * through Heard(); a later Advance() takes them off against write records.
 */
#include "scale_simulator/replay.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace dalvex::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a replay without a reader looks whether one came.
constexpr milliseconds kHousekeeping{50};

// Where one reader's replay stands.
class Playback {
  public:
    // Keeps a reference to the records, so the caller's vector must outlive the playback.
    // Restart() has to come before the first Advance(), as base_ has no useful time until then.
    Playback(const std::vector<tools::TraceLine>& records, bool loop)
        : records_(records), loop_(loop) {}

    // From the first record, as of now.
    void Restart() {
        next_ = 0;
        heard_ = 0;
        Rebase(Clock::now(), records_.front().ms);
    }

    void Heard(std::size_t bytes) { heard_ += bytes; }

    // Sends what is due and moves past what the reader has written; the time at which to look
    // again (Clock::time_point::max() when nothing is left).
    Clock::time_point Advance(Transport& transport) {
        for (;;) {
            if (next_ == records_.size()) {
                if (!loop_) return Clock::time_point::max();
                next_ = 0;
                Rebase(Clock::now(), records_.front().ms);
            }
            const tools::TraceLine& record = records_[next_];
            // A record's time counts from the last Rebase(): with baseMs_ 100, a record at 350 ms
            // is due 250 ms after base_.
            const auto due = base_ + milliseconds(record.ms - baseMs_);
            const auto now = Clock::now();
            if (!record.write) {
                if (now < due) return due;
                transport.Send(record.bytes);
                // Timed from when it was due, so that delays do not add up over a long trace.
                Rebase(due, record.ms);
            } else if (heard_ >= record.bytes.size()) {
                // Only the number of bytes is compared, not their content. A surplus stays for the
                // next write record: 3 heard against a record of 1 leaves 2.
                heard_ -= record.bytes.size();
                // What the scale said after a request is timed from the request.
                Rebase(now, record.ms);
            } else if (now >= due + milliseconds(kReplayRequestWaitMs)) {
                // The wait is over. A partly written request is dropped, or its bytes would count
                // towards the next write record.
                heard_ = 0;
                Rebase(now, record.ms);
            } else {
                return due + milliseconds(kReplayRequestWaitMs);
            }
            ++next_;
        }
    }

  private:
    // Ties a moment of the clock to a time in the trace; the two must change together, as due
    // times are computed from both.
    void Rebase(Clock::time_point at, int64_t ms) {
        base_ = at;
        baseMs_ = ms;
    }

    const std::vector<tools::TraceLine>& records_;
    const bool loop_;
    std::size_t next_ = 0;
    std::size_t heard_ = 0;  // bytes the reader wrote that no write record has taken yet
    Clock::time_point base_;
    int64_t baseMs_ = 0;
};

}  // namespace

bool LoadTrace(const std::string& path, std::vector<tools::TraceLine>& records,
               std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    records.clear();
    std::string text;
    // Counts skipped lines too, so that the number in an error is the line's place in the file.
    for (int number = 1; std::getline(in, text); ++number) {
        tools::TraceLine line;
        switch (tools::ParseTraceLine(text, line)) {
            case tools::TraceLineKind::kOther:
                break;
            case tools::TraceLineKind::kMalformed:
                error = path + ":" + std::to_string(number) + ": not a trace record: " + text;
                return false;
            case tools::TraceLineKind::kRecord:
                // Equal times are accepted; a smaller one would make a record due before its
                // predecessor.
                if (!records.empty() && line.ms < records.back().ms) {
                    error = path + ":" + std::to_string(number) + ": time goes back";
                    return false;
                }
                records.push_back(std::move(line));
                break;
        }
    }
    if (records.empty()) {
        error = path + " holds no trace record (\"trace +MS ms read|write HEX\" lines)";
        return false;
    }
    return true;
}

void RunReplay(const std::vector<tools::TraceLine>& records, bool loop, Transport& transport,
               int stopFd, const std::function<void(const std::string&)>& say) {
    Playback playback(records, loop);
    uint64_t session = transport.Session();
    bool hadPeer = false;
    auto next = Clock::time_point::max();
    for (;;) {
        transport.Refresh();
        if (transport.Session() != session) {
            session = transport.Session();
            playback.Restart();
            // A reader that replaced another between two rounds also lands here, without a "reader
            // gone" first.
            say("reader connected: replaying " + std::to_string(records.size()) + " records");
        } else if (hadPeer && !transport.HasPeer()) {
            say("reader gone");
        }
        hadPeer = transport.HasPeer();
        if (hadPeer) next = playback.Advance(transport);

        auto wait = kHousekeeping;
        if (hadPeer && next != Clock::time_point::max()) {
            // Rounded up, since 0.4 ms cut to 0 would make poll() return at once until the record
            // is due. The upper limit keeps Refresh() running during long gaps.
            wait = std::clamp(std::chrono::ceil<milliseconds>(next - Clock::now()), milliseconds(0),
                              kHousekeeping);
        }
        // Without a reader the pty transport's WaitFd() is -1, an entry poll() ignores.
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {transport.WaitFd(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
            say(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0) {
            say("stop requested");
            return;
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) playback.Heard(transport.OnReadable().size());
    }
}

}  // namespace dalvex::sim
