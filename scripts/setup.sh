#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git clang-format clang clang-tidy ccache
  # sanitizer and fuzzer runtimes for clang
  libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # sound: client library, servers and command-line clients used by tests
  libpulse-dev pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
  # the microphone's echo canceller (WebRTC audio processing)
  libwebrtc-audio-processing-dev
  # desktop: window, web view, HTTP, JSON, tray, notifications
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev
  libayatana-appindicator3-dev libnotify-dev gstreamer1.0-pulseaudio
  # logging to the journal when it runs
  libsystemd-dev
  # self-update: release signatures and archive unpacking
  libsodium-dev libarchive-dev
  # the update tests: a test CA, private network namespaces, window lookups
  openssl iproute2 util-linux x11-utils
  # headless session for end-to-end tests
  xvfb xauth dbus dbus-bin openbox xdotool imagemagick python3-gi xcompmgr
  # the navigation test's camera: a test picture offered as a PipeWire camera
  gstreamer1.0-pipewire gstreamer1.0-tools
  # reading printed PDFs in tests
  poppler-utils
  # a real notification server for tests, and GNOME's notification settings schema
  dunst gsettings-desktop-schemas
  # a stand-in logind on a private system bus for the shutdown tests
  python3-dbusmock
  # the bundled local workspace server
  python3 python3-venv
  # packaging: the release archive, the icon renderer, and the validators
  zip unzip librsvg2-bin lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The bundled local workspace runs from its own virtual environment.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$root/workspace/.venv/bin/python" ]; then
  python3 -m venv --without-pip "$root/workspace/.venv"
  echo "setup: created workspace/.venv"
fi
