#include "local_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kestrom {
namespace {

constexpr mode_t kFileMode = 0666;  // the user's umask decides the rest

// Splits `text` into lines ending at CR LF, LF or CR; a last line without an end counts too.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The directory part of `path` ("." when it has none), for syncing a rename.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

LocalSettings LoadLocalSettings(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    LocalSettings settings;
    if (!file) return settings;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::vector<std::string> lines = Lines(text);
    settings.startReading = lines.size() >= 1 && lines[0] == "1";
    settings.writeExport = lines.size() >= 2 && lines[1] == "1";
    return settings;
}

std::string SettingsFileText(const LocalSettings& settings) {
    return std::string(settings.startReading ? "1" : "0") + "\r\n" +
           (settings.writeExport ? "1" : "0") + "\r\n";
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    // Beside the target, so the rename stays within one file system; the process id keeps
    // two monitors in one directory apart, O_EXCL refuses a leftover of a crashed one.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

std::string ExportRecord(int status, const std::vector<std::string>& texts) {
    std::string record = std::to_string(status);
    for (const std::string& text : texts) record += ";" + text;
    return record + "\r\n";
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes);
    const bool closed = close(fd) == 0;
    return written && closed;
}

}  // namespace kestrom
