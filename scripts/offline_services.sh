# The product's outside services on this machine, sourced by scripts/run: talvane-localcloud with
# its local engines and offline user, and talvane-api pointed at it.

# start_offline_services LOCALCLOUD API FOLDER API_PORT: starts the two programs (their output in
# FOLDER/*.log) and waits until each answers. Sets LOCALCLOUD_PID, API_PID, LOCALCLOUD_URL,
# API_URL, OFFLINE_EMAIL and OFFLINE_PASSWORD, and exports talvane-api's settings (below). The
# rest of the environment (ALSA_CONFIG_PATH, AUDIO_INPUT_DEVICE, ...) reaches talvane-api.
start_offline_services() {
  local api=$2 folder=$3 port=$4
  start_offline_localcloud "$1" "$folder" || return 1
  export_offline_api_env "$port" || return 1
  "$api" >"$folder/talvane-api.log" 2>&1 &
  API_PID=$!
  for _ in $(seq 300); do
    curl -sf "$API_URL/api/health" >/dev/null && return 0
    kill -0 "$API_PID" 2>/dev/null || { cat "$folder/talvane-api.log" >&2; return 1; }
    sleep 0.1
  done
  echo "talvane-api did not answer on $API_URL" >&2
  return 1
}

# start_offline_localcloud LOCALCLOUD FOLDER: the local cloud alone (as start_offline_services).
start_offline_localcloud() {
  local localcloud=$1 folder=$2 line
  mkdir -p "$folder/localcloud"
  "$localcloud" --port 0 --offline --state "$folder/localcloud" \
    >"$folder/localcloud.log" 2>&1 &
  LOCALCLOUD_PID=$!
  for _ in $(seq 600); do
    grep -q '^LOCALCLOUD ready$' "$folder/localcloud.log" && break
    kill -0 "$LOCALCLOUD_PID" 2>/dev/null || { cat "$folder/localcloud.log" >&2; return 1; }
    sleep 0.1
  done
  grep -q '^LOCALCLOUD ready$' "$folder/localcloud.log" || { echo "talvane-localcloud did not start" >&2; return 1; }
  LOCALCLOUD_URL=$(sed -n 's|^LOCALCLOUD control \(http://[^/]*\)/control$|\1|p' "$folder/localcloud.log")
  # The provider credentials a session starts with serve it to its end; the hosted stand-in's
  # own lifetime (15 minutes) would cut longer sessions off mid-way. The longest session is two
  # hours (MAX_SESSION_SECONDS).
  curl -sf -X POST -H 'Content-Type: application/json' -d '{"credential_lifetime": 8100}' \
    "$LOCALCLOUD_URL/control/hosted/options" >/dev/null ||
    { echo "the local cloud refused the credentials' lifetime" >&2; return 1; }
  line=$(grep '^LOCALCLOUD offline user ' "$folder/localcloud.log")
  OFFLINE_EMAIL=$(echo "$line" | awk '{ print $4 }')
  OFFLINE_PASSWORD=$(echo "$line" | awk '{ print $6 }')
}

# export_offline_api_env PORT: exports what points a talvane-api (or the one talvane-ui starts) at
# the running local cloud on 127.0.0.1:PORT; sets API_URL. talvane-ui hands the account service's
# address and public key, the hosted service's and the web site stand-in's to its page.
export_offline_api_env() {
  local options anon_key service_key
  options=$(curl -sf "$LOCALCLOUD_URL/control/accounts/options")
  anon_key=$(echo "$options" | sed -n 's/.*"anon_key": *"\([^"]*\)".*/\1/p')
  service_key=$(echo "$options" | sed -n 's/.*"service_role_key": *"\([^"]*\)".*/\1/p')
  [ -n "$anon_key" ] && [ -n "$service_key" ] ||
    { echo "no account service keys from the local cloud" >&2; return 1; }
  API_URL="http://127.0.0.1:$1"
  export API_HOST=127.0.0.1 API_PORT=$1 \
    HOSTED_API_URL="$LOCALCLOUD_URL/hosted" PUBLIC_APP_URL="$LOCALCLOUD_URL/hosted" \
    SUPABASE_URL="$LOCALCLOUD_URL/supabase" SUPABASE_ANON_KEY="$anon_key" \
    SUPABASE_SERVICE_ROLE_KEY="$service_key" TALVANE_WEB_SITE_URL="$LOCALCLOUD_URL/site" \
    DEEPGRAM_API_URL="ws://${LOCALCLOUD_URL#http://}/deepgram" \
    OPENAI_BASE_URL="$LOCALCLOUD_URL/openai/v1" CARTESIA_API_URL="$LOCALCLOUD_URL/cartesia" \
    ELEVENLABS_API_URL="$LOCALCLOUD_URL/elevenlabs"
}

# stop_offline_services: ends what start_offline_services started and waits for it; fails when
# either did not exit cleanly.
stop_offline_services() {
  local pid status=0
  for pid in ${API_PID:-} ${LOCALCLOUD_PID:-}; do
    if kill -TERM "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || status=1
    fi
  done
  API_PID= LOCALCLOUD_PID=
  return $status
}
