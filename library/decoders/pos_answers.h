// The two answers of POS scales to a weight request (nci_pos.cpp, pos8217.cpp): their reads
// (reached through ReadScale), their parses, and the status readings the zero command shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acquisition/channel.h"

namespace dalvex {

// `frame`: the bytes from the first LF to the ETX. A reading code, kReadRejected, or
// kMotionWithoutWeight (pos_exchange.h).
int ParseNciPos(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                char* unit);
int ReadNciPos(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// `frame`: the bytes from STX to CR.
int ParsePos8217(const char* frame, std::size_t length, char* gross, char* tare, char* net,
                 char* unit);
int ReadPos8217(Channel& channel, int32_t model, char* gross, char* tare, char* net, char* unit);

// The reading a status byte of STX '?' status CR gives.
int Pos8217Status(char status);

}  // namespace dalvex
