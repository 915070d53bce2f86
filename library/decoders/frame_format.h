// Frame formats: one descriptor per format a decoder reads, holding everything the rest of
// the system needs to know about it (how the reader thread and ReadScale call its read, its
// pure parse, the texts it fills, the line settings, sample frames). Models are catalogue
// rows that point at a descriptor (model_catalog.h).
//
// How to add a frame format
//  1. Write the decoder in a file of its own in library/decoders/ (head comment: the frame,
//     its fields, where it does not apply): a pure parse (located frame -> texts + result
//     code, no I/O) and the ReadPolicy that says how the scale is read (frame_reader.h: one
//     mode among frames between a start and an end byte, frames measured from their start,
//     frames located without a start byte, frames collected byte by byte, answers to a
//     request and bursts of text, each with only its own numbers; the mode's framing says
//     where a frame is and whether it is whole, the parse only what a whole frame says).
//     A scale that streams fixed frames says it in one line:
//
//       constexpr ReadPolicy kXxxReading{StreamedFrames("\x02", 17, '\r')};
//
//     PolicyDecoder generates the read from them, and refuses at compile time a policy that
//     cannot work (CheckPolicy): no read function is written. Only a protocol that the policy
//     cannot say (a speed search, a refused line remembered across reads) writes its own read,
//     over the engine's pieces, and names it in DispatchDecoder or OwnEntryDecoder.
//  2. Declare the descriptor in formats.h, `extern const FrameFormat kXxxFormat;`, and define
//     it in the decoder's source file (which includes formats.h); a header of the decoder's
//     own declares only what others call by name (an entry, a parse another decoder uses):
//
//       constexpr std::string_view kSamples[] = {"\x02...\r"};
//       // Reached by ReadScale (true; the roles are among gross, tare, net and unit), or
//       // through an entry of its own (false).
//       using XxxDecoder = PolicyDecoder<kXxxReading, ParseXxx, kFrameLength, true,
//                                        TextRole::kGross, TextRole::kNet>;
//       constexpr FrameFormat kXxxFormat{
//           .name = "Xxx",
//           .framing = k8N1,
//           .exchange = Exchange::kRequestAnswer,
//           .decoder = XxxDecoder::decoder,
//           .parse = XxxDecoder::parse,
//           .reading = kXxxReading,
//           .samples = kSamples,
//           .harmlessRequest = true,  // its request only asks for a reading
//       };
//
//     The roles are the parse's text parameters in order, written once; the adapters are
//     generated from them. An entry that is called by name (an export, a test) is one line:
//     `return ReadWithFormat(kXxxFormat, channel, model, {gross, net});`. A format with an
//     entry of its own (false above) names its export in `.ownExport`. Add the
//     source file to library/CMakeLists.txt.
//  3. Give the simulator the frame: an encoder and one row in its family's file
//     (tools/scale_simulator/*_frames.cpp).
//  4. Tests: a table of frames for the parse (through kXxxFormat.parse, so no header is
//     needed for it), and the format's rows in the simulator's read-back test. The
//     catalogue-wide conformance test already runs the samples, truncated and mangled frames.
//  5. Nothing else changes: the reader thread, ReadScale, the parse benchmark, the tools,
//     dalvexd and the Python package pick the format up from the catalogue rows that point
//     at it (outside the library, through ObtemDescricaoModelo).
//
// How to add a model
//  One row in model_catalog.cpp: the name ObtemNomeBalanca gives and the descriptor of its
//  frame format (and the row's own line framing when its scale speaks the format over
//  another framing than the descriptor's). A model number appears nowhere else; a decoder that
//  needs to tell models apart receives the number from the dispatch. The model count is the number
//  of rows, and everything outside the library (the daemon, the tools, the Python package) learns
//  the model's facts from ObtemDescricaoModelo, which derives them from the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "acquisition/line_settings.h"
#include "dalvex/Dalvex.h"
#include "decoders/frame_reader.h"
#include "decoders/reading_texts.h"

namespace dalvex {

inline constexpr SerialFraming k7E2{7, kTwoStopBits, kParityEven};
inline constexpr SerialFraming k8N1{8, kOneStopBit, kParityNone};
inline constexpr SerialFraming k7E1{7, kOneStopBit, kParityEven};

// How ReadScaleSlot calls a decoder: gross, tare, net and unit, of which the decoder gets
// the ones it fills.
using DispatchRead = int (*)(Channel& channel, int32_t model, char* gross, char* tare, char* net,
                             char* unit);

// How the reader thread calls a decoder: with the whole block of its slot's texts.
using SlotRead = int (*)(Channel& channel, int32_t model, ReadingTexts& texts);

// A pure parse over the bytes of one located frame (from its first byte on), writing the
// texts of the format's roles into `texts`. Frames shorter than the format needs give 0.
using FrameParse = int (*)(std::string_view frame, int32_t model, ReadingTexts& texts);

// How a decoder is called with each text in a buffer of its own, as the exported decoders
// are: `texts` holds one buffer per role, in the order of the roles.
using TextsRead = int (*)(Channel& channel, int32_t model, char* const* texts);

// Sends a price per kilogram to a scale that takes one: writes the price as the format puts it
// on the line into `texts.unitPrice`, sends it and returns 1 when the scale acknowledged it, 0
// otherwise.
using PriceSend = int (*)(Channel& channel, double pricePerKg, ReadingTexts& texts);

// A command a client has the scale carry out (ZeraBalanca, TaraBalanca).
enum class ScaleCommand : uint8_t { kZero, kTare };

// The DALVEX_COMMAND_* bit of `command`, as FrameFormat::commands holds it.
constexpr uint32_t CommandBit(ScaleCommand command) {
    return command == ScaleCommand::kZero ? uint32_t{DALVEX_COMMAND_ZERO}
                                          : uint32_t{DALVEX_COMMAND_TARE};
}

// What became of a command: the scale said it was done; the scale said it would not or could
// not do it (busy, not stable, outside its range, not understood); or no answer came within
// the format's bound for the command (a failed link included).
enum class CommandOutcome : uint8_t { kAcknowledged, kRefused, kNoAnswer };

// Sends `command` to a scale whose format takes it and waits for the scale's answer. Returns
// within the format's own bound for the command, which its head comment states; bytes of
// other answers that arrive meanwhile are skipped. The reader calls it between two reads, so
// nothing else is on the line.
using CommandSend = CommandOutcome (*)(Channel& channel, ScaleCommand command);

// Whether the scale sends by itself or answers a request.
enum class Exchange : uint8_t { kContinuous, kRequestAnswer };

// What port n of a slot names: a serial line ("COMn", opened with the format's framing) or a
// USB HID device ("HIDn", acquisition/hid_link.h), whose reports the format reads. An
// Ethernet slot connects by TCP whatever its format's link.
enum class LinkKind : uint8_t { kSerial, kHid };

// The entry points of a decoder, generated from its read function and its roles.
struct DecoderEntry {
    SlotRead read = nullptr;
    // Non-null for decoders reached through ReadScale.
    DispatchRead dispatch = nullptr;
    // The texts the read fills, in the order of its parameters.
    std::span<const TextRole> roles;
    // The read with separate buffers (the fuzz target calls every decoder this way).
    TextsRead readTexts = nullptr;
};

struct FrameFormat {
    const char* name = "";
    SerialFraming framing = k8N1;
    LinkKind link = LinkKind::kSerial;
    Exchange exchange = Exchange::kContinuous;
    DecoderEntry decoder;
    // Null when the format has no parse apart from its read.
    FrameParse parse = nullptr;
    // How its read receives a frame (frame_reader.h); OwnRead for the reads that are written
    // by hand.
    ReadPolicy reading = {};
    // The texts of its read that a client of ReadScale may leave out (null): the decoder
    // skips them. Every dispatch decoder skips a missing unit.
    uint32_t optionalTexts = TextBit(TextRole::kUnit);
    // Complete frames as the scale sends them (for a request-answer format, the answer),
    // each starting with the frame's first byte and needing every one of its bytes: read in
    // one block it gives a reading (1, 2 or 3), and so does its parse; no shorter prefix
    // gives one. Used by the conformance test, the parse benchmark and the tool tests.
    std::span<const std::string_view> samples;
    // For a request-answer format: true when its reading request only asks for a reading and
    // changes nothing on the scale (never a zero, tare or price), so that a tool may send it
    // to a scale whose protocol it does not know yet (ObtemDescricaoModelo reports it). Each
    // format says it for its own request; left false, the request is never sent blindly.
    bool harmlessRequest = false;
    // Null for scales that take no price; the reader serves a client's price request with it
    // between two reads, and the slot API takes price requests only for such formats.
    PriceSend sendPrice = nullptr;
    // The commands the scale takes (DALVEX_COMMAND_ZERO, DALVEX_COMMAND_TARE; the price bit is
    // sendPrice's) and how they are sent; 0 and null for a scale that takes none. The reader
    // serves a client's command with sendCommand between two reads, as it serves a price, and
    // only for a command whose bit is here.
    uint32_t commands = 0;
    CommandSend sendCommand = nullptr;
    // The export that reads the format over a client's port when ReadScale does not (a format
    // with an entry of its own): its name in the public header. Null for ReadScale's formats.
    const char* ownExport = nullptr;
};

// The bit set of the texts a format fills.
constexpr uint32_t TextsOf(const FrameFormat& format) {
    uint32_t bits = 0;
    for (TextRole role : format.decoder.roles) bits |= TextBit(role);
    return bits;
}

namespace detail {

template <TextRole... Roles>
inline constexpr TextRole kRoles[] = {Roles...};

template <auto Read, std::size_t... I>
int DispatchFromTextsAt(Channel& channel, int32_t model, char* const* texts,
                        std::index_sequence<I...>) {
    return Read(channel, model, texts[I]...);
}

template <auto Read, TextRole... Roles>
int DispatchFromTexts(Channel& channel, int32_t model, char* const* texts) {
    return DispatchFromTextsAt<Read>(channel, model, texts,
                                     std::make_index_sequence<sizeof...(Roles)>{});
}

template <auto Read, std::size_t... I>
int OwnEntryFromTextsAt(Channel& channel, char* const* texts, std::index_sequence<I...>) {
    return Read(channel, texts[I]...);
}

template <auto Read, TextRole... Roles>
int OwnEntryFromTexts(Channel& channel, int32_t /*model*/, char* const* texts) {
    return OwnEntryFromTextsAt<Read>(channel, texts, std::make_index_sequence<sizeof...(Roles)>{});
}

// Calls Parse(frame, texts...), or Parse(frame, length, texts...) when it takes the length.
template <auto Parse, typename... Texts>
int CallParse(std::string_view frame, Texts... texts) {
    if constexpr (std::is_invocable_v<decltype(Parse), const char*, std::size_t, Texts...>) {
        return Parse(frame.data(), frame.size(), texts...);
    } else {
        return Parse(frame.data(), texts...);
    }
}

template <auto Parse, std::size_t kMinLength, TextRole... Roles>
int ParseFromBlock(std::string_view frame, int32_t /*model*/, ReadingTexts& texts) {
    if (frame.size() < kMinLength) return kReadNothing;
    return CallParse<Parse>(frame, TextOf(texts, Roles)...);
}

// The read of a format whose policy says all: clears the texts of Roles (but those the
// policy keeps), receives as Policy says and hands each located frame to Parse with the
// texts, in the order of the roles.
template <const ReadPolicy& Policy, auto Parse, TextRole... Roles>
struct PolicyRead {
    static_assert(CheckPolicy(Policy), "the reading policy cannot work");
    static_assert(!std::holds_alternative<OwnRead>(Policy.mode),
                  "a read written by hand has no policy to run");
    static int Read(Channel& channel, int32_t /*model*/, char* const* texts) {
        return ReadAt(channel, texts, std::make_index_sequence<sizeof...(Roles)>{});
    }

    template <std::size_t... I>
    static int ReadAt(Channel& channel, char* const* texts, std::index_sequence<I...>) {
        const CallerTexts caller{
            {Roles, (Policy.keptTexts & TextBit(Roles)) != 0 ? nullptr : texts[I]}...};
        const auto parse = [texts](std::string_view frame) {
            return CallParse<Parse>(frame, texts[I]...);
        };
        return ReadFrame(channel, Policy, caller, parse);
    }
};

template <TextsRead Read, TextRole... Roles>
int TextsFromBlock(Channel& channel, int32_t model, ReadingTexts& texts) {
    char* const each[] = {TextOf(texts, Roles)...};
    return Read(channel, model, each);
}

template <TextsRead Read, TextRole... Roles>
int TextsFromFour(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit) {
    // Roles gross to unit are 0 to 3, the order of the dispatch's texts.
    char* const four[] = {gross, tare, net, unit};
    char* const each[] = {four[static_cast<int>(Roles)]...};
    return Read(channel, model, each);
}

// The entries of a decoder whose read takes one buffer per role; Dispatch: reached through
// ReadScale.
template <TextsRead Read, bool Dispatch, TextRole... Roles>
constexpr DecoderEntry EntryOf() {
    static_assert(sizeof...(Roles) > 0);
    static_assert(!Dispatch || ((Roles <= TextRole::kUnit) && ...),
                  "the dispatch passes gross, tare, net and unit only");
    return {&TextsFromBlock<Read, Roles...>, Dispatch ? &TextsFromFour<Read, Roles...> : nullptr,
            kRoles<Roles...>, Read};
}

}  // namespace detail

// The decoder and the parse of a format whose reading policy says how it is read: the
// generated read clears the texts of Roles (but those the policy keeps), receives frames as
// Policy says and hands each to Parse(frame, texts of Roles...) (or Parse(frame, length,
// texts...)); the parse of the descriptor runs Parse over a frame of at least kMinLength
// bytes. Dispatch: reached through ReadScale (the roles are among gross, tare, net and unit);
// otherwise an own entry calls it by ReadWithFormat.
template <const ReadPolicy& Policy, auto Parse, std::size_t kMinLength, bool Dispatch,
          TextRole... Roles>
struct PolicyDecoder {
    static constexpr DecoderEntry decoder =
        detail::EntryOf<&detail::PolicyRead<Policy, Parse, Roles...>::Read, Dispatch, Roles...>();
    static constexpr FrameParse parse = &detail::ParseFromBlock<Parse, kMinLength, Roles...>;
};

// Runs the read of `format` with one buffer per role of the format, in the order of its roles
// (a null buffer where the format lets a caller leave the text out).
inline int ReadWithFormat(const FrameFormat& format, Channel& channel, int32_t model,
                          std::initializer_list<char*> texts) {
    return format.decoder.readTexts(channel, model, texts.begin());
}

// A decoder reached through ReadScale: Read(channel, model, texts of Roles...). The
// roles are among gross, tare, net and unit.
template <auto Read, TextRole... Roles>
constexpr DecoderEntry DispatchDecoder() {
    return detail::EntryOf<&detail::DispatchFromTexts<Read, Roles...>, true, Roles...>();
}

// A decoder with an entry of its own: Read(channel, texts of Roles...).
template <auto Read, TextRole... Roles>
constexpr DecoderEntry OwnEntryDecoder() {
    return detail::EntryOf<&detail::OwnEntryFromTexts<Read, Roles...>, false, Roles...>();
}

// The parse of a format: Parse(frame, texts of Roles...) over a frame of at least
// kMinLength bytes, or Parse(frame, length, texts of Roles...) when it takes the length.
template <auto Parse, std::size_t kMinLength, TextRole... Roles>
constexpr FrameParse FrameParser() {
    return &detail::ParseFromBlock<Parse, kMinLength, Roles...>;
}

}  // namespace dalvex
