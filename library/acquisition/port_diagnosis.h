// Why a serial port cannot be opened, or where it went, in words a user at the till can act on.
//
// The result codes and texts of AttachScale stay as callers know them; these causes are added
// to the text in parentheses: the device that was looked for, the group that may open it, the
// process that holds it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dalvex {

// `path` made absolute against the current working directory (unchanged when already
// absolute). The entry itself, not where a symlink leads.
std::string AbsoluteEntryPath(const std::string& path);

// How a port shows in a message: "COM1 -> /dev/ttyUSB0" for a symlink entry (its own name
// and its target as written), else the path itself.
std::string DescribePortEntry(const std::string& path);

// The cause of a failed open of `path` with `error` (an errno value), e.g. "sem permissão para
// /dev/ttyUSB0: o usuário não está no grupo dialout". Empty when there is nothing to add.
std::string OpenFailureCause(const std::string& path, int error);

// The cause of a refused exclusive use of the device behind `path` (its node's st_dev and
// st_ino): the process holding it when the system tells, e.g. "/dev/ttyUSB0 em uso pelo
// processo 1234 (kestrom)".
std::string InUseCause(const std::string& path, dev_t node, ino_t inode);

// The process holding a whole-file lock (flock) on the node, from `locksFile` (normally
// /proc/locks); 0 when none is listed.
pid_t FlockHolder(dev_t node, ino_t inode, const char* locksFile = "/proc/locks");

// The words of a denied open: `group` is the name of the group that owns the device (empty
// when it has none worth naming), `member` whether the user belongs to it.
std::string PermissionCause(const std::string& device, const std::string& group, bool member);

// The text of a read or write on a port whose device has gone (the exported decoder functions):
// the client must close the handle and attach the port again. Its cause is
// DescribePortEntry of the port's entry.
extern const char kPortGoneText[];

// The text of a slot whose port's device has gone while the slot reopens it: `port` is the
// port's name ("COM1", "HID1"). Its cause is what is known of the entry now (where it leads,
// why it does not open).
std::string SlotPortGoneText(const std::string& port);

}  // namespace dalvex
