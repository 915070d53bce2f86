// SICS: the standard command set of laboratory balances and industrial weighing terminals,
// level 0 (models "SICS - Comando SI" and "SICS - Envio continuo"). Every command and every
// answer is a line of text ended by CR LF; the tokens of a line are separated by spaces:
//
//   SI          the request: the weight at once, stable or not
//   S S  <value> <unit>   stable weight      S D  <value> <unit>   weight in motion
//   S I         busy, cannot answer now       S +   overload          S -   underload
//   S S Error <code><where>                  a device error (e.g. "S S Error 10t")
//   ES / ET / EL / EI                         syntax, transmission or logical error
//
// The value is right-aligned in about 10 characters ("S S     100.00 g"), with its sign
// directly before the digits; the columns are not relied on: an answer is split at runs of
// spaces. The weight is the net weight (no gross or tare in the answer); it becomes the net
// text through RenderWeightText, so values of up to 8 characters are read ("220.0090") and
// wider ones (five-decimal balances, "100.00000") are refused. The unit token becomes the unit
// text ("g " for g, "kg", "mg", "ct", "lb", "oz").
//
// Model "SICS - Comando SI" sends SI and waits for its answer, one byte per read so that an
// answer ends the wait as soon as its LF is in: at most 3 attempts of 1000 ms each on the
// decoders' millisecond clock. Lines of other commands (an I4 line after a power-up, a
// print-key line, Z A, TAC A) are skipped; S I and the error lines ask again; a device error
// ends the call with 0. A line longer than 96 bytes is dropped and reading goes on.
// Decisions: the time is checked after every read, also one that brought a byte, so that a
// balance sending lines of other commands without end cannot hold the call; a late answer to an
// attempt that ran out is taken by the next one (one reading old).
//
// Model "SICS - Envio continuo" listens to a balance that sends by itself (after SIR, or by its
// own setting) and sends nothing: up to 4 reads of 128 bytes into a 512-byte buffer (the oldest
// bytes go when it is full); after each read the newest complete line that gives a reading
// (1, 2, 3, or 0 for a device error) is taken. Whether SIR is sent to start the stream is
// left to the integrator; this model sends nothing, no command either (decision: Z or T would
// end a SIR stream, so the slot would stop receiving readings).
//
// Zero and tare (model "SICS - Comando SI"): Z CR LF, acknowledged by "Z A"; T CR LF,
// acknowledged by "T S <value> <unit>" (the tare taken). Z I / T I (busy or not stable in
// time), Z + / Z - / T + / T - (outside the zero or tare range), the error lines and any other
// status are refusals. Both wait for a stable weight on the balance, so each waits up to
// 10000 ms for its answer (decision); lines of other commands are skipped meanwhile, and bytes
// already waiting before the command is sent are dropped, so that a late answer to an earlier
// SI is not taken for the command's answer.
//
// What a real balance may do that a simulator does not show: answer ES to commands it lacks
// (some level-0 devices have no T); take longer than 10 s to settle before Z or T (a draught,
// a vibrating table), which reads as no answer although the balance may zero or tare later;
// send five decimals, which this decoder cannot hold; speak another line setting than the
// 9600 8N1 of the model's row (set in the balance's menu).
#include <cstring>
#include <string_view>

#include "decoders/decoder_clock.h"
#include "decoders/formats.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"
#include "decoders/weight_value.h"

namespace dalvex {
namespace {

constexpr char kWeightRequest[] = "SI\r\n";
constexpr int kAttempts = 3;
constexpr Milliseconds kAnswerWaitMs = 1000;
constexpr Milliseconds kCommandWaitMs = 10000;
constexpr std::size_t kLineBytes = 96;
// How many blocks of 64 waiting bytes a command drops at most before it is sent.
constexpr int kStaleTakes = 8;
constexpr uint32_t kListenReadBytes = 128;
constexpr int kListenReads = 4;
constexpr std::size_t kListenBufferBytes = 512;
// A line of another command: skipped.
constexpr int kNotAnAnswer = 100;
// The most tokens an answer has (identifier, status, sign, value, unit) and one more.
constexpr int kMaxTokens = 6;

bool IsSpace(char c) { return c == ' '; }

// Splits `line` at runs of spaces into at most kMaxTokens tokens; the count.
int SplitTokens(std::string_view line, std::string_view (&tokens)[kMaxTokens]) {
    int count = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsSpace(line[at])) ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && !IsSpace(line[end])) ++end;
        if (count == kMaxTokens) return count + 1;
        tokens[count++] = line.substr(at, end - at);
        at = end;
    }
    return count;
}

bool IsErrorLine(std::string_view token) {
    return token == "ES" || token == "ET" || token == "EL" || token == "EI";
}

// The result of one answer line, without CR LF and control bytes; the net and the unit are
// written only for a weight given (1 or 2).
int ParseSicsLine(std::string_view line, char* net, char* unit) {
    std::string_view tokens[kMaxTokens];
    const int count = SplitTokens(line, tokens);
    if (count == 0) return kNotAnAnswer;
    if (count == 1 && IsErrorLine(tokens[0])) return kReadRejected;
    // "SI" as the identifier of the answer to SI is what some imitations send.
    if (tokens[0] != "S" && tokens[0] != "SI") return kNotAnAnswer;
    if (count < 2 || tokens[1].size() != 1) return kReadRejected;
    int result = kReadRejected;
    switch (tokens[1][0]) {
        case '+':
        case '-':
            return kReadOutOfRange;
        case 'S':
            result = kReadStable;
            break;
        case 'D':
            result = kReadInMotion;
            break;
        default:
            return kReadRejected;
    }
    if (count >= 3 && tokens[2] == "Error") return kReadNothing;
    // A sign set apart from its digits joins them: "S S - 12.5 g".
    char joined[kLineBytes + 1];
    std::string_view value = count >= 3 ? tokens[2] : std::string_view();
    int next = 3;
    if ((value == "-" || value == "+") && count >= 5) {
        const std::string_view digits = tokens[3];
        if (digits.size() + 1 > kLineBytes) return kReadRejected;
        joined[0] = value[0];
        std::memcpy(joined + 1, digits.data(), digits.size());
        value = std::string_view(joined, digits.size() + 1);
        next = 4;
    }
    if (count != next + 1) return kReadRejected;
    char weight[kWeightTextSize];
    if (!RenderWeightText(value, weight)) return kReadRejected;
    AssignWeight(WeightKind::kNet, weight, nullptr, nullptr, nullptr, net);
    if (unit != nullptr) RenderUnitText(tokens[next], unit);
    return result;
}

// The bytes of one line as they arrive, up to its LF; CR and the other control bytes are
// left out. A line that outgrows the buffer is dropped and collecting starts again.
class LineCollector {
  public:
    // True when `byte` ended a line, which Line() then holds until the next Take.
    bool Take(char byte) {
        if (ended_) size_ = 0;
        ended_ = byte == '\n';
        if (ended_) return true;
        if (static_cast<unsigned char>(byte) < 0x20) return false;
        if (size_ == kLineBytes) size_ = 0;
        bytes_[size_++] = byte;
        return false;
    }
    std::string_view Line() const { return {bytes_, size_}; }

  private:
    char bytes_[kLineBytes] = {};
    std::size_t size_ = 0;
    bool ended_ = false;
};

// The lines of `bytes` ended by LF, handed to `each` oldest first (or newest first) until it
// returns true; the bytes after the last LF are no line yet.
template <typename Each>
bool ForEachLine(std::string_view bytes, bool newestFirst, Each each) {
    LineCollector line;
    const auto clean = [&line](std::string_view raw) {
        // A line longer than the collector holds is dropped, as the request read drops it.
        if (raw.size() > kLineBytes) return std::string_view();
        for (char c : raw) line.Take(c);
        line.Take('\n');
        return line.Line();
    };
    if (!newestFirst) {
        std::size_t start = 0;
        for (std::size_t lf; (lf = bytes.find('\n', start)) != std::string_view::npos;
             start = lf + 1) {
            if (each(clean(bytes.substr(start, lf - start)))) return true;
        }
        return false;
    }
    std::size_t end = bytes.rfind('\n');
    while (end != std::string_view::npos) {
        const std::size_t lf = end == 0 ? std::string_view::npos : bytes.rfind('\n', end - 1);
        const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
        if (each(clean(bytes.substr(start, end - start)))) return true;
        end = lf;
    }
    return false;
}

// The read of "SICS - Comando SI".
int ReadSics(Channel& channel, char* net, char* unit) {
    ClearText(net, kWeightTextSize);
    ClearText(unit, kUnitTextSize);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!channel.Write(kWeightRequest, sizeof kWeightRequest - 1)) return kReadNothing;
        const Milliseconds sent = Clock().NowMs();
        LineCollector line;
        while (true) {
            char byte = 0;
            uint32_t got = 0;
            if (!channel.Read(&byte, 1, got)) return kReadNothing;
            if (got == 1 && line.Take(byte)) {
                const int result = ParseSicsLine(line.Line(), net, unit);
                if (result == kReadRejected) break;
                if (result != kNotAnAnswer) return result;
            }
            if (Clock().NowMs() - sent >= kAnswerWaitMs) break;
        }
    }
    return kReadNothing;
}

// The first answer among the lines of `bytes`, as the request read takes it.
int ParseSicsAnswer(const char* bytes, std::size_t length, char* net, char* unit) {
    int result = kReadNothing;
    ForEachLine(std::string_view(bytes, length), false, [&](std::string_view line) {
        const int parsed = ParseSicsLine(line, net, unit);
        if (parsed == kNotAnAnswer) return false;
        result = parsed;
        return true;
    });
    return result;
}

// The newest line of `bytes` that gives a reading (1, 2, 3 or 0), as the listening read takes
// it; kReadRejected when there is none.
int ParseNewestSicsLine(const char* bytes, std::size_t length, char* net, char* unit) {
    int result = kReadRejected;
    ForEachLine(std::string_view(bytes, length), true, [&](std::string_view line) {
        char lineNet[kWeightTextSize] = "";
        char lineUnit[kUnitTextSize] = "";
        const int parsed = ParseSicsLine(line, lineNet, lineUnit);
        if (parsed == kNotAnAnswer || parsed == kReadRejected) return false;
        result = parsed;
        if (parsed == kReadStable || parsed == kReadInMotion) {
            std::memcpy(net, lineNet, kWeightTextSize);
            if (unit != nullptr) std::memcpy(unit, lineUnit, kUnitTextSize);
        }
        return true;
    });
    return result;
}

// The read of "SICS - Envio continuo".
int ReadSicsListen(Channel& channel, char* net, char* unit) {
    ClearText(net, kWeightTextSize);
    ClearText(unit, kUnitTextSize);
    char buffer[kListenBufferBytes];
    std::size_t size = 0;
    for (int read = 0; read < kListenReads; ++read) {
        if (size + kListenReadBytes > sizeof buffer) {
            const std::size_t drop = size + kListenReadBytes - sizeof buffer;
            std::memmove(buffer, buffer + drop, size - drop);
            size -= drop;
        }
        uint32_t got = 0;
        if (!channel.Read(buffer + size, kListenReadBytes, got)) return kReadNothing;
        size += got;
        const int result = ParseNewestSicsLine(buffer, size, net, unit);
        if (result != kReadRejected) return result;
    }
    return kReadNothing;
}

// The parse of a listened block: the newest line that gives a reading, 0 when none does.
int ParseSicsStream(const char* bytes, std::size_t length, char* net, char* unit) {
    const int result = ParseNewestSicsLine(bytes, length, net, unit);
    return result == kReadRejected ? kReadNothing : result;
}

// What the answer line of a zero or tare says: nothing about the command (another command's
// line), done, or refused.
enum class CommandAnswer : uint8_t { kOther, kDone, kRefused };

CommandAnswer ClassifyCommandAnswer(std::string_view line, ScaleCommand command) {
    std::string_view tokens[kMaxTokens];
    const int count = SplitTokens(line, tokens);
    if (count == 0) return CommandAnswer::kOther;
    if (count == 1 && IsErrorLine(tokens[0])) return CommandAnswer::kRefused;
    const bool zero = command == ScaleCommand::kZero;
    if (tokens[0] != (zero ? "Z" : "T")) return CommandAnswer::kOther;
    if (count < 2) return CommandAnswer::kRefused;
    // Z A; T S and the tare taken.
    const bool done = zero ? tokens[1] == "A" : tokens[1] == "S" && count >= 4;
    return done ? CommandAnswer::kDone : CommandAnswer::kRefused;
}

CommandOutcome SendSicsCommand(Channel& channel, ScaleCommand command) {
    // What is already waiting is no answer to this command.
    char stale[64];
    uint32_t dropped = sizeof stale;
    for (int take = 0; take < kStaleTakes && dropped == sizeof stale; ++take) {
        if (!channel.ReadArrived(stale, sizeof stale, dropped)) return CommandOutcome::kNoAnswer;
    }
    const std::string_view request = command == ScaleCommand::kZero ? "Z\r\n" : "T\r\n";
    if (!channel.Write(request.data(), static_cast<uint32_t>(request.size()))) {
        return CommandOutcome::kNoAnswer;
    }
    const Milliseconds sent = Clock().NowMs();
    LineCollector line;
    while (Clock().NowMs() - sent < kCommandWaitMs) {
        char byte = 0;
        uint32_t got = 0;
        if (!channel.Read(&byte, 1, got)) return CommandOutcome::kNoAnswer;
        if (got == 1 && line.Take(byte)) {
            switch (ClassifyCommandAnswer(line.Line(), command)) {
                case CommandAnswer::kDone:
                    return CommandOutcome::kAcknowledged;
                case CommandAnswer::kRefused:
                    return CommandOutcome::kRefused;
                case CommandAnswer::kOther:
                    break;
            }
        }
    }
    return CommandOutcome::kNoAnswer;
}

int ReadSicsRequest(Channel& channel, int32_t /*model*/, char* net, char* unit) {
    return ReadSics(channel, net, unit);
}

int ReadSicsStream(Channel& channel, int32_t /*model*/, char* net, char* unit) {
    return ReadSicsListen(channel, net, unit);
}

// The parses look at any bytes: the shortest line, an LF, is already one to skip.
constexpr std::size_t kShortestAnswer = 1;

// The example answers of the protocol that give a reading, each as the balance sends it.
constexpr std::string_view kSicsSamples[] = {
    "S S     100.00 g\r\n",
    "S D     100.02 g\r\n",
    "S S    -12.345 kg\r\n",
    "S S   220.0090 g\r\n",
    "S +\r\n",
    "S -\r\n",
    "I4 A \"1126493049\"\r\nS S      0.000 kg\r\n",
    "S S 100.00 g\r\n",
    "SI S 1.23450 g\r\n",
};

}  // namespace

constexpr FrameFormat kSicsRequestFormat{
    .name = "SICS SI",
    .framing = k8N1,
    .exchange = Exchange::kRequestAnswer,
    .decoder = DispatchDecoder<ReadSicsRequest, TextRole::kNet, TextRole::kUnit>(),
    .parse = FrameParser<ParseSicsAnswer, kShortestAnswer, TextRole::kNet, TextRole::kUnit>(),
    .samples = kSicsSamples,
    .commands = DALVEX_COMMAND_ZERO | DALVEX_COMMAND_TARE,
    .sendCommand = &SendSicsCommand,
};

constexpr FrameFormat kSicsStreamFormat{
    .name = "SICS continuous",
    .framing = k8N1,
    .exchange = Exchange::kContinuous,
    .decoder = DispatchDecoder<ReadSicsStream, TextRole::kNet, TextRole::kUnit>(),
    .parse = FrameParser<ParseSicsStream, kShortestAnswer, TextRole::kNet, TextRole::kUnit>(),
    .samples = kSicsSamples,
};

}  // namespace dalvex
