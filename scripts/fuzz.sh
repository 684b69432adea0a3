#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each one for a bounded time from its
# committed seed corpus in fuzz/corpus/<target>/. New inputs go to a scratch
# corpus under the build folder; a crash leaves its input in
# <build>/artifacts/<target>/ and fails the run.
#
#   PARLUNE_FUZZ_SECONDS   seconds per target (default 15)
#   PARLUNE_FUZZ_JOBS      targets run side by side (default: the cores, at most 4)
#   PARLUNE_FUZZ_BUILD_DIR build folder (default build-fuzz)
#   scripts/fuzz.sh [target...]   only these targets (e.g. url settings_file)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PARLUNE_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${PARLUNE_FUZZ_SECONDS:-15}
cores=$(nproc)
jobs=${PARLUNE_FUZZ_JOBS:-$((cores < 4 ? cores : 4))}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

started=$(date +%s)
# A build folder configured with PARLUNE_FUZZ=ON already (for example the
# sanitizer build of scripts/test.sh) is used as it is.
if ! grep -q '^PARLUNE_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPARLUNE_FUZZ=ON -DPARLUNE_SANITIZE=address,undefined -DPARLUNE_WERROR=ON \
    -DPARLUNE_BUILD_LINUX=OFF -DPARLUNE_BUILD_TESTS=OFF -DPARLUNE_BUILD_BENCH=OFF >/dev/null
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  for folder in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi
cmake --build "$build" -j"$cores" --target "${targets[@]/%/_fuzz}"
built=$(date +%s)

run_one() {
  local target=$1
  local work="$build/corpus/$target" artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  local log="$build/$target.log"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    printf 'fuzz %-20s ok    %s\n' "$target" "$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs"
  else
    printf 'fuzz %-20s FAILED (see %s)\n' "$target" "$log"
    tail -n 40 "$log"
    return 1
  fi
}

status=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
echo "fuzz: build $((built - started)) s, runs $(($(date +%s) - built)) s, $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
