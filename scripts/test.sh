#!/usr/bin/env bash
# Builds everything and runs the whole test suite on a fresh machine:
# installs packages, configures, builds, and runs every test inside a private
# headless session (X server, D-Bus session bus); tests that need a sound
# server start their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
exec bash "$root/scripts/headless.sh" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
