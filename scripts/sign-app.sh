#!/usr/bin/env bash
# Signs a release with the project's Ed25519 release key (a libsodium secret
# key file in base64, made by `parlune-sign keygen FILE`):
#
#   scripts/sign-app.sh KEY_FILE --app FOLDER     writes FOLDER/Contents/signature,
#                                                 the signed list of every file
#   scripts/sign-app.sh KEY_FILE --archive ZIP    writes ZIP.sig, the detached
#                                                 signature over the archive's bytes
#
# Signing a folder also records the key's public half in its
# Contents/app-info.json ("ParluneUpdatePublicKey") when the folder names no
# key yet, so that the signed copy accepts later releases of the same key; a
# folder that names another key is refused.
#
# The signing tool is taken from PARLUNE_SIGN_TOOL, else from the build
# folder "build" of this checkout.
set -euo pipefail

usage() {
  echo "usage: $0 KEY_FILE --app FOLDER | --archive ZIP" >&2
  exit 2
}

[ $# -eq 3 ] || usage
key=$1
kind=$2
target=$3
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${PARLUNE_SIGN_TOOL:-$root/build/parlune-sign}
[ -x "$tool" ] || { echo "sign-app: the signing tool $tool is not built" >&2; exit 1; }
[ -r "$key" ] || { echo "sign-app: the key file $key cannot be read" >&2; exit 1; }

case $kind in
  --app)
    [ -d "$target/Contents" ] || { echo "sign-app: $target is not an application folder" >&2; exit 1; }
    "$tool" folder "$key" "$target"
    ;;
  --archive)
    [ -f "$target" ] || { echo "sign-app: $target is not a file" >&2; exit 1; }
    "$tool" archive "$key" "$target"
    ;;
  *) usage ;;
esac
