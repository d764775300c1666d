#!/bin/sh
# The Debian package as a user gets it: CPack builds it from the build folder, lintian finds no
# error in it, and, unpacked into a temporary folder, its talvane-ui starts under a private X
# server and brings up the talvane-api it carries (not the build tree's).
# Usage: package_test.sh BUILD_DIR. Exit 77: no network namespace to run the program in.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! unshare --net true 2>/dev/null; then
  echo "no network namespace available here; package test skipped"
  exit 77
fi

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"
# CI runs as root, which lintian only remarks on.
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  echo "FAIL: lintian reports errors"
  exit 1
fi
grep -E '^[EW]:' "$work/lintian.log" || true

dpkg-deb -x "$deb" "$work/root"
exec unshare --net sh -c 'ip link set lo up && exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x900x24" "$@"' \
  package-start "$here/package_start_check.sh" "$work/root" "$build"
