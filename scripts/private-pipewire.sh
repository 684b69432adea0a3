#!/usr/bin/env bash
# Runs a command against a private PipeWire stack (pipewire, wireplumber and
# pipewire-pulse, PipeWire's PulseAudio server) and stops it afterwards,
# whatever the command's outcome (its exit status is passed on).
#
#   scripts/private-pipewire.sh <command> [args...]
#
# The stack runs in a fresh temporary folder (mode 700) with its own runtime,
# configuration and state folders and its own D-Bus session bus; the session
# manager opens no sound, camera or Bluetooth hardware. It offers the same
# devices as scripts/private-pulse.sh: a null sink "speakers" (the default
# sink) and a fake microphone "mic" remapped from the monitor of a null sink
# "mic_feed". The command sees PULSE_SERVER and friends (and PIPEWIRE_REMOTE,
# for native PipeWire clients) pointing at it, and
# PARLUNE_PRIVATE_MIC / PARLUNE_PRIVATE_SPEAKERS naming the two devices; its
# own XDG folders and session bus are left as they were.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/parlune-pipewire.XXXXXX")
chmod 700 "$dir"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for i in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$i" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$i" 2>/dev/null || true
    wait "$i" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "private-pipewire: $1" >&2
  for f in "$dir"/*.log; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

mkdir -p "$dir/runtime" "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d" \
  "$dir/state" "$dir/home"
chmod 700 "$dir/runtime"
cat >"$dir/config/wireplumber/main.lua.d/99-private-server.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
echo 'bluez_monitor.enabled = false' >"$dir/config/wireplumber/bluetooth.lua.d/99-private-server.lua"
echo "autospawn = no" >"$dir/client.conf"

dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" >"$dir/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -S "$dir/bus" ] && break; sleep 0.01; done
[ -S "$dir/bus" ] || fail "the D-Bus session bus did not start"

server_env=(env -u PULSE_SERVER -u PULSE_RUNTIME_PATH -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
  XDG_DATA_HOME="$dir/home/.local/share" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" DISPLAY= WAYLAND_DISPLAY=)

"${server_env[@]}" pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -S "$dir/runtime/pipewire-0" ] && break; sleep 0.01; done
[ -S "$dir/runtime/pipewire-0" ] || fail "pipewire did not start"

"${server_env[@]}" wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
pids+=($!)
"${server_env[@]}" pipewire-pulse </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
pids+=($!)

export PULSE_RUNTIME_PATH="$dir/runtime/pulse" PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_COOKIE="$dir/cookie"
export PULSE_SERVER="unix:$dir/runtime/pulse/native"
# Native PipeWire clients (pw-cat, pw-dump, …) reach the private server too.
export PIPEWIRE_REMOTE="$dir/runtime/pipewire-0"
unset PULSE_SINK PULSE_SOURCE

ready=0
for _ in $(seq 300); do
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.02
done
[ "$ready" = 1 ] || fail "pipewire-pulse did not answer"

pactl load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers >/dev/null
pactl load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Microphone-feed >/dev/null
pactl load-module module-remap-source source_name=mic master=mic_feed.monitor \
  source_properties=device.description=Microphone >/dev/null
# The session manager announces new devices a moment after they are made.
ready=0
for _ in $(seq 300); do
  if pactl list short sources 2>/dev/null | awk '{print $2}' | grep -qx mic &&
    pactl list short sinks 2>/dev/null | awk '{print $2}' | grep -qx speakers; then
    ready=1
    break
  fi
  sleep 0.02
done
[ "$ready" = 1 ] || fail "the private devices did not appear"
pactl set-default-sink speakers
pactl set-default-source mic

export PARLUNE_PRIVATE_MIC=mic PARLUNE_PRIVATE_SPEAKERS=speakers
status=0
"$@" || status=$?
exit "$status"
