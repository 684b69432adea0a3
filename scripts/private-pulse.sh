#!/usr/bin/env bash
# Runs a command against a private PulseAudio server and stops the server
# afterwards, whatever the command's outcome (its exit status is passed on).
#
#   scripts/private-pulse.sh <command> [args...]
#
# The server lives in a fresh temporary folder (mode 700), loads no default
# configuration, never autospawns and never touches the user's own server.
# It offers a null sink "speakers" (the default sink) and a fake microphone
# "mic": a real (non-monitor) source remapped from the monitor of a second
# null sink "mic_feed", so whatever is played into "mic_feed" is heard on
# "mic". The command sees PULSE_SERVER and friends pointing at it, and
# PARLUNE_PRIVATE_MIC / PARLUNE_PRIVATE_SPEAKERS naming the two devices.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/parlune-pulse.XXXXXX")
chmod 700 "$dir"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$dir/runtime" "$dir/state"
chmod 700 "$dir/runtime"
echo "autospawn = no" >"$dir/client.conf"
cat >"$dir/server.pa" <<EOF
.fail
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Microphone-feed
load-module module-remap-source source_name=mic master=mic_feed.monitor source_properties=device.description=Microphone
set-default-sink speakers
set-default-source mic
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1 auth-cookie-enabled=0
EOF

export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state"
export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_COOKIE="$dir/cookie"
export PULSE_SERVER="unix:$dir/native"
unset PULSE_SINK PULSE_SOURCE

# Keep the server off every session bus: the user's, and one that libdbus
# would autolaunch for the X display (dbus-x11 installed): every private
# server of the display would meet there, and all but the first would fail
# to take the name org.PulseAudio1.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disallow-exit --realtime=no --high-priority=no --disable-shm=no \
  --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
server_pid=$!

ready=0
for _ in $(seq 200); do
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.025
done
if [ "$ready" != 1 ]; then
  echo "private-pulse: the PulseAudio server did not start" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  exit 1
fi

export PARLUNE_PRIVATE_MIC=mic PARLUNE_PRIVATE_SPEAKERS=speakers
status=0
"$@" || status=$?
exit "$status"
