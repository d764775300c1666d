#!/usr/bin/env bash
# The secrets check of scripts/test on a tiny fixture: it names the file and line of each kind of
# secret and never prints the secret; lines without one pass, and so does a clean folder.
# Usage: secrets_check_test.sh CHECK_SCRIPT
set -uo pipefail
check=$1
fixture="$(dirname "$0")/leaky.log"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$(python3 "$check" "$fixture")
status=$?
[ "$status" -eq 1 ] || fail "exit status $status on the fixture, expected 1"
# Line of the fixture: what the check calls it.
expected=(
  "2: a JSON Web Token (access token or API key)"
  "3: a refresh token of the local cloud"
  "4: a provider credential issued by the local cloud"
  "5: a password field with a value"
  "6: the tests' provider key"
)
for finding in "${expected[@]}"; do
  grep -qxF "$fixture:$finding" <<<"$out" || fail "not named: $finding"
done
found=$(grep -c "^$fixture:" <<<"$out")
[ "$found" -eq ${#expected[@]} ] || fail "$found findings, expected ${#expected[@]}:"$'\n'"$out"
for secret in eyJhbGciOiJIUzI1NiJ9 lc_rt_AAAA lc_0123456789 hunter22 test-key; do
  if grep -qF "$secret" <<<"$out"; then fail "the output shows a secret ($secret...)"; fi
done

clean=$(mktemp -d)
trap 'rm -rf "$clean"' EXIT
echo "session started on port 4000" >"$clean/clean.log"
python3 "$check" "$clean" "$clean/missing" >/dev/null || fail "a clean folder did not pass"

[ "$failures" -eq 0 ] && echo "secrets check fixture: all findings named, no secret shown"
[ "$failures" -eq 0 ]
