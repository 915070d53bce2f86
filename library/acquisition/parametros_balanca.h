// ParametrosBalanca: how a slot reaches its scale. The interface layer stores and loads it
// (api/parameter_store.h); a reader takes a copy when it opens its link.
#pragma once

#include <cstdint>
#include <string>

namespace dalvex {

inline constexpr int kEnderecoIPLength = 15;
inline constexpr char kEnderecoIPVazio[] = "000.000.000.000";

// The parameters of one slot. A serial record still carries an address and a TCP port, and
// an Ethernet record a serial port and baud rate; `Ethernet` alone says which pair is used.
struct ParametrosBalanca {
    int32_t Modelo = 0;
    int32_t PortaSerial = 0;
    int32_t BaudRate = 0;
    int32_t Ethernet = 0;
    std::string EnderecoIP = kEnderecoIPVazio;
    int32_t PortaTCP = 0;
};

}  // namespace dalvex
