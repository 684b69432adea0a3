#!/usr/bin/env bash
# Builds the Debian package of a built tree into a temporary folder and
# checks it: lintian finds no error or warning, the dependencies came from
# the linked libraries, and the files a desktop needs are in it.
#
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb=$(ls "$work"/*.deb)
fail=0

# Info-level tags are explained in docs/linux-install.md.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
  echo "lintian found problems:" >&2
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  fail=1
fi

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0 libsoup-3.0-0 libglib2.0-0 libc6; do
  case ", $depends" in
    *", $lib "* | *", $lib,"* | *", $lib") ;;
    *)
      echo "Depends lacks $lib: $depends" >&2
      fail=1
      ;;
  esac
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/parlune-desktop ./usr/share/parlune-desktop/app-info.json \
  ./usr/share/applications/app.parlune.desktop.desktop \
  ./usr/share/metainfo/app.parlune.desktop.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/app.parlune.desktop.svg \
  ./usr/share/icons/hicolor/48x48/apps/app.parlune.desktop.png \
  ./usr/share/man/man1/parlune-desktop.1.gz ./usr/share/doc/parlune-desktop/copyright; do
  grep -qxF "$f" <<<"$files" || {
    echo "the package lacks $f" >&2
    fail=1
  }
done
if grep -q parlune-admin-helper <<<"$files"; then
  echo "the package carries the application folder's administrator helper" >&2
  fail=1
fi
exit $fail
