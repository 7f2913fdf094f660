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
