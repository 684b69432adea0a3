#!/usr/bin/env bash
# Resident memory, idle CPU and wake-ups of the application and its web
# process: after start and after a stretch of idle time.
#
#   bench/linux/idle_resources.sh [idle seconds, default 600]
#
# Runs in its own network namespace when it can (so the local workspace port
# is private to it), under a private headless session and sound server.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
idle=${1:-600}
app="${PARLUNE_BUILD_DIR:-$root/build}/parlune-desktop"

if [ "${PARLUNE_IDLE_INNER:-}" != 1 ]; then
  export PARLUNE_IDLE_INNER=1
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@"' \
      "$root/scripts/headless.sh" bash "$root/scripts/private-pulse.sh" bash "$0" "$idle"
  fi
  exec bash "$root/scripts/headless.sh" bash "$root/scripts/private-pulse.sh" bash "$0" "$idle"
fi

data=$(mktemp -d)
export BRASK_DATA_DIR=$data
"$app" >"$data/app.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; [ -f "$data/server.pid" ] && kill "$(cat "$data/server.pid")" 2>/dev/null; rm -rf "$data"' EXIT

for _ in $(seq 600); do
  grep -q '"ready": true' "$data/page-events.jsonl" 2>/dev/null && break
  sleep 0.2
done
sleep 5

web() { for p in /proc/[0-9]*; do
  [ "$(awk '{print $4}' "$p/stat" 2>/dev/null)" = "$pid" ] && grep -q WebKitWebProces "$p/comm" 2>/dev/null && basename "$p"
done | head -1; }
rss() { awk '/VmRSS/ {printf "%.0f MB", $2/1024}' "/proc/$1/status"; }
ticks() { awk '{print $14+$15}' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s+=$2} END {print s}'; }

w=$(web)
hz=$(getconf CLK_TCK)
echo "after start: application $(rss $pid), web process $(rss "$w")"
t0=$(ticks $pid); s0=$(switches $pid); wt0=$(ticks "$w"); ws0=$(switches "$w")
sleep "$idle"
t1=$(ticks $pid); s1=$(switches $pid); wt1=$(ticks "$w"); ws1=$(switches "$w")
echo "after ${idle} s idle: application $(rss $pid), web process $(rss "$w")"
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "application idle CPU: %.2f %% of one core\n", 100*(b-a)/hz/s}'
awk -v a="$s0" -v b="$s1" -v s="$idle" 'BEGIN {printf "application wake-ups: %.1f per second\n", (b-a)/s}'
awk -v a="$wt0" -v b="$wt1" -v hz="$hz" -v s="$idle" 'BEGIN {printf "web process idle CPU: %.2f %% of one core\n", 100*(b-a)/hz/s}'
awk -v a="$ws0" -v b="$ws1" -v s="$idle" 'BEGIN {printf "web process wake-ups: %.1f per second\n", (b-a)/s}'
