// SlotParameters: how a slot reaches its scale. The interface layer stores and loads it
// (api/parameter_store.h); a reader takes a copy when it opens its link.
#pragma once

#include <cstdint>
#include <string>

namespace dalvex {

inline constexpr int kIpAddressLength = 15;
inline constexpr char kNoIpAddress[] = "000.000.000.000";

// The parameters of one slot. A serial record still carries an address and a TCP port, and
// an Ethernet record a serial port and baud rate; `ethernet` alone says which pair is used.
struct SlotParameters {
    int32_t model = 0;
    int32_t serialPort = 0;
    int32_t baudRate = 0;
    int32_t ethernet = 0;
    std::string ipAddress = kNoIpAddress;
    int32_t tcpPort = 0;
};

}  // namespace dalvex
