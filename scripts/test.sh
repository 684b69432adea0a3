#!/usr/bin/env bash
# Builds everything and runs the whole test suite on a fresh machine:
# installs packages, configures, builds, and runs every test inside a private
# headless session (X server, D-Bus session bus); tests that need a sound
# server start their own.
#
# With no arguments it runs every stage:
#   1. GCC build of the whole tree (warnings are errors), every test;
#   2. clang build of the whole tree with AddressSanitizer and
#      UndefinedBehaviorSanitizer, the unit tests and the scenario runner;
#   3. the fuzz targets for a bounded time (scripts/fuzz.sh).
# With arguments, only stage 1 runs and the arguments go to ctest
# (for example `scripts/test.sh -L unit`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
jobs=$(nproc)

bash "$root/scripts/setup.sh"

stage() { printf '\n=== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

stage "GCC build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLUNE_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

if (($#)); then
  exec bash "$root/scripts/headless.sh" ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
fi

# A test whose environment is missing fails here instead of skipping.
export PARLUNE_REQUIRE_TEST_ENVIRONMENT=1
status=0
stage "all tests"
bash "$root/scripts/headless.sh" ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=1

stage "clang build with AddressSanitizer and UndefinedBehaviorSanitizer"
sanitized=${PARLUNE_SANITIZE_BUILD_DIR:-$root/build-sanitize}
cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPARLUNE_SANITIZE=address,undefined -DPARLUNE_WERROR=ON -DPARLUNE_BUILD_BENCH=OFF -DPARLUNE_FUZZ=ON >/dev/null
cmake --build "$sanitized" -j"$jobs"
stage "unit tests and scenarios under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" -L unit || status=1

if [ -x "$root/scripts/fuzz.sh" ]; then
  stage "fuzz targets"
  # The fuzz targets come from the sanitizer build above.
  PARLUNE_FUZZ_BUILD_DIR="$sanitized" bash "$root/scripts/fuzz.sh" || status=1
fi

stage "done: $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
