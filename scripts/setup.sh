#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks and the demo need (scdoc for the
# manual pages; dpkg-dev, file and lintian to build and check the Debian packages; GTK 4 for the desktop
# board, with Xvfb, xdotool, ImageMagick and the accessibility bus to test it; Chromium for the gallery page;
# Noto CJK so that Chinese, Japanese and Korean names have a font to fall back to; dbus-daemon and gdbus
# for the session services on a bus of the tests' own; appstream to check the metainfo; GNOME Shell and its
# AppIndicator extension, run headless, for the quick settings extension and the tray; xdg-utils, PyGObject
# and the Nautilus 4.0 bindings for the file managers' Send To entries; systemd, systemd-nspawn, capsh and man
# for the tunnel's units, checked with systemd-analyze and run under systemd in a container; mmdebstrap for
# a fresh Debian root the packages are installed into).
# Idempotent: with everything present it does nothing and needs no network.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libsimdjson-dev uuid-dev libcli11-dev liburiparser-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev gettext
  desktop-file-utils appstream xdg-utils python3-gi gir1.2-nautilus-4.0
  libsystemd-dev libmnl-dev iproute2 systemd systemd-container libcap2-bin man-db
  scdoc dpkg-dev file lintian mmdebstrap
  libcairo2-dev librsvg2-dev libpango1.0-dev fonts-inter fonts-noto-color-emoji fonts-noto-cjk
  libgtk-4-dev xvfb xdotool imagemagick chromium python3-pyatspi at-spi2-core dbus dbus-x11 libglib2.0-bin
  gnome-shell gnome-shell-extension-appindicator
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
