#!/bin/sh
# Runs the window smoke test in a network namespace of its own (the backend's fixed port is then
# free and private to the test) with a private X server and session bus. Exit 77: cannot isolate.
if ! unshare --net true 2>/dev/null; then
  echo "no network namespace available here; smoke test skipped"
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x900x24" "$@"' smoke "$@"
