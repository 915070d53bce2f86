// The parameter store's files on POSIX: a new file renamed over the old one, flushed with its
// directory; symbolic links followed; mode and owner carried over.
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace dalvex {
namespace {

std::atomic<unsigned> g_tempCounter{0};

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file a save writes: `name` itself, or, when `name` is a symbolic link, the file the chain
// of links ends at (which need not exist yet), so that the link stays a link and its target
// gets the record. False for a chain that loops or is too long.
bool SaveTarget(const std::string& name, std::string& target) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit for a path
    std::filesystem::path path = name;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = path.string();
            return true;
        }
        std::error_code error;
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error) return false;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return false;
}

// Flushes the entries of the directory that holds `file`, so that a rename into it survives a
// crash of the machine.
bool SyncDirectoryOf(const std::string& file) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    const std::string directory = parent.empty() ? std::string(".") : parent.string();
    // A directory the process may write but not read cannot be opened to be flushed; the
    // record is in place all the same.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot flush one
    close(fd);
    return ok;
}

}  // namespace

int OpenRegularFile(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

long ReadFromFile(int fd, char* buffer, std::size_t size) {
    return static_cast<long>(read(fd, buffer, size));
}

void CloseFile(int fd) { close(fd); }

// The directory is flushed after the rename. A symbolic link is followed: its target is
// replaced, the link kept. The new file takes over the mode and, as far as the process may set
// it, the owner of the file it replaces; a first file gets the usual permissions (0666 less the
// umask). A file without its owner's write permission (read-only) is refused.
bool ReplaceFileContent(const std::string& name, std::string_view content) {
    std::string target;
    if (!SaveTarget(name, target)) return false;
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & S_IWUSR) == 0 ||
                   access(target.c_str(), W_OK) != 0)) {
        return false;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + "." + std::to_string(getpid()) + "." +
               std::to_string(g_tempCounter.fetch_add(1)) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    if (exists) {
        // The owner first: changing it may clear the set-id bits the mode then restores. Only
        // a privileged process may give the file away; the group alone may still be allowed.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            [[maybe_unused]] const int ignored =
                fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        }
        ok = fchmod(fd, existing.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    return SyncDirectoryOf(target);
}

}  // namespace dalvex
