#!/usr/bin/env bash
# The account commands end to end: the headless back end (the harness) against the fake service,
# with the saved sign-in in a private configuration folder and its key in a private keyring.
# Each run of the harness is a new process, so a sign-in that survives is one read back from disk.
#
#   auth_flow.sh HARNESS FAKE_SERVICE WORK_DIR
#
# Exits 77 (skipped) only when the keyring daemon is not installed.
set -uo pipefail
harness=$1 fake=$2 work=$3
source "$(dirname "$0")/../../scripts/lib/keyring.sh"
source "$(dirname "$0")/../../scripts/lib/helper.sh"

# A private session bus, so the keyring started here meets no other test's.
if [[ -z "${AUTH_FLOW_PRIVATE_BUS:-}" ]]; then
  command -v dbus-run-session >/dev/null || { echo "skip: dbus-run-session is not installed"; exit 77; }
  AUTH_FLOW_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'fd limit' >&2)
fi
command -v gnome-keyring-daemon >/dev/null ||
  { echo "skip: gnome-keyring-daemon is not installed"; exit 77; }

rm -rf "$work"
mkdir -p "$work/config"
# The keyring's socket goes in a short runtime folder of the run's own, never in the build tree,
# whose depth is the checkout's.
run_dir=$(mktemp -d "${TMPDIR:-/tmp}/vl-XXXXXX")
trap 'kill "${helper_pid:-}" 2>/dev/null; wait "${helper_pid:-}" 2>/dev/null; keyring_stop; rm -rf "$run_dir"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$run_dir
export SPDLOG_LEVEL=off
keyring_start || { echo "FAIL: the keyring daemon did not come up"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > "$work/service.json" <<'JSON'
[
  {"method": "POST", "path": "/api/auth/email-otp/send-verification-otp", "once": true,
   "body": {"dev_code": "246810"}},
  {"method": "POST", "path": "/api/auth/sign-in/email-otp", "once": true, "status": 400,
   "body": {"code": "INVALID_OTP", "message": "invalid otp"}},
  {"method": "POST", "path": "/api/auth/sign-in/email-otp", "once": true, "status": 429,
   "text": "<html>slow down</html>"},
  {"method": "POST", "path": "/api/auth/sign-in/email-otp",
   "headers": {"set-auth-token": "e2e-session-token-1"},
   "body": {"token": "e2e-body-token", "user": {"id": "u1", "email": "ada@example.com", "name": "Ada"}}},
  {"method": "GET", "path": "/api/auth/get-session", "once": true,
   "body": {"session": {"id": "s"}, "user": {"id": "u1", "email": "ada@example.com", "name": "Ada"}}},
  {"method": "GET", "path": "/api/account/profile",
   "body": {"name": "Ada", "headline": null, "photo": null}},
  {"method": "PUT", "path": "/api/account/profile",
   "body": {"name": "Ada Lovelace", "headline": "Counts things", "photo": null}},
  {"method": "PUT", "path": "/api/account/profile/photo",
   "body": {"name": "Ada Lovelace", "headline": "Counts things", "photo": "https://cdn.example/p.png"}},
  {"method": "DELETE", "path": "/api/account/profile/photo", "status": 404,
   "body": {"error": "no photo to remove"}},
  {"method": "POST", "path": "/api/auth/email-otp/send-verification-otp",
   "body": {"dev_code": "111111"}},
  {"method": "POST", "path": "/api/auth/email-otp/request-email-change",
   "body": {"dev_code": "222222"}},
  {"method": "POST", "path": "/api/auth/email-otp/change-email", "body": {"status": true}},
  {"method": "GET", "path": "/api/auth/get-session", "status": 401, "text": "gone"},
  {"method": "POST", "path": "/api/auth/sign-out", "body": {"success": true}}
]
JSON

helper_start "the fake service" "$work/fake.out" \
  "$fake" --port 0 --script "$work/service.json" --record "$work/requests.jsonl" ||
  { echo "FAIL: the fake service did not start"; exit 1; }
export VELLORA_API_URL=$helper_address

# run NAME: feeds $work/NAME.in to a new harness process and compares with $work/NAME.want.
run() {
  "$harness" < "$work/$1.in" > "$work/$1.out" 2> "$work/$1.err"
  local rc=$?
  [[ $rc -eq 0 ]] || fail "$1: the harness ended with $rc"
  if ! diff -u "$work/$1.want" "$work/$1.out"; then fail "$1: answers differ"; fi
}

account_file=$XDG_CONFIG_HOME/app.vellora.sharer/account.json

# --- First run: sign in. ---------------------------------------------------------------------
cat > "$work/first.in" <<'IN'
account
send_code {"email": " ada@example.com\n"}
sign_in {"email": "ada@example.com", "code": "000000", "name": "Ada"}
sign_in {"email": "ada@example.com", "code": "000000", "name": "Ada"}
sign_in {"email": "ada@example.com", "code": " 246810 ", "name": " Ada "}
IN
cat > "$work/first.want" <<'OUT'
ok account null
ok send_code "246810"
error sign_in "That code isn't right. Check it and try again."
error sign_in "Too many attempts just now. Wait a minute and try again."
ok sign_in {"id":"u1","email":"ada@example.com","name":"Ada"}
OUT
run first

[[ -f $account_file ]] || fail "no sign-in file after signing in"
if grep -qF -e e2e-session-token-1 -e e2e-body-token "$account_file"; then
  fail "the token is readable in account.json"
fi
[[ $(stat -c %a "$account_file") == 600 ]] || fail "account.json is not 0600"
[[ $(stat -c %a "$(dirname "$account_file")") == 700 ]] || fail "the folder is not 0700"

# --- Second run: still signed in; profile, photo and e-mail change. ---------------------------
printf '\x89PNG\r\n\x1a\n\x00\xff' > "$work/photo.bin"
cat > "$work/second.in" <<IN
account
profile
save_profile {"name": " \u3000 ", "headline": ""}
save_profile {"name": "$(printf 'é%.0s' {1..41})", "headline": ""}
save_profile {"name": "Ada Lovelace", "headline": " Counts \t  things "}
set_photo {"photo": [1, 2]}
set_photo @$work/photo.bin
remove_photo
confirm_current_email
request_email_change {"newEmail": " ADA@Example.com ", "code": "111111"}
request_email_change {"newEmail": "Ada.L@Example.com", "code": "111111"}
change_email {"newEmail": " Ada.L@Example.com", "code": "222222"}
IN
cat > "$work/second.want" <<'OUT'
ok account {"id":"u1","email":"ada@example.com","name":"Ada"}
ok profile {"name":"Ada","headline":null,"photo":null}
error save_profile "Type the name you'd like people to see."
error save_profile "That name is longer than 40 characters."
ok save_profile {"name":"Ada Lovelace","headline":"Counts things","photo":null}
error set_photo "That photo didn't arrive. Try choosing it again."
ok set_photo {"name":"Ada Lovelace","headline":"Counts things","photo":"https://cdn.example/p.png"}
error remove_photo "No photo to remove."
ok confirm_current_email "111111"
error request_email_change "That's the address you already have."
ok request_email_change "222222"
ok change_email {"id":"u1","email":"ada.l@example.com","name":"Ada Lovelace"}
OUT
run second

# The restored token went out as the bearer, and the bodies were built as the service expects.
requests=$work/requests.jsonl
grep -F '"target":"/api/auth/get-session"' "$requests" | head -1 |
  grep -qF '"authorization":"Bearer e2e-session-token-1"' ||
  fail "the sign-in check did not carry the restored token"
grep -qF '"body":"{\"headline\":\"Counts things\",\"name\":\"Ada Lovelace\"}"' "$requests" ||
  fail "save_profile's body"
grep -qF '"body":"{\"newEmail\":\"ada.l@example.com\",\"otp\":\"222222\"}"' "$requests" ||
  fail "change_email's body"
grep -qF '"body":"{\"email\":\"ada@example.com\",\"type\":\"email-verification\"}"' "$requests" ||
  fail "confirm_current_email's body"
if grep -qF -e e2e-session-token-1 -e e2e-body-token "$account_file"; then
  fail "the token is readable in account.json after write-backs"
fi

# --- Third run: the service no longer knows the sign-in. --------------------------------------
cat > "$work/third.in" <<'IN'
account
account
save_profile {"name": "Ada", "headline": ""}
IN
cat > "$work/third.want" <<'OUT'
ok account null
ok account null
error save_profile "You're signed out."
OUT
before=$(grep -c 'get-session' "$requests")
run third
[[ $(grep -c 'get-session' "$requests") -eq $((before + 1)) ]] ||
  fail "a signed-out check asked the service again"
[[ ! -e $account_file ]] || fail "account.json survived the local sign-out"

# --- Fourth run: sign in again and sign out; the fifth starts signed out. ---------------------
cat > "$work/fourth.in" <<'IN'
sign_in {"email": "ada@example.com", "code": "246810", "name": ""}
sign_out
sign_out
IN
cat > "$work/fourth.want" <<'OUT'
ok sign_in {"id":"u1","email":"ada@example.com","name":"Ada"}
ok sign_out null
ok sign_out null
OUT
run fourth
[[ $(grep -c '"target":"/api/auth/sign-out"' "$requests") -eq 1 ]] ||
  fail "sign-out reached the service other than once"
[[ ! -e $account_file ]] || fail "account.json survived signing out"

cat > "$work/fifth.in" <<'IN'
account
IN
cat > "$work/fifth.want" <<'OUT'
ok account null
OUT
run fifth

# --- A saved token that no longer opens: signed out at start, and the file is kept. ------------
cat > "$work/sixth.in" <<'IN'
sign_in {"email": "ada@example.com", "code": "246810", "name": ""}
IN
cat > "$work/sixth.want" <<'OUT'
ok sign_in {"id":"u1","email":"ada@example.com","name":"Ada"}
OUT
run sixth
sealed=$(sed -n 's/^  "token": "vellora-sealed-v2:\(.*\)"$/\1/p' "$account_file")
[[ -n "$sealed" ]] || fail "no sealed token in account.json"
swap=A
[[ ${sealed:0:1} == A ]] && swap=B
sed -i "s|vellora-sealed-v2:${sealed:0:1}|vellora-sealed-v2:$swap|" "$account_file"
cp "$account_file" "$work/tampered.json"
before=$(grep -c 'get-session' "$requests")
cat > "$work/seventh.in" <<'IN'
account
IN
cat > "$work/seventh.want" <<'OUT'
ok account null
OUT
run seventh
cmp -s "$account_file" "$work/tampered.json" || fail "the file that didn't open was not kept"
[[ $(grep -c 'get-session' "$requests") -eq $before ]] || fail "a sign-in that didn't open was checked"

# No token in anything the program printed.
if grep -qF -e e2e-session-token-1 -e e2e-body-token "$work"/*.out "$work"/*.err; then
  fail "a token reached the program's output"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all account flows answered as expected"
