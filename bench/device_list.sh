#!/usr/bin/env bash
# The device list on a sound server of 10 devices (a private PulseAudio): time per request of
# GET /api/audio/devices (a fresh scan, as the interface asks for it) and talvane-api's resident
# memory before and after 1,000 of them.
# Usage: bash bench/device_list.sh [TALVANE_API]   (default build/backend/talvane-api)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
api=${1:-$root/build/backend/talvane-api}
source "$root/tests/support/pulse_test_server.sh"
folder=$(mktemp -d)
api_pid=
# Under set -e a failing command in the trap would end it early: each step may fail alone.
cleanup() {
  if [ -n "$api_pid" ]; then kill "$api_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  stop_pulse_test_server || true
  rm -rf "$folder"
}
trap cleanup EXIT

# Five sinks and five microphones (each the remapped monitor of one of them). A description with a
# space is quoted inside the property list, or the module refuses it.
for i in 1 2 3 4 5; do
  echo "load-module module-null-sink sink_name=sink$i sink_properties=device.description=\"Speakers\\ $i\""
  echo "load-module module-remap-source master=sink$i.monitor source_name=mic$i source_properties=device.description=\"Microphone\\ $i\""
done >"$folder/devices.pa"
start_pulse_test_server "$folder/pulse" <"$folder/devices.pa"

unset ALSA_CONFIG_PATH
mkdir -p "$folder/home"
HOME=$folder/home TALVANE_APP_DATA_DIR=$folder/data API_PORT=0 "$api" >"$folder/api.log" 2>&1 &
api_pid=$!
for _ in $(seq 100); do
  url=$(sed -n 's|.*running on \(http://[^ ]*\).*|\1|p' "$folder/api.log" | head -n 1)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$folder/api.log"; exit 1; }
list=$(curl -sf "$url/api/audio/devices") || { echo "the device list failed"; exit 1; }
listed=$(echo "$list" | jq '[.microphones[], .speakers[]] | length')
echo "devices listed: $listed of the server's 10"
# Timings of a list without the server's devices would measure nothing.
[ "$listed" -eq 10 ] || { echo "$list"; exit 1; }

rss() { awk '/VmRSS/ { print $2 }' "/proc/$api_pid/status"; }
# requests N: N requests on one connection, one time per line; fails unless each answers 200.
requests() {
  for _ in $(seq "$1"); do printf 'url = "%s"\noutput = /dev/null\n' "$url/api/audio/devices"; done |
    curl -s -K - -w '%{http_code} %{time_total}\n' >"$folder/times"
  awk '$1 != 200 { bad++ } END { exit bad > 0 }' "$folder/times" || { echo "a request failed"; exit 1; }
  awk '{ print $2 }' "$folder/times"
}
requests 20 >/dev/null
before=$(rss)
requests 1000 | sort -n | awk '{ t[NR] = $1 * 1000 } END {
  printf "GET /api/audio/devices: p50 %.2f ms, p99 %.2f ms, max %.2f ms (budget < 30 ms)\n",
    t[int(NR * 0.5)], t[int(NR * 0.99)], t[NR] }'
after=$(rss)
echo "resident memory: ${before} kB before 1,000 refreshes, ${after} kB after (budget: flat)"
