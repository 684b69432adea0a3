#!/usr/bin/env bash
# Builds what is missing and runs the application in local mode against the
# bundled workspace (it starts the workspace server itself). With "--probe"
# it prints the microphone activity reading instead.
#
# Without a display it first starts a private X server (Xvfb) and a session
# bus; without a sound server it starts a private PulseAudio server. Each is
# announced and stopped again when the application ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
app="$build/parlune-desktop"

if [ "${PARLUNE_RUN_INNER:-}" != 1 ]; then
  bash "$root/scripts/setup.sh" >/dev/null
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target parlune-desktop >/dev/null
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display; starting a private X server (Xvfb) and a D-Bus session bus for this run."
    PARLUNE_RUN_INNER=1 exec bash "$root/scripts/headless.sh" bash "$0" "$@"
  fi
fi

if pactl info >/dev/null 2>&1; then
  exec "$app" "$@"
fi
echo "No sound server answers; starting a private PulseAudio server for this run."
exec bash "$root/scripts/private-pulse.sh" "$app" "$@"
