#!/usr/bin/env bash
# The test kit's private keyring (scripts/lib/keyring.sh) comes up when a start is lost: a daemon
# the bus started by itself already holds the keyring's names, or the first daemon exits at once.
# When no try works, the failure says what the daemon printed. Runs on a private session bus.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/keyring.sh"
work=$1
command -v gnome-keyring-daemon >/dev/null || { echo "skip: gnome-keyring-daemon is not installed"; exit 77; }
[[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "skip: no session bus"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
fresh() {
  rm -rf "$work/$1"
  mkdir -p "$work/$1/bin"
  export XDG_DATA_HOME=$work/$1/data XDG_RUNTIME_DIR=$work/$1/run
}
real_daemon=$(command -v gnome-keyring-daemon)

# A daemon the bus started (a call to the name before any daemon owned it) holds the names, with
# no unlocked default keyring.
fresh activated
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.ReadAlias string:default >/dev/null 2>&1
if keyring_start 2>"$work/activated/err"; then
  keyring_ready || fail "started beside a daemon the bus started, but no default keyring answers"
  keyring_stop
else
  fail "no keyring beside a daemon the bus started: $(cat "$work/activated/err")"
fi

# The first daemon exits at once (as one that lost a race does); the second try serves.
fresh lost
cat >"$work/lost/bin/gnome-keyring-daemon" <<SH
#!/bin/sh
if [ ! -e "$work/lost/tried" ]; then
  touch "$work/lost/tried"
  echo "lost the race on purpose" >&2
  exit 0
fi
exec "$real_daemon" "\$@"
SH
chmod +x "$work/lost/bin/gnome-keyring-daemon"
if PATH="$work/lost/bin:$PATH" keyring_start 2>"$work/lost/err"; then
  keyring_ready || fail "the second try did not answer"
  keyring_stop
else
  fail "a lost first start was not tried again: $(cat "$work/lost/err")"
fi

# No try works: the failure names the daemon and what it printed.
fresh broken
printf '#!/bin/sh\necho "cannot run here" >&2\nexit 3\n' >"$work/broken/bin/gnome-keyring-daemon"
chmod +x "$work/broken/bin/gnome-keyring-daemon"
if PATH="$work/broken/bin:$PATH" keyring_start 2>"$work/broken/err"; then
  fail "a daemon that never runs was reported as started"
  keyring_stop
else
  grep -q "did not come up" "$work/broken/err" && grep -q "cannot run here" "$work/broken/err" &&
    grep -q "exited with status 3" "$work/broken/err" ||
    fail "the failure does not say what the daemon printed: $(cat "$work/broken/err")"
fi

if ((failures)); then exit 1; fi
echo "all keyring starts passed"
