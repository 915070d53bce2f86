// Display probes for X11 and Wayland, without Qt (see display_probe.h).
#include "common/display_probe.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace dalvex {
namespace {

// An X server answers at $DISPLAY. The test is the connection the X11 platform makes itself
// (xcb_connect, which also handles the display syntax, TCP displays and authorisation); libxcb
// is loaded at run time, so the library does not depend on it where X11 is not used. A
// connection that answered is handed to `keep` when given, else closed.
struct X11Connection {
    void* library = nullptr;
    void* connection = nullptr;
    void (*disconnect)(void*) = nullptr;
};

bool X11DisplayReachable(X11Connection* keep) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool reachable = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(display, nullptr);
        reachable = connection != nullptr && hasError(connection) == 0;
        if (reachable && keep != nullptr) {
            *keep = {xcb, connection, disconnect};
            return true;
        }
        disconnect(connection);  // also frees a connection object in the error state
    }
    dlclose(xcb);
    return reachable;
}

// A Wayland compositor listens on the socket named by $WAYLAND_DISPLAY (relative to
// $XDG_RUNTIME_DIR unless absolute).
bool WaylandDisplayReachable() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') return false;
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0') return false;
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool reachable =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return reachable;
}

}  // namespace

void DisplayConnection::Release() {
    if (connection_ != nullptr) disconnect_(connection_);
    if (library_ != nullptr) dlclose(library_);
    library_ = nullptr;
    connection_ = nullptr;
    disconnect_ = nullptr;
}

void DisplayConnection::Adopt(DisplayConnection& other) {
    if (&other == this) return;
    Release();
    library_ = std::exchange(other.library_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    disconnect_ = std::exchange(other.disconnect_, nullptr);
}

std::optional<std::string> ChooseGuiPlatform(
    const std::function<bool(const std::string& part)>& pluginInstalled, DisplayConnection* keep) {
    std::vector<std::string> candidates;
    const char* named = std::getenv("QT_QPA_PLATFORM");
    const bool userNamed = named != nullptr && *named != '\0';
    if (userNamed) {
        std::string list = named;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(';', start), list.size());
            if (end > start) candidates.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    } else {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        if (session != nullptr && std::strcmp(session, "wayland") == 0) {
            candidates = {"wayland", "xcb"};
        } else {
            candidates = {"xcb", "wayland"};
        }
    }
    for (const std::string& candidate : candidates) {
        const std::string name = candidate.substr(0, candidate.find(':'));
        if (name.empty()) continue;
        if (name == "xcb") {
            X11Connection kept;
            if (X11DisplayReachable(keep != nullptr ? &kept : nullptr)) {
                if (keep != nullptr) {
                    keep->Release();
                    keep->library_ = kept.library;
                    keep->connection_ = kept.connection;
                    keep->disconnect_ = kept.disconnect;
                }
                return candidate;
            }
        } else if (name.starts_with("wayland")) {
            if (WaylandDisplayReachable() && (userNamed || pluginInstalled("wayland"))) {
                return candidate;
            }
        } else {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace dalvex
