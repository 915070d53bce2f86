/*
 * Turns a failed open or a refused lock into a short Portuguese cause, by looking again at the
 * file system, the process's groups and the kernel's lock list. OpenFailureCause chooses the words
 * by errno and, for a denied open, hands the owning group and the membership to PermissionCause.
 * InUseCause goes from the device node to the lock's holder and then to that process's name. A
 * lookup that fails makes the text less specific instead of failing the call. The answers describe
 * the moment of the call, which comes after the failure itself.
 */
#include "acquisition/port_diagnosis.h"

#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace dalvex {
namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where `path` finally leads, or the path itself when it cannot be resolved.
std::string ResolvedPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

// The symlink's target as written, empty when `path` is not a symlink.
std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    // readlink() does not terminate the target, so the string is built from the returned length;
    // -1, as for an entry that is no symlink, gives the empty result.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    // A group without an entry, or one too large for the buffer, is shown by its number.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(gid);
    }
    return found->gr_name;
}

// Tests the credentials of the running process, not the group database: a user added to the group
// after the process started still counts as outside it. The effective group is compared separately
// because getgroups() need not list it.
bool InGroup(gid_t gid) {
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

std::string ProcessName(pid_t pid) {
    char file[64];
    std::snprintf(file, sizeof file, "/proc/%d/comm", static_cast<int>(pid));
    // The process may have ended since its lock was listed; the name is then empty.
    std::FILE* comm = std::fopen(file, "re");
    if (comm == nullptr) return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    if (!read) return {};
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

}  // namespace

// "COM1" in /srv/app becomes "/srv/app/COM1". The path comes back still relative if the working
// directory cannot be read.
std::string AbsoluteEntryPath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

std::string DescribePortEntry(const std::string& path) {
    const std::string target = LinkTarget(path);
    return target.empty() ? path : BaseName(path) + " -> " + target;
}

std::string PermissionCause(const std::string& device, const std::string& group, bool member) {
    std::string cause = "sem permissão para " + device;
    if (group.empty()) return cause;
    if (member) return cause + " (grupo " + group + ")";
    return cause + ": o usuário não está no grupo " + group;
}

std::string OpenFailureCause(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP: {
            // A symlink that exists but leads nowhere is told apart from a missing entry, so the
            // user sees which device is absent.
            const std::string target = LinkTarget(path);
            if (!target.empty()) return BaseName(path) + " leva a " + target + ", que não existe";
            return path + " não existe";
        }
        case EIO:
        case ENXIO:
        case ENODEV:
            return "nenhum dispositivo responde em " + DescribePortEntry(path);
        case EACCES:
        case EPERM: {
            const std::string device = ResolvedPath(path);
            struct stat info;
            // stat() needs no permission on the device itself, so it works after a denied open.
            // Group 0 is left unnamed.
            if (stat(device.c_str(), &info) != 0 || info.st_gid == 0) {
                return PermissionCause(device, {}, false);
            }
            return PermissionCause(device, GroupName(info.st_gid), InGroup(info.st_gid));
        }
        case EBUSY:
            return ResolvedPath(path) + " em uso por outro programa";
        case EMFILE:
        case ENFILE:
            return "limite de arquivos abertos atingido";
        default:
            return {};
    }
}

pid_t FlockHolder(dev_t node, ino_t inode, const char* locksFile) {
    std::FILE* locks = std::fopen(locksFile, "re");
    if (locks == nullptr) return 0;
    pid_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"; waiters are listed as "1: -> FLOCK".
        char kind[16] = {};
        int pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long number = 0;
        // Device numbers are hexadecimal and the inode decimal: "00:05:123" is major 0, minor 5,
        // inode 123. A waiter's extra "->" shifts the fields, so %d meets "WRITE", fewer than 5
        // values convert and the line is skipped.
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor,
                        &number) != 5) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") == 0 && makedev(major, minor) == node &&
            number == static_cast<unsigned long long>(inode) && pid > 0) {
            holder = static_cast<pid_t>(pid);
        }
    }
    std::fclose(locks);
    return holder;
}

std::string InUseCause(const std::string& path, dev_t node, ino_t inode) {
    const std::string device = ResolvedPath(path);
    const pid_t holder = FlockHolder(node, inode);
    if (holder == 0) return device + " em uso por outro programa";
    // flock() also conflicts between two opens within one process, so the holder can be this
    // program itself.
    if (holder == getpid()) return device + " já aberta por este programa";
    const std::string name = ProcessName(holder);
    return device + " em uso pelo processo " + std::to_string(holder) +
           (name.empty() ? std::string() : " (" + name + ")");
}

const char kPortGoneText[] =
    "A porta de comunicação desapareceu. Feche-a com DettachScale e abra-a de novo com "
    "AttachScale.";

std::string SlotPortGoneText(const std::string& port) {
    return "A porta de comunicação " + port + " desapareceu; reabrindo.";
}

}  // namespace dalvex
