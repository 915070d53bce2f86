// Is a GUI possible? Qt aborts the whole process when its platform plugin cannot reach a
// display, so the library decides on a platform itself before any Qt application of its own is
// created (and before it even loads Qt, for a client that has none). Needs no Qt.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dalvex {

// The platform an application of the library's own may start with, or none when no GUI is
// possible: the first entry of QT_QPA_PLATFORM (a ';'-separated list, each entry
// "name[:options]") that can start; without QT_QPA_PLATFORM, X11 or Wayland (Wayland first in a
// Wayland session). X11 and Wayland need their display server to answer; any other named
// platform (offscreen, minimal, vnc, ...) needs none and is taken as it is. A Wayland platform
// the library picks itself (not named by the user) also needs its plugin:
// `pluginInstalled("wayland")` must say it is installed.
//
// The check of an X display connects to the X server. When that connection is the server's only
// client, closing it makes the server reset (or end, for one started with -terminate), and a
// connection made during the reset fails; Qt aborts the process when its own connection fails.
// So a caller that goes on to connect Qt passes `keep`: the check's connection then stays open
// in it until the caller releases it, once Qt has connected.
class DisplayConnection;
std::optional<std::string> ChooseGuiPlatform(
    const std::function<bool(const std::string& part)>& pluginInstalled,
    DisplayConnection* keep = nullptr);

// An open connection to an X server made by ChooseGuiPlatform, closed by Release() or with the
// object. Empty when no connection was kept.
class DisplayConnection {
  public:
    DisplayConnection() = default;
    ~DisplayConnection() { Release(); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    void Release();
    // Takes over the connection `other` holds (closing this one's first); `other` is left
    // empty.
    void Adopt(DisplayConnection& other);

  private:
    friend std::optional<std::string> ChooseGuiPlatform(
        const std::function<bool(const std::string& part)>&, DisplayConnection*);

    void* library_ = nullptr;     // libxcb, loaded for the connection
    void* connection_ = nullptr;  // xcb_connection_t
    void (*disconnect_)(void*) = nullptr;
};

}  // namespace dalvex
