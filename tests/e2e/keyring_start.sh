#!/usr/bin/env bash
# The test kit's private keyring (scripts/lib/keyring.sh) comes up when a start is lost: a daemon
# the bus started by itself already holds the keyring's names, or the first daemon exits at once.
# When no try works, the failure says what the daemon printed. A runtime folder too deep for the
# daemon's socket fails before the daemon starts, from the script and from the end-to-end kit.
# Runs on a private session bus.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/keyring.sh"
work=$1
command -v gnome-keyring-daemon >/dev/null || { echo "skip: gnome-keyring-daemon is not installed"; exit 77; }
[[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "skip: no session bus"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Each case's runtime folder (the daemon's socket) is a short one of its own under the system's
# temporary folder, as the kit makes them; the rest of the case stays in the work folder.
runs=()
trap 'rm -rf "${runs[@]}"' EXIT
fresh() {
  rm -rf "$work/$1"
  mkdir -p "$work/$1/bin"
  runs+=("$(mktemp -d "${TMPDIR:-/tmp}/vl-XXXXXX")")
  export XDG_DATA_HOME=$work/$1/data XDG_RUNTIME_DIR=${runs[-1]}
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

# A runtime folder whose socket would not fit a socket address (as one below a deep checkout
# would): the start fails before any daemon runs, naming the socket's path.
fresh deep
deep=$work/deep/$(printf 'a-folder-whose-name-is-long-%.0s' 1 2 3)/run
export XDG_RUNTIME_DIR=$deep
printf '#!/bin/sh\ntouch "%s"\nexec "%s" "$@"\n' "$work/deep/ran" "$real_daemon" >"$work/deep/bin/gnome-keyring-daemon"
chmod +x "$work/deep/bin/gnome-keyring-daemon"
if PATH="$work/deep/bin:$PATH" keyring_start 2>"$work/deep/err"; then
  fail "a keyring started with its socket at ${#deep}+16 bytes"
  keyring_stop
else
  grep -qF "$deep/keyring/control is" "$work/deep/err" && grep -q "more than the 107" "$work/deep/err" ||
    fail "the failure does not name the socket that is too long: $(cat "$work/deep/err")"
  [[ ! -e "$work/deep/ran" && ! -e "$deep" ]] || fail "the daemon was started, or its folder made, for a socket that cannot fit"
fi

# The end-to-end kit's private home: its runtime folder is a short one under the system's
# temporary folder, the owner's alone, where the keyring's socket is, and gone when the driver
# ends; under a temporary folder so deep that the socket cannot fit, the kit says so and starts
# nothing.
kit=$(cd "$(dirname "$0")/../kit" && pwd)/e2e.mjs
if command -v node >/dev/null; then
  fresh kit
  cat >"$work/kit/home.mjs" <<JS
import { statSync } from "node:fs";
import { privateHome } from "$kit";
const { env, endKeyring } = privateHome("$work/kit/work", "home");
const mode = (statSync(env.XDG_RUNTIME_DIR).mode & 0o777).toString(8);
const socket = statSync(env.XDG_RUNTIME_DIR + "/keyring/control").isSocket();
console.log(JSON.stringify({ run: env.XDG_RUNTIME_DIR, mode, socket }));
endKeyring();
JS
  said=$(node "$work/kit/home.mjs" 2>"$work/kit/err")
  run=$(sed -n 's/.*"run":"\([^"]*\)".*/\1/p' <<<"$said")
  [[ "$run" == "${TMPDIR:-/tmp}"/vl-* && "$said" == *'"mode":"700"'* && "$said" == *'"socket":true'* ]] ||
    fail "the kit's runtime folder: $said $(cat "$work/kit/err")"
  [[ -n "$run" && ! -e "$run" ]] || fail "the kit's runtime folder $run outlived its driver"

  mkdir -p "$work/kit/$(printf 'a-temporary-folder-deep-down-%.0s' 1 2 3)"
  deep_tmp=$(echo "$work"/kit/a-temporary-*)
  if TMPDIR=$deep_tmp node "$work/kit/home.mjs" >"$work/kit/deep.out" 2>&1; then
    fail "the kit started a keyring whose socket cannot fit: $(cat "$work/kit/deep.out")"
  else
    grep -qF "$deep_tmp/vl-" "$work/kit/deep.out" && grep -q "more than the 107" "$work/kit/deep.out" ||
      fail "the kit's failure does not name the socket that is too long: $(cat "$work/kit/deep.out")"
    ! grep -q "did not start" "$work/kit/deep.out" || fail "the kit tried the keyring anyway"
    [[ -z "$(ls -A "$deep_tmp")" ]] || fail "the kit left $(ls "$deep_tmp") in the temporary folder"
  fi
fi

if ((failures)); then exit 1; fi
echo "all keyring starts passed"
