// A scripted link: each Read hands out the next queued chunk (up to the count asked; the rest
// of a chunk a Read began has arrived, and ReadArrived takes it without counting a read), and
// an empty script reads as a silent line (true, 0 bytes), advancing a FakeClock by the
// serial read time-out when one is given. Writes are recorded and may trigger replies.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/channel.h"
#include "acquisition/link.h"
#include "dalvex/Dalvex.h"

namespace dalvex::testing {

class FakeClock;

class FakeLink final : public Link {
  public:
    explicit FakeLink(FakeClock* clock = nullptr) : clock_(clock) {}

    // The next Read delivers (up to its count of) `bytes`; what it leaves stays queued.
    void QueueRead(std::string bytes);
    // The next Read fails.
    void QueueFailure();
    // Called with the bytes of every Write; may queue replies.
    void OnWrite(std::function<void(const std::string& bytes, FakeLink& link)> handler);

    std::string Written() const;
    int ReadCalls() const;

    // Makes the link a serial line running at `baud` (a new link has no line speed, as a TCP
    // connection). Its speed then follows ChangeLine, which records every speed it is given.
    void SetSerialSpeed(int32_t baud);
    // The present speed, 0 for a link without one.
    int32_t Speed() const;
    std::vector<int32_t> SpeedChanges() const;

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool ReadArrived(uint8_t* buffer, uint32_t count, uint32_t& got) override;
    bool Write(const uint8_t* buffer, uint32_t count, uint32_t& written) override;
    void Close() override;
    bool LineSpeed(int32_t& baud) override;
    bool ChangeLine(const LineSettings& settings) override;

  private:
    struct Step {
        std::string bytes;
        bool fail = false;
        bool begun = false;  // a Read took part of it: the rest has arrived
    };
    FakeClock* clock_;
    mutable std::mutex mutex_;
    std::deque<Step> script_;
    std::string written_;
    int readCalls_ = 0;
    int32_t speed_ = 0;
    std::vector<int32_t> speedChanges_;
    bool closed_ = false;
    std::function<void(const std::string&, FakeLink&)> onWrite_;
};

// What a scripted line delivers to one decoder call: one entry per read, nullopt for a read
// that fails; the line is silent once the script is used up.
using LineScript = std::vector<std::optional<std::string>>;

inline void QueueScript(FakeLink& link, const LineScript& script) {
    for (const auto& read : script) {
        if (read) {
            link.QueueRead(*read);
        } else {
            link.QueueFailure();
        }
    }
}

// A FakeLink entered in the handle table, as if opened with AttachScale: exported entries
// reach it by its handle, decoders through `line`.
struct ScriptedChannel {
    explicit ScriptedChannel(FakeClock* clock = nullptr);
    ~ScriptedChannel();
    ScriptedChannel(const ScriptedChannel&) = delete;
    ScriptedChannel& operator=(const ScriptedChannel&) = delete;

    std::shared_ptr<FakeLink> link;
    HANDLE handle;
    Channel line;
};

}  // namespace dalvex::testing
