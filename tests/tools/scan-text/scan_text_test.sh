#!/usr/bin/env bash
# The scan-text tool masks secrets and leaves every other character and space of its input.
set -euo pipefail
tool=$1
bullets=$(printf '\u2022%.0s' 1 2 3 4 5 6 7 8)
input=$(printf '%s\n' \
  "  keep   these  words" \
  "db password:  hunter22 # note" \
  "  Authorization: Bearer abcdefgh" \
  "broken $(printf '\xff') byte password=hunter22")
expected=$(printf '%s\n' \
  "  keep   these  words" \
  "db password:  $bullets # note" \
  "  Authorization: Bearer $bullets" \
  "broken $(printf '\ufffd') byte password=$bullets")
actual=$(printf '%s\n' "$input" | "$tool")
if [[ "$actual" != "$expected" ]]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
[[ -z "$(printf '' | "$tool")" ]]
"$tool" --help | grep -q 'usage: scan-text'

# Credentials that are not `key = value`, key text without its armour, and misread tokens: each
# masked, the words around them kept.
key_a=MIIEowIBAAKCAQEAq7BFUYNwN2s3GFb+uF1vqQx9mZ0Lr3KpYwTnH5vJ8aXcE4dR
key_b=t7K2pLm9Qw4zXc8VbN1sH6jF3gR5yT0uI2oP7aS9dE4fG6hJ8kL1zX3cV5bN7mQ2
input=$(printf '%s\n' \
  "machine api.example.com login oliver password hx3kqwzplm" \
  "\$ pass show email/work" \
  "Hx7pQ2vLm9Kd" \
  "\$ mysql -u app -pwinterlantern billing" \
  "db.internal:5432:app:app:copperlantern81" \
  "  - name: DB_PASSWORD" \
  "    value: \"harborviolet84\"" \
  "variable \"db_password\" {" \
  "  default = \"Cu6mHg4eRdNzzn\"" \
  "}" \
  "psk=meadowlark7" \
  "requirepass otterquartz42" \
  "redis://default:Autumn~Velvet98@10.0.3.17:6379" \
  "    $key_a" \
  "    $key_b" \
  "amqps://app:Wp@32KnInUqz@mq.example.com:5671" \
  "token 2KQN^I26!^aG@7&1K#Uw#D" \
  "master password 24@!!DZnBX7 %&Y7qac" \
  "npm install react@18.3.1" \
  "DB_PASSWORD=\"\"" \
  "api_key: xxxxxxxxxxxxxxxx")
expected=$(printf '%s\n' \
  "machine api.example.com login oliver password $bullets" \
  "\$ pass show email/work" \
  "$bullets" \
  "\$ mysql -u app -p$bullets billing" \
  "db.internal:5432:app:app:$bullets" \
  "  - name: DB_PASSWORD" \
  "    value: $bullets" \
  "variable \"db_password\" {" \
  "  default = $bullets" \
  "}" \
  "psk=$bullets" \
  "requirepass $bullets" \
  "redis://default:$bullets@10.0.3.17:6379" \
  "    $bullets" \
  "    $bullets" \
  "amqps://app:$bullets@mq.example.com:5671" \
  "token $bullets" \
  "master password $bullets $bullets" \
  "npm install react@18.3.1" \
  "DB_PASSWORD=\"\"" \
  "api_key: xxxxxxxxxxxxxxxx")
actual=$(printf '%s\n' "$input" | "$tool")
if [[ "$actual" != "$expected" ]]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
