#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's sources, using the
# compile commands of a clang build folder (default build-sanitize).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-sanitize}
[ -f "$build/compile_commands.json" ] || { echo "tidy: configure $build first (scripts/test.sh does)" >&2; exit 2; }
cd "$root"
git ls-files 'src/*.cpp' | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet
