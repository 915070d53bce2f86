#include "decoders/pos_exchange.h"

namespace dalvex {

int ReadPosAnswer(Channel& channel, const PosExchange& exchange, PosParse parse, char* gross,
                  char* tare, char* net, char* unit) {
    const CallerTexts texts{{TextRole::kGross, gross},
                            {TextRole::kTare, tare},
                            {TextRole::kNet, net},
                            {TextRole::kUnit, unit}};
    texts.Clear();
    const std::size_t size = exchange.frameSize < kPosFrameMax ? exchange.frameSize : kPosFrameMax;
    for (int attempt = 0; attempt < exchange.attempts; ++attempt) {
        channel.Write(exchange.request.data(), static_cast<uint32_t>(exchange.request.size()));
        const Milliseconds start = Clock().NowMs();
        char frame[kPosFrameMax];
        std::size_t length = 0;
        do {
            char byte = 0;
            uint32_t got = 0;
            if (!channel.Read(&byte, 1, got)) {
                texts.Clear();
                return kReadNothing;
            }
            if (got == 0) continue;
            byte = static_cast<char>(byte & 0x7F);
            if (byte == exchange.start && (length == 0 || exchange.startRestarts)) {
                length = 0;
            } else if (length == 0) {
                continue;  // noise before the answer
            }
            frame[length++] = byte;
            if (byte == exchange.end && length > 1) {
                const int result = parse(frame, length, gross, tare, net, unit);
                if (result == kMotionWithoutWeight) {
                    texts.Restore();
                    return kReadInMotion;
                }
                if (result == kReadRejected) break;  // asks again
                if (result != kReadStable && result != kReadInMotion) texts.Clear();
                return result;
            }
            if (length == size) break;  // no end byte where the answer must have one
        } while (Clock().NowMs() - start < exchange.limitMs);
        texts.Clear();
    }
    return kReadNothing;
}

}  // namespace dalvex
