// A way of obtaining readings through the library. The reader's main loop only opens a
// backend and asks it for one reading after another; each backend is one way of using the
// exported API, and both use nothing but the public header and libDalvex.so.
#pragma once

#include <dalvex/Dalvex.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalvex::reader {

struct ReaderOptions {
    int32_t port = 0;    // n of COMn; 0 when not given
    int32_t model = -1;  // -1 when not given
    int32_t baud = 9600;
    int32_t slot = 0;     // slot mode: the slot to start
    std::string address;  // slot mode: the scale's IPv4 address for a TCP scale, else empty
    int32_t tcpPort = 0;  // slot mode: the scale's TCP port
    bool save = false;    // slot mode: store the given parameters in the slot's file first
    bool trace = false;   // switch on the byte trace of the port or slot when opening it
};

struct Field {
    std::string name;
    // A number with a decimal point ("13.34", "-3.5", "1250"), or the unit's letters; empty
    // when the reading does not supply the value.
    std::optional<std::string> value;
    bool text = false;  // `value` is text (the unit), not a number
};

struct Reading {
    int32_t status = 0;  // a decoder result code / status value
    std::vector<Field> fields;
};

// How an option mistake and a failure at run time are told apart: the exit status.
enum class OpenFailure { kNone, kUsage, kRuntime };

class ReadingBackend {
  public:
    // Releases whatever Open() obtained.
    virtual ~ReadingBackend() = default;
    // Opens the scale. On failure a message for the user in `error` and whether the command
    // line was at fault.
    virtual OpenFailure Open(std::string& error) = 0;
    // Obtains the next reading; may block for as long as the library's decoder waits.
    virtual Reading Next() = 0;
    // With `trace`: the byte trace's records after `after` (ObtemRastreio or
    // ObtemRastreioPorta); -1 when they cannot be had.
    virtual int32_t Trace(uint64_t after, DalvexTraceRecord* records, int32_t room) = 0;
    // Ends a Next() under way in another thread, and fails the later ones, at once; the
    // backend can then only be destroyed.
    virtual void Interrupt() = 0;
};

// Opens the port with AttachScale in the model's framing and reads with the model's decoder
// export (ReadScale, or ReadHW, ReadQMR, ReadZQ, ReadQMTContadora, ReadLD2052).
std::unique_ptr<ReadingBackend> MakeDecoderBackend(const ReaderOptions& options);

// Starts a slot (storing its parameters first when asked) and polls its information fields.
std::unique_ptr<ReadingBackend> MakeSlotBackend(const ReaderOptions& options);

// A decoder's reading text in the reader's one number form: sign only when negative, no
// padding zeros before the units digit, '.' as decimal point ("-00003,5" -> "-3.5",
// "001250" -> "1250"). Empty for an empty text or one that is not a number.
std::optional<std::string> NumberForm(std::string_view text);

// The stored form of an IPv4 address, four groups of three digits ("127.000.000.001");
// false when `dotted` is not one.
bool StoredAddress(const std::string& dotted, std::string& stored);

// The library's text of the calling thread's last failure, with its cause.
std::string LastErrorText();

// "models are 0 to N" from the library's catalogue.
std::string ModelRange();

}  // namespace dalvex::reader
