#!/usr/bin/env bash
# Core folders may include platform interfaces ("platform/x.h") but never a
# backend ("platform/linux/...", "platform/sim/..."), nor toolkit headers.
set -u
root=${1:-.}
cd "$root/src" || exit 2
bad=$(grep -rnE '#include\s*[<"](platform/(linux|sim)/|gtk/|webkit2/|pulse/|libsoup/|libnotify/|libayatana)' \
  --include='*.h' --include='*.cpp' . | grep -vE '^\./platform/(linux|sim)/' | grep -v '^\./main/entry\.cpp:' | grep -v '^\./main/scenario_main\.cpp:' \
  | grep -vE '^\./(adminhelper|tools)/')
if [ -n "$bad" ]; then
  echo "core code includes a platform backend:"
  echo "$bad"
  exit 1
fi
echo "layering ok"
