// The link of a USB HID point-of-sale scale: the scale's hidraw device, read one input report
// at a time.
//
// Port n of a model that is read over HID is the working directory's entry "HIDn" (normally a
// symlink to /dev/hidrawN or to a lasting name a udev rule gives the scale), else
// /dev/hidraw<n-1>, as "COMn" is for serial ports. The device is opened for exclusive use
// (flock: a second open from this or another process is refused as "in use").
//
// The scale sends an input report whenever it reports a weight: a data report of at least
// kHidScaleReportLength bytes whose first byte, its report number, is one of
// kHidScaleReportIds. The link keeps the newest data report it has received (reports of other
// numbers, and shorter ones, are not kept) and hands it out through Link::Read:
//  - a read returns the newest data report at once when one has come since the previous read;
//  - otherwise it waits for one, up to kHidFirstReportWait while the link has none yet, and up
//    to kHidRepeatWait once it has one; when none comes it returns the kept report again (a
//    scale that reports only changes still weighs what it last said), or nothing (0 bytes, and
//    true) while it has never had one;
//  - the first data report after the open may be a stale one the device held back: it is held
//    for kHidFirstReportHold, and a report that follows within that time replaces it unseen.
// A read of the device brings one report (hidraw) or several together (a stream standing in
// for the device in tests): a block that splits into whole data reports is taken as those
// reports, any other block as one report.
//
// Writes send an output report, its report number first, as hidraw takes it. A read or write
// that finds the device gone (unplugged: the read fails or the device hangs up), or a silent
// wait after which the entry no longer leads to the opened device, marks the link gone
// (DeviceGone): every later call fails, until a new open of the entry. Close() wakes a call
// blocked in another thread at once and releases the exclusive use at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "dalvex/Dalvex.h"

namespace dalvex {

inline constexpr uint8_t kHidScaleReportIds[] = {3, 4};
inline constexpr uint32_t kHidScaleReportLength = 6;
// The longest report the link keeps; longer ones keep their first bytes.
inline constexpr uint32_t kHidReportMax = 64;

inline constexpr std::chrono::milliseconds kHidFirstReportWait{1000};
inline constexpr std::chrono::milliseconds kHidRepeatWait{250};
inline constexpr std::chrono::milliseconds kHidFirstReportHold{250};

// True for a scale data report: long enough, and numbered as one.
constexpr bool IsHidScaleReport(const uint8_t* report, uint32_t length) {
    if (length < kHidScaleReportLength) return false;
    for (const uint8_t id : kHidScaleReportIds) {
        if (report[0] == id) return true;
    }
    return false;
}

// The device of "HID<port>": the entry "HID<port>" of the current working directory when it
// exists (even as a dangling symlink, which then fails to open), else /dev/hidraw<port-1>.
std::string HidPortPath(int32_t port);

// Why a port number cannot name a HID device (below 1), in the user's words; empty for a
// number that can.
std::string HidPortNumberCause(int32_t port);

// Opens the HID device at `path` (an "HIDn" entry or a device path) and enters it in the
// handle table. Returns 0 and sets `*handle`, or a negative AttachScale code (-2 missing, -3
// not a device, -4 too many files, -5 access denied or held elsewhere, other negated Windows
// errors) with `*handle` holding INVALID_HANDLE_VALUE and `cause` saying why in the user's
// words (may be empty). The earlier link of `*handle` is closed first.
int32_t AttachHidPath(HANDLE* handle, const std::string& path, std::string& cause);

// AttachHidPath for "HID<port>".
int32_t AttachHidPort(HANDLE* handle, int32_t port, std::string& cause);

}  // namespace dalvex
