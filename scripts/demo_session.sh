# The headless demo, sourced by scripts/run and its test: a Listen session through talvane-api
# over HTTP, as the interface drives it, on the offline services and the demo's audio devices.
# Needs scripts/offline_services.sh and scripts/demo_audio.sh sourced first, and curl and jq.

# What the demo microphone says (TALVANE_DEMO_TEXT to say something else).
DEMO_TEXT=${TALVANE_DEMO_TEXT:-"Good morning. The weather is very nice today."}

# demo_api METHOD PATH [BODY]: a request to talvane-api as the signed-in user; prints the answer,
# or its error on standard error.
demo_api() {
  local method=$1 path=$2 body=${3:-} answer
  if ! answer=$(curl -sS --fail-with-body -X "$method" -H "Authorization: Bearer $DEMO_TOKEN" \
    -H 'Content-Type: application/json' -d "${body:-{\}}" "$API_URL$path"); then
    echo "$method $path: $answer" >&2
    return 1
  fi
  echo "$answer"
}

# demo_sign_in: signs the offline user in at the local cloud's account service, as the product's
# sign-in does (password grant with the public key); sets DEMO_TOKEN.
demo_sign_in() {
  local anon_key
  anon_key=$(curl -sf "$LOCALCLOUD_URL/control/accounts/options" | jq -r .anon_key) || return 1
  DEMO_TOKEN=$(jq -n --arg e "$OFFLINE_EMAIL" --arg p "$OFFLINE_PASSWORD" \
    '{email: $e, password: $p}' |
    curl -sf -H "apikey: $anon_key" -H 'Content-Type: application/json' --data-binary @- \
      "$LOCALCLOUD_URL/supabase/auth/v1/token?grant_type=password" | jq -r '.access_token // empty')
  [ -n "$DEMO_TOKEN" ] || { echo "the offline user could not sign in" >&2; return 1; }
}

# demo_print_new_entries: prints the translation log's entries past the first DEMO_SEEN and
# moves DEMO_SEEN on.
demo_print_new_entries() {
  local log
  log=$(demo_api GET /api/session/translation-log) || return 1
  echo "$log" | jq -r --argjson seen "$DEMO_SEEN" '.translationLog[$seen:][] |
    "[\(.timestamp)] \(if .type == "spoken" then "English" else "Spanish" end): \(.text)"'
  DEMO_SEEN=$(echo "$log" | jq '.translationLog | length')
}

# demo_speech_done TRACE TRANSLATIONS: whether every translation has been spoken to its end.
demo_speech_done() {
  local spoken
  spoken=$(grep -c 'PERF streaming.tts_stream_done' "$1" 2>/dev/null)
  [ "${spoken:-0}" -ge "$2" ]
}

# run_headless_demo FOLDER WAV: the whole demo on services already started with the demo's devices
# (AUDIO_INPUT_DEVICE, AUDIO_OUTPUT_DEVICE, TALVANE_PERF_LOG=FOLDER/trace.log). Prints the log as
# it grows, stops the session and writes what was played to WAV.
run_headless_demo() {
  local folder=$1 wav=$2 seconds started deadline quiet_after translations
  demo_sign_in || return 1
  demo_api PATCH /api/settings '{"fromLanguage": "English", "toLanguage": "Spanish"}' >/dev/null ||
    { echo "could not set English to Spanish" >&2; return 1; }
  seconds=$(demo_utterance_seconds "$folder/audio")
  echo "Listening: the demo microphone says \"$DEMO_TEXT\" (${seconds} s with its lead-in)"
  demo_api POST /api/session/test/start >/dev/null || { echo "the session did not start" >&2; return 1; }
  DEMO_SESSION_RUNNING=1
  DEMO_SEEN=0
  # The utterance, its last words' recognition and their speech; then a bound.
  started=$(date +%s%N)
  deadline=$((started + (${seconds%.*} + ${DEMO_WAIT_SECONDS:-40}) * 1000000000))
  # Done once the microphone has said it all, a moment has passed for its last words to be
  # recognised, and every translation has been spoken; or at the bound.
  quiet_after=$((started + (${seconds%.*} + 3) * 1000000000))
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    sleep 0.25
    demo_print_new_entries || { echo "the translation log did not answer" >&2; return 1; }
    translations=$((DEMO_SEEN / 2))
    if [ "$translations" -gt 0 ] && [ "$(date +%s%N)" -gt "$quiet_after" ] &&
      demo_speech_done "$folder/trace.log" "$translations"; then
      sleep 0.5
      demo_print_new_entries
      demo_speech_done "$folder/trace.log" $((DEMO_SEEN / 2)) && break
    fi
  done
  demo_api POST /api/session/stop >/dev/null || { echo "the session did not stop" >&2; return 1; }
  DEMO_SESSION_RUNNING=
  [ "$DEMO_SEEN" -gt 0 ] || { echo "nothing was recognised" >&2; return 1; }
  played_to_wav "$folder/audio" "$wav" || { echo "nothing was played" >&2; return 1; }
  # Named from the project folder (where scripts/run works) when it lies inside it.
  echo "The Spanish audio it played: ${wav#"$PWD"/} ($(soxi -D "$wav" | awk '{ printf "%.1f", $1 }') s)"
}
