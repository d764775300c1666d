#!/usr/bin/env bash
# The offline services as the headless demo starts them, with its audio devices: talvane-api
# answers, the printed offline user signs in at the local cloud and gets live credentials that
# last a whole session, and stopping leaves nothing running.
# Usage: offline_services_test.sh LOCALCLOUD API PLUGIN
set -uo pipefail
localcloud=$1 api=$2 plugin=$3
source "$(dirname "$0")/../../scripts/offline_services.sh"
source "$(dirname "$0")/../../scripts/demo_audio.sh"
folder=$(mktemp -d)
trap 'stop_offline_services; rm -rf "$folder"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A port no one listens on, below the kernel's ephemeral range (where a client's own port could
# take it between this check and the bind).
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 12000))
  ss -Htln "sport = :$candidate" | grep -q . || { port=$candidate; break; }
done
[ -n "$port" ] || fail "no free port"

# The demo's own devices only: the machine's ALSA configuration may load plugins of its own.
demo_devices "$folder/audio" "$plugin" "hello world" || fail "demo_devices"
export ALSA_CONFIG_PATH="$folder/audio/asound.conf"

start_offline_services "$localcloud" "$api" "$folder" "$port" || fail "start"
curl -sf "$API_URL/api/health" | grep -q '"ok": *true' || fail "health"
anon_key=$(curl -sf "$LOCALCLOUD_URL/control/accounts/options" |
  sed -n 's/.*"anon_key": *"\([^"]*\)".*/\1/p')
session=$(curl -sf -H "apikey: $anon_key" -H 'Content-Type: application/json' \
  -d "{\"email\": \"$OFFLINE_EMAIL\", \"password\": \"$OFFLINE_PASSWORD\"}" \
  "$LOCALCLOUD_URL/supabase/auth/v1/token?grant_type=password") || fail "sign-in"
token=$(echo "$session" | sed -n 's/.*"access_token": *"\([^"]*\)".*/\1/p')
[ -n "$token" ] || fail "no access token in $session"
credentials=$(curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{}' "$LOCALCLOUD_URL/hosted/api/ai/live-credentials") || fail "live credentials"
echo "$credentials" | grep -q openaiApiKey || fail "live credentials: $credentials"
# They last the longest session (two hours): a session keeps the ones it started with.
lifetime=$(echo "$credentials" | sed -n 's/.*"expiresIn": *\([0-9]*\).*/\1/p')
[ "${lifetime:-0}" -ge 7200 ] || fail "live credentials last ${lifetime:-?} s"

pids="$API_PID $LOCALCLOUD_PID"
stop_offline_services || fail "a program did not exit cleanly on SIGTERM"
for pid in $pids; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid still running"
done
if grep -E -l 'Sanitizer|runtime error:' "$folder"/*.log; then
  cat "$folder"/*.log
  fail "a sanitizer report"
fi
echo "offline services: ok"
