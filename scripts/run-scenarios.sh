#!/usr/bin/env bash
# Runs every documented scenario through the scenario runner; each must end
# with status 0 and give the same trace twice.
set -euo pipefail
runner=$1
folder=$2
for scenario in "$folder"/*.json; do
  first=$("$runner" "$scenario")
  second=$("$runner" "$scenario")
  if [ "$first" != "$second" ]; then
    echo "$scenario: two runs gave different traces" >&2
    exit 1
  fi
done
