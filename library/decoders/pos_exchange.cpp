#include "decoders/pos_exchange.h"

namespace dalvex {
namespace {

enum class FrameWait : uint8_t { kFrame, kFull, kTimeOut, kLinkFailed };

// Collects one frame byte by byte until its end byte, a full buffer, or the limit counted from
// `start` (a read in progress is completed first).
class PosFrame {
  public:
    explicit PosFrame(const PosExchange& exchange) : exchange_(exchange) {}

    FrameWait Collect(Channel& channel, Milliseconds start) {
        const std::size_t size =
            exchange_.frameSize < kPosFrameMax ? exchange_.frameSize : kPosFrameMax;
        length_ = 0;
        do {
            char byte = 0;
            uint32_t got = 0;
            if (!channel.Read(&byte, 1, got)) return FrameWait::kLinkFailed;
            if (got == 0) continue;
            byte = static_cast<char>(byte & 0x7F);
            if (byte == exchange_.start && (length_ == 0 || exchange_.startRestarts)) {
                length_ = 0;
            } else if (length_ == 0) {
                continue;  // noise before the answer
            }
            bytes_[length_++] = byte;
            if (byte == exchange_.end) return FrameWait::kFrame;
            if (length_ == size) return FrameWait::kFull;  // no end byte where one must be
        } while (Clock().NowMs() - start < exchange_.limitMs);
        return FrameWait::kTimeOut;
    }

    const char* Data() const { return bytes_; }
    std::size_t Size() const { return length_; }
    std::string_view View() const { return {bytes_, length_}; }

  private:
    const PosExchange& exchange_;
    char bytes_[kPosFrameMax];
    std::size_t length_ = 0;
};

}  // namespace

int ReadPosAnswer(Channel& channel, const PosExchange& exchange, PosParse parse, char* gross,
                  char* tare, char* net, char* unit) {
    const CallerTexts texts{{TextRole::kGross, gross},
                            {TextRole::kTare, tare},
                            {TextRole::kNet, net},
                            {TextRole::kUnit, unit}};
    texts.Clear();
    PosFrame frame(exchange);
    for (int attempt = 0; attempt < exchange.attempts; ++attempt) {
        channel.Write(exchange.request.data(), static_cast<uint32_t>(exchange.request.size()));
        const FrameWait wait = frame.Collect(channel, Clock().NowMs());
        if (wait == FrameWait::kLinkFailed) break;
        if (wait != FrameWait::kFrame) continue;
        const int result = parse(frame.Data(), frame.Size(), gross, tare, net, unit);
        if (result == kMotionWithoutWeight) {
            texts.Restore();
            return kReadInMotion;
        }
        if (result == kReadStable || result == kReadInMotion) return result;
        texts.Clear();
        if (result != kReadRejected) return result;  // 0 or 3: no new attempt
    }
    texts.Clear();
    return kReadNothing;
}

CommandOutcome SendPosCommand(Channel& channel, const PosExchange& exchange,
                              std::string_view command, PosCommandJudge judge) {
    channel.Write(command.data(), static_cast<uint32_t>(command.size()));
    const Milliseconds start = Clock().NowMs();
    PosFrame frame(exchange);
    while (frame.Collect(channel, start) == FrameWait::kFrame) {
        if (const std::optional<CommandOutcome> outcome = judge(frame.View())) return *outcome;
    }
    return CommandOutcome::kNoAnswer;
}

}  // namespace dalvex
