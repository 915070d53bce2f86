// A way of obtaining readings through the library. The reader's main loop only opens a
// backend and asks it for one reading after another; each backend is one way of using the
// exported API.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dalvex::reader {

struct ReaderOptions {
    int32_t port = 0;  // n of COMn
    int32_t model = -1;
    int32_t baud = 9600;
    int32_t slot = 0;     // slot mode: the slot to store and start
    std::string address;  // slot mode: the scale's IPv4 address for a TCP scale, else empty
    int32_t tcpPort = 0;  // slot mode: the scale's TCP port
};

struct Field {
    std::string name;
    std::string value;  // as the library gave it; empty when not supplied
};

struct Reading {
    int32_t status = 0;  // a decoder result code / status value
    std::vector<Field> fields;
};

class ReadingBackend {
public:
    // Releases whatever Open() obtained.
    virtual ~ReadingBackend() = default;
    // Opens the scale. False with a message for the user in `error`.
    virtual bool Open(std::string& error) = 0;
    // Obtains the next reading; may block for as long as the library's decoder waits.
    virtual Reading Next() = 0;
};

// Opens the port with AttachScale in the model's framing and reads with ReadScale.
std::unique_ptr<ReadingBackend> MakeDecoderBackend(const ReaderOptions& options);

// Stores the parameters of a slot, starts it and polls its information fields.
std::unique_ptr<ReadingBackend> MakeSlotBackend(const ReaderOptions& options);

}  // namespace dalvex::reader
