#!/usr/bin/env bash
# Resident memory, idle CPU and wake-ups of the application, side by side
# with a bare WebKitGTK window (one hidden window, one web view on a blank
# page) started beside it: after start and after a stretch of idle time, with
# the application's window hidden (tray only).
#
#   bench/linux/idle_resources.sh [idle seconds, default 600]
#
# Figures, for the application's own process and for all its processes (its
# web and network processes) and the same for the bare window: CPU in % of
# one core, wake-ups per second (context switches of every thread), and PSS.
# Goals: the application's process at most 1 wake-up per second beyond the
# 3-second poll; all its processes within 3 times the bare window's CPU;
# memory flat.
#
# Runs in its own network namespace when it can (so the local workspace port
# is private to it), under a private headless session and sound server.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
idle=${1:-600}
build="${PARLUNE_BUILD_DIR:-$root/build}"
app="$build/parlune-desktop"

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
# A later launch: the window stays hidden, the application lives in the tray.
prefs="${XDG_CONFIG_HOME:-$HOME/.config}/app.parlune.desktop"
mkdir -p "$prefs" && echo '{"menuBarIntroShown": true}' >"$prefs/preferences.json"
"$app" >"$data/app.log" 2>&1 &
pid=$!
# The bare window, compiled here from bench/linux/bare/bare_webkit_window.cpp.
bare_pid=
if c++ -O2 -o "$data/bare" "$root/bench/linux/bare/bare_webkit_window.cpp" $(pkg-config --cflags --libs webkit2gtk-4.1) \
  2>"$data/bare-build.log"; then
  "$data/bare" >"$data/bare.log" 2>&1 &
  bare_pid=$!
else
  echo "bare WebKitGTK window: could not be built (see $data/bare-build.log)"
fi
trap 'kill $pid $bare_pid 2>/dev/null; [ -f "$data/server.pid" ] && kill "$(cat "$data/server.pid")" 2>/dev/null; rm -rf "$data"' EXIT

for _ in $(seq 600); do
  grep -q '"ready": true' "$data/page-events.jsonl" 2>/dev/null && break
  sleep 0.2
done
sleep 5

# A process and its children (the web engine's processes).
family() { echo "$1"; for p in /proc/[0-9]*; do
  [ "$(awk '{print $4}' "$p/stat" 2>/dev/null)" = "$1" ] && basename "$p"
done; }
ticks() { for p in "$@"; do awk '{print $14+$15}' "/proc/$p/stat" 2>/dev/null; done | awk '{s+=$1} END {print s+0}'; }
# Context switches per thread ("tid count" lines); a thread that ends or
# starts between two readings counts only what it did in between.
threadSwitches() { for p in "$@"; do for t in /proc/"$p"/task/*; do
  awk -v t="$(basename "$t")" '/ctxt_switches/ {s+=$2} END {print t, s+0}' "$t/status" 2>/dev/null
done; done; }
switchesBetween() { awk 'NR==FNR {a[$1]=$2; next} {d=$2-($1 in a ? a[$1] : 0); if (d > 0) s+=d} END {print s+0}' "$1" "$2"; }
# The busiest threads of a process between two readings, by name.
threadNames() { for t in /proc/"$1"/task/*; do echo "$(basename "$t") $(cat "$t/comm" 2>/dev/null | tr ' ' '_')"; done; }
busiest() { awk -v s="$idle" 'FILENAME==ARGV[1] {n[$1]=$2; next} FILENAME==ARGV[2] {a[$1]=$2; next}
  {d=$2-($1 in a ? a[$1] : 0); if (d > 0) w[n[$1]]+=d} END {for (k in w) printf "%s %.2f\n", k, w[k]/s}' "$1" "$2" "$3" |
  sort -k2 -rn | head -6 | awk '{printf "  %-18s %s wake-ups/s\n", $1, $2}'; }
pss() { for p in "$@"; do awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null; done |
  awk '{s+=$1} END {printf "%.0f", s/1024}'; }

hz=$(getconf CLK_TCK)
appAll=$(family $pid | tr '\n' ' ')
bareAll=$( [ -n "$bare_pid" ] && family "$bare_pid" | tr '\n' ' ')
echo "after start: application $(pss $pid) MB PSS, all its processes $(pss $appAll) MB PSS (${appAll% })"
[ -n "$bare_pid" ] && echo "after start: bare WebKitGTK window, all its processes $(pss $bareAll) MB PSS"
# One reading of every application process ("pid name ticks" lines in
# ticks<N>, its threads' switches in sw<N>.<pid>, all of them in AS<N>) and of
# the bare window.
reading() {
  for p in $appAll; do
    name=$(tr ' ' '_' <"/proc/$p/comm" 2>/dev/null)
    echo "$p ${name:-ended} $(ticks $p)"
    threadSwitches $p >"$data/sw$1.$p"
  done >"$data/ticks$1"
  for p in $appAll; do cat "$data/sw$1.$p"; done >"$data/AS$1"
  threadSwitches $bareAll >"$data/bs$1"
  echo "$(ticks $bareAll)" >"$data/bareTicks$1"
}
ticksOf() { awk -v p="$2" '$1 == p {print $3}' "$1"; }
allTicks() { awk '{s+=$3} END {print s+0}' "$1"; }
reading 0
appStartPss=$(pss $appAll)
# Memory along the way: a reading every tenth of the idle time.
step=$(( idle / 10 > 0 ? idle / 10 : 1 )); waited=0
while (( waited < idle )); do
  chunk=$(( idle - waited < step ? idle - waited : step ))
  sleep "$chunk"; waited=$(( waited + chunk ))
  echo "  after $waited s: application $(pss $pid) MB PSS, all its processes $(pss $appAll) MB PSS"
done
reading 1
for p in $appAll; do threadNames $p >"$data/names.$p"; done
a0=$(ticksOf "$data/ticks0" $pid); a1=$(ticksOf "$data/ticks1" $pid)
A0=$(allTicks "$data/ticks0"); A1=$(allTicks "$data/ticks1")
b0=$(cat "$data/bareTicks0"); b1=$(cat "$data/bareTicks1")
as0=0; as1=$(switchesBetween "$data/sw0.$pid" "$data/sw1.$pid")
AS0=0; AS1=$(switchesBetween "$data/AS0" "$data/AS1")
bs0=0; bs1=$(switchesBetween "$data/bs0" "$data/bs1")
appEndPss=$(pss $appAll)
cpu() { awk -v a="$1" -v b="$2" -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", 100*(b-a)/hz/s}'; }
rate() { awk -v a="$1" -v b="$2" -v s="$idle" 'BEGIN {printf "%.2f", (b-a)/s}'; }
echo "after ${idle} s idle: application $(pss $pid) MB PSS, all its processes $appEndPss MB PSS"
echo "application process:        CPU $(cpu "$a0" "$a1") % of one core, $(rate "$as0" "$as1") wake-ups/s"
echo "application threads that woke the most:"
busiest "$data/names.$pid" "$data/sw0.$pid" "$data/sw1.$pid"
echo "each application process:"
while read -r p name t1; do
  t0=$(ticksOf "$data/ticks0" "$p")
  printf "  %-18s CPU %s %%, %s wake-ups/s\n" "$name" "$(cpu "${t0:-0}" "$t1")" \
    "$(rate 0 "$(switchesBetween "$data/sw0.$p" "$data/sw1.$p")")"
  busiest "$data/names.$p" "$data/sw0.$p" "$data/sw1.$p" | head -3 | sed 's/^/  /'
done <"$data/ticks1"
echo "all application processes:  CPU $(cpu "$A0" "$A1") % of one core, $(rate "$AS0" "$AS1") wake-ups/s"
if [ -n "$bare_pid" ]; then
  echo "bare WebKitGTK window:      CPU $(cpu "$b0" "$b1") % of one core, $(rate "$bs0" "$bs1") wake-ups/s, $(pss $bareAll) MB PSS"
  awk -v a="$(cpu "$A0" "$A1")" -v b="$(cpu "$b0" "$b1")" \
    'BEGIN {printf "goal, all processes within 3x the bare window CPU: %s (%.2f vs %.2f %%)\n", (a <= 3*b || a < 0.05) ? "met" : "missed", a, b}'
fi
awk -v w="$(rate "$as0" "$as1")" 'BEGIN {printf "goal, application process <= 1 wake-up/s beyond the 3 s poll: %s (%.2f/s)\n", (w <= 1 + 1/3.0) ? "met" : "missed", w}'
awk -v a="$appStartPss" -v b="$appEndPss" 'BEGIN {printf "memory: %+d MB PSS over the idle time\n", b-a}'
