#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, test and run, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format pkg-config dpkg-dev file
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev libboost-dev
  xvfb xauth xfonts-base locales
  x11-utils imagemagick dbus at-spi2-core
  trayer  # the monitor's tray test
  debhelper lintian  # the Debian packages (scripts/package.sh)
  python3 python3-pytest python3-setuptools python3-wheel python3-pip  # the Python package
  # dalvexd: HTTP/WebSocket (Boost.Beast), JSON, MQTT, systemd notification
  nlohmann-json3-dev libmosquitto-dev libsystemd-dev
  libsqlite3-dev  # dalvexd's audit trail
  # dalvexd's tests: a real broker and clients, a browser for the page
  mosquitto mosquitto-clients curl python3-websocket chromium
  sqlite3  # the audit trail's tests edit its file as anyone could
  openssl  # throw-away certificates for the MQTT TLS test
  systemd  # systemd-analyze: the package test checks the service unit
  # Dalvex.dll: mingw-w64 of the posix thread model, GoogleTest's sources, Wine (x64 and x86)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64 wine32:i386
)

# The 32-bit Wine comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  # With recommended packages: Qt's platform plugins and the X server's fonts come that way.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
