#!/bin/sh
# Starts the unpacked package's talvane-ui and checks that the backend it brings up is the one
# inside the package. Run by package_test.sh inside a private network, X server and session bus.
# Usage: package_start_check.sh UNPACKED_ROOT BUILD_DIR
set -u
root=$1
build=$2
home=$(mktemp -d)
log="$home/talvane-ui.log"
ui_pid=

finish() {
  status=$1
  message=$2
  if [ -n "$ui_pid" ] && kill -0 "$ui_pid" 2>/dev/null; then
    kill -TERM "$ui_pid"
    wait "$ui_pid"
  fi
  if [ "$status" -ne 0 ] || grep -q -E 'Sanitizer|runtime error' "$log"; then
    echo "---- talvane-ui output"
    cat "$log"
    [ "$status" -eq 0 ] && status=1 && message="FAIL: talvane-ui reported an error"
  fi
  rm -rf "$home"
  echo "$message"
  exit "$status"
}

# A fresh user: no user-level install to hand over to.
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  "$root/usr/bin/talvane-ui" >"$log" 2>&1 &
ui_pid=$!

expected="$root/usr/lib/talvane/bin/talvane-api"
backend=
tries=0
while [ -z "$backend" ] && [ $tries -lt 600 ]; do
  kill -0 "$ui_pid" 2>/dev/null || finish 1 "FAIL: talvane-ui ended early"
  for exe in /proc/[0-9]*/exe; do
    if [ "$(readlink "$exe" 2>/dev/null)" = "$expected" ]; then
      backend=$(basename "$(dirname "$exe")")
    fi
  done
  tries=$((tries + 1))
  [ -z "$backend" ] && sleep 0.1
done
[ -n "$backend" ] || finish 1 "FAIL: the package's talvane-api was never started"

tries=0
until curl -sf "http://127.0.0.1:8790/api/health" >/dev/null; do
  tries=$((tries + 1))
  [ $tries -lt 300 ] || finish 1 "FAIL: the package's talvane-api never became healthy"
  kill -0 "$backend" 2>/dev/null || finish 1 "FAIL: the package's talvane-api ended"
  sleep 0.1
done
# Other tests may run the build tree's talvane-api at the same time: only a child of this
# talvane-ui counts.
for exe in /proc/[0-9]*/exe; do
  if [ "$(readlink "$exe" 2>/dev/null)" = "$build/backend/talvane-api" ]; then
    parent=$(awk '/^PPid:/ {print $2}' "$(dirname "$exe")/status" 2>/dev/null)
    [ "$parent" = "$ui_pid" ] && finish 1 "FAIL: the build tree's talvane-api was started"
  fi
done
finish 0 "package starts its own talvane-api (pid $backend)"
