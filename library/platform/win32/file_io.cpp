// The parameter store's files on Windows: opened in binary mode (a text-mode write would turn
// the record's CR LF into CR CR LF); a new file, flushed, replaces the old one through
// MoveFileExA with write-through.
#include "common/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace dalvex {
namespace {

// Reads a regular file through C runtime descriptors and writes one by replacing it whole.
// OpenRegularFile yields the descriptor that ReadFromFile and CloseFile take, and leaves the
// reason for a failure in errno; ReplaceFileContent works on Win32 handles and reports only true
// or false. The one shared state is this atomic counter, which gives concurrent replacements in a
// process different temporary names.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

int OpenRegularFile(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return -1;
    }
    // A device name ("COM1", "NUL") is no file of the store.
    const HANDLE probe = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    // A failed probe decides nothing: control falls through to _open, which sets errno itself.
    if (probe != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(probe);
        CloseHandle(probe);
        if (type != FILE_TYPE_DISK) {
            errno = EINVAL;
            return -1;
        }
    }
    return _open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long ReadFromFile(int fd, char* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size));
}

void CloseFile(int fd) { _close(fd); }

bool ReplaceFileContent(const std::string& name, std::string_view content) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    // A missing target is fine, as the move then creates it; a missing directory fails here,
    // before any temporary file exists.
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        // For name "a.txt", process 42 and counter 7 this gives "a.txt.42.7.tmp", beside the
        // target so that the move stays on one volume.
        temp = name + "." + std::to_string(GetCurrentProcessId()) + "." +
               std::to_string(g_tempCounter.fetch_add(1)) + ".tmp";
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name already taken, perhaps a leftover of an earlier process with the same id, is
        // worth another number.
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                        nullptr) != FALSE &&
              written == content.size() && FlushFileBuffers(file) != FALSE;
    // CloseHandle stands first so that it runs even after a failed write; the unshared handle must
    // be closed before the move.
    ok = CloseHandle(file) != FALSE && ok;
    ok = ok && MoveFileExA(temp.c_str(), name.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
}

}  // namespace dalvex
