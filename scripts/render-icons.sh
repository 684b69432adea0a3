#!/usr/bin/env bash
# Renders the application icon's PNG sizes for the hicolor theme from its SVG
# (run after changing data/icons/scalable/apps/app.parlune.desktop.svg; the PNGs are kept
# in the tree so that building needs no renderer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
svg="$root/data/icons/scalable/apps/app.parlune.desktop.svg"
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "$root/data/icons/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$root/data/icons/${size}x${size}/apps/app.parlune.desktop.png"
done
