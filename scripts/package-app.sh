#!/usr/bin/env bash
# Builds the relocatable application folder and its release archive from a
# configured and built tree:
#
#   scripts/package-app.sh BUILD_DIR OUT_DIR [--sign-key FILE] [--set KEY=VALUE]...
#
# OUT_DIR/Parlune.app            the application folder (Contents/ mirrors an
#                                install prefix: bin, lib, libexec, share, plus
#                                Contents/app-info.json)
# OUT_DIR/Parlune-<short version>-<build>.zip   Parlune.app at its root
#
# With --sign-key the folder is signed before it is archived
# (scripts/sign-app.sh KEY --app FOLDER writes Contents/signature) and the
# archive afterwards (scripts/sign-app.sh KEY --archive ZIP writes ZIP.sig),
# with the signing tool BUILD_DIR/parlune-sign.
# --set replaces (or adds) a string key of Contents/app-info.json before
# signing, e.g. --set CFBundleVersion=8 for a release of another build.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR OUT_DIR [--sign-key FILE] [--set KEY=VALUE]..." >&2
  exit 2
}

[ $# -ge 2 ] || usage
build=$1
out=$2
shift 2
key=""
settings=()
while [ $# -gt 0 ]; do
  case $1 in
    --sign-key)
      [ $# -ge 2 ] || usage
      key=$2
      shift 2
      ;;
    --set)
      [ $# -ge 2 ] || usage
      case $2 in *=*) ;; *) usage ;; esac
      settings+=("$2")
      shift 2
      ;;
    *) usage ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
signer="$root/scripts/sign-app.sh"
if [ -n "$key" ]; then
  [ -r "$key" ] || { echo "package-app: signing key $key cannot be read" >&2; exit 1; }
  [ -x "$signer" ] || { echo "package-app: $signer is missing; cannot sign" >&2; exit 1; }
fi
[ -x "$build/parlune-desktop" ] || { echo "package-app: $build/parlune-desktop is not built" >&2; exit 1; }
[ -f "$build/parlune-desktop.app-info.json" ] || { echo "package-app: $build has no app-info file" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything the install rules put into a prefix goes into Contents/.
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
cmake --install "$build" --prefix "$work/prefix" --strip --component bundle >/dev/null
app="$out/Parlune.app"
rm -rf "$app"
mkdir -p "$app"
mv "$work/prefix" "$app/Contents"
mv "$app/Contents/share/parlune-desktop/app-info.json" "$app/Contents/app-info.json"
rmdir "$app/Contents/share/parlune-desktop" 2>/dev/null || true
if ((${#settings[@]})); then
  /usr/bin/python3 -c '
import json, sys
path = sys.argv[1]
info = json.load(open(path))
for pair in sys.argv[2:]:
    name, value = pair.split("=", 1)
    info[name] = value
with open(path, "w") as f:
    json.dump(info, f, indent=2)
    f.write("\n")
' "$app/Contents/app-info.json" "${settings[@]}"
fi

read -r short build_number < <(/usr/bin/python3 -c '
import json, sys
info = json.load(open(sys.argv[1]))
print(info.get("CFBundleShortVersionString", "0"), info.get("CFBundleVersion", "0"))
' "$app/Contents/app-info.json")

if [ -n "$key" ]; then
  PARLUNE_SIGN_TOOL="$build/parlune-sign" "$signer" "$key" --app "$app"
fi

zip_name="Parlune-$short-$build_number.zip"
rm -f "$out/$zip_name"
(cd "$out" && zip -q -r -y "$zip_name" Parlune.app)

if [ -n "$key" ]; then
  PARLUNE_SIGN_TOOL="$build/parlune-sign" "$signer" "$key" --archive "$out/$zip_name"
fi
echo "$app"
echo "$out/$zip_name"
