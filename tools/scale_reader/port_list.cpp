/*
 * Builds the list in three passes over the file system: terminals in sysfs that have hardware and
 * a device node, then the by-id links, then the COMn entries of the working directory. The first
 * pass creates the records; the later two resolve each name to its real path and attach it to the
 * record whose node resolves to the same path. COMn entries that match none become records with an
 * empty device, which the printing code uses to tell them apart.
 */
#include "scale_reader/port_list.h"

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace dalvex::reader {
namespace {

// A directory that can't be opened gives an empty list, so a machine without /dev/serial/by-id
// needs no special case.
std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order. The sort is by character, so ttyS10 comes before ttyS2.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows every link to the end; empty when that fails, as for a dangling link. realpath allocates
// the result when given a null buffer, hence std::free.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Reads one link only, as written, even if it dangles; empty for anything that isn't a link.
// readlink adds no NUL, so the length comes from `n`.
std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A serial8250 port without a UART behind it reports type 0 ("unknown").
bool HasUart(const std::string& ttyDir) {
    std::ifstream type(ttyDir + "/type");
    int value = -1;
    // A missing or unreadable type file counts as hardware present; only an explicit 0 rules the
    // port out.
    return !(type >> value) || value != 0;
}

// Accepts COM1 and COM12 but neither a bare COM nor COM1x.
bool IsComEntry(const std::string& name) {
    return name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Falls back to the numeric id when the group has no name on this system.
std::string GroupOf(const struct stat& info) {
    if (const group* owner = getgrgid(info.st_gid)) return owner->gr_name;
    return std::to_string(info.st_gid);
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices(const PortListRoots& roots) {
    std::vector<SerialDevice> devices;
    const std::string ttys = roots.sys + "/class/tty";
    for (const std::string& name : Names(ttys)) {
        const std::string ttyDir = ttys + "/" + name;
        struct stat info;
        // Only terminals with hardware behind them (virtual consoles and ptys have none).
        if (stat((ttyDir + "/device").c_str(), &info) != 0 || !HasUart(ttyDir)) continue;
        SerialDevice device;
        device.device = roots.dev + "/" + name;
        // Refills `info` with the device node's data, which GroupOf needs below; until here it
        // described the sysfs entry.
        if (stat(device.device.c_str(), &info) != 0) continue;
        device.driver = BaseName(LinkTarget(ttyDir + "/device/driver"));
        device.group = GroupOf(info);
        device.accessible = access(device.device.c_str(), R_OK | W_OK) == 0;
        devices.push_back(std::move(device));
    }

    const auto find = [&devices](const std::string& real) -> SerialDevice* {
        // Without this, a dangling link would match a device whose own path fails to resolve,
        // since both give an empty string.
        if (real.empty()) return nullptr;
        for (SerialDevice& device : devices) {
            if (RealPath(device.device) == real) return &device;
        }
        return nullptr;
    };
    const std::string byIdDir = roots.dev + "/serial/by-id";
    for (const std::string& name : Names(byIdDir)) {
        if (SerialDevice* device = find(RealPath(byIdDir + "/" + name))) {
            device->byId.push_back(byIdDir + "/" + name);
        }
    }
    // Kept apart so that `devices` doesn't grow during the search: find() returns pointers into
    // it, and unmatched entries mustn't become candidates.
    std::vector<SerialDevice> loose;
    for (const std::string& name : Names(roots.workDir)) {
        if (!IsComEntry(name)) continue;
        const std::string path = roots.workDir + "/" + name;
        const std::string target = LinkTarget(path);
        const std::string shown = target.empty() ? name : name + " -> " + target;
        if (SerialDevice* device = find(RealPath(path))) {
            device->entries.push_back(shown);
        } else {
            SerialDevice entry;
            entry.entries.push_back(shown);
            loose.push_back(std::move(entry));
        }
    }
    devices.insert(devices.end(), loose.begin(), loose.end());
    return devices;
}

void PrintSerialDevices(const std::vector<SerialDevice>& devices, std::FILE* out) {
    if (devices.empty()) {
        std::fprintf(out, "no serial devices found\n");
        return;
    }
    for (const SerialDevice& device : devices) {
        // Relies on such a record having at least one entry, as ListSerialDevices gives it;
        // front() on an empty vector is undefined.
        if (device.device.empty()) {
            std::fprintf(out, "%s (leads to no serial device)\n", device.entries.front().c_str());
            continue;
        }
        std::fprintf(out, "%s", device.device.c_str());
        if (!device.driver.empty()) std::fprintf(out, "  driver %s", device.driver.c_str());
        std::fprintf(
            out, "  group %s, %s\n", device.group.c_str(),
            device.accessible ? "you may open it" : "you may not open it (not in that group?)");
        for (const std::string& id : device.byId) std::fprintf(out, "    by-id  %s\n", id.c_str());
        for (const std::string& entry : device.entries) {
            std::fprintf(out, "    entry  %s\n", entry.c_str());
        }
    }
}

}  // namespace dalvex::reader
