#!/usr/bin/env bash
# Builds what is missing and runs the application. For now: the probe.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target parlune-desktop >/dev/null
app="$build/parlune-desktop"

if pactl info >/dev/null 2>&1; then
  exec "$app" --probe "$@"
fi
echo "No sound server answers; starting a private PulseAudio server for this run."
exec bash "$root/scripts/private-pulse.sh" "$app" --probe "$@"
