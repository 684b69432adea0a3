#!/usr/bin/env bash
# Runs a command in a private headless session: its own HOME and XDG folders,
# an X server when none is given, and a private D-Bus session bus. Nothing of
# the user's desktop session (bus, sound server) leaks in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${PARLUNE_HEADLESS_INNER:-}" != 1 ]; then
  session=$(mktemp -d "${TMPDIR:-/tmp}/parlune-session.XXXXXX")
  trap 'rm -rf "$session"' EXIT
  mkdir -p "$session"/{home,config,data,cache,state} "$session/runtime"
  chmod 700 "$session/runtime"
  export HOME="$session/home" XDG_CONFIG_HOME="$session/config" XDG_DATA_HOME="$session/data"
  export XDG_CACHE_HOME="$session/cache" XDG_STATE_HOME="$session/state" XDG_RUNTIME_DIR="$session/runtime"
  export NO_AT_BRIDGE=1 PARLUNE_HEADLESS_INNER=1
  unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER PULSE_RUNTIME_PATH WAYLAND_DISPLAY
  if [ -z "${DISPLAY:-}" ] || [ "${CI:-}" = true ]; then
    unset DISPLAY
    status=0
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$@" || status=$?
  else
    status=0
    dbus-run-session -- "$@" || status=$?
  fi
  exit $status
fi
exec "$@"
