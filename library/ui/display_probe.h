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
std::optional<std::string> ChooseGuiPlatform(
    const std::function<bool(const std::string& part)>& pluginInstalled);

}  // namespace dalvex
