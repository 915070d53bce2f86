// The serial devices this machine shows, for finding a scale's adapter: each terminal device
// with hardware behind it, its stable names under /dev/serial/by-id, the COMn entries of the
// working directory that lead to it, and whether the user may open it. COMn entries that lead
// nowhere are listed too. Reads only the file system (sysfs and /dev), never opens a device.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dalvex::reader {

struct SerialDevice {
    std::string device;                // e.g. /dev/ttyUSB0; empty for a COMn entry leading nowhere
    std::string driver;                // the kernel driver, e.g. ftdi_sio (empty when unknown)
    std::vector<std::string> byId;     // /dev/serial/by-id/... names leading to the device
    std::vector<std::string> entries;  // "COM1 -> target" entries of the working directory
    std::string group;                 // the group owning the device node
    bool accessible = false;           // the user may open it for reading and writing
};

// Where the listing looks; tests point it at a tree of their own.
struct PortListRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::string workDir = ".";
};

// The devices in name order, then the COMn entries that lead to none of them.
std::vector<SerialDevice> ListSerialDevices(const PortListRoots& roots = {});

// Writes the listing for a person, one block per device.
void PrintSerialDevices(const std::vector<SerialDevice>& devices, std::FILE* out);

}  // namespace dalvex::reader
