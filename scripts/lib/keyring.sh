#!/usr/bin/env bash
# A private Secret Service for a test run: gnome-keyring-daemon on the session bus the caller runs
# under (a private one: dbus-run-session), its keyrings in $XDG_DATA_HOME and its socket in
# $XDG_RUNTIME_DIR, both made here (the caller picks a short runtime folder: a socket's path must
# fit 107 bytes, which is checked before the daemon starts). It starts in the foreground, so that it is ended by its own
# id, and reads an empty line as its password: it makes an unlocked default keyring, so that
# storing a key never waits for a prompt nobody answers.
#
# Sourced, `keyring_start` starts it and sets keyring_pid once it answers (returns 1, with the
# reason and what the daemon printed on stderr, when it does not), and `keyring_stop` ends it.
# Run as a program, it starts it, prints its pid once it answers and leaves it running: for test
# drivers that are not shell scripts (tests/kit/e2e.mjs).

# The daemon owns its bus name and its "default" alias names a collection. Calling the name
# before it is owned would have the bus start a second daemon, so ownership is asked of the bus
# first.
keyring_ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true' &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q 'collection/'
}

# The process that owns bus name $1, if any.
keyring_name_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null |
    awk '/uint32/ { print $2 }'
}

# A daemon that finds the keyring's names taken on its bus does not serve them: it hands over to
# the holder and exits, or stays without answering. The bus starts such a holder by itself when
# anything calls a keyring name before a daemon owns it, and that one has no unlocked default
# keyring. So on a private bus (its daemon started by dbus-run-session) whoever holds a keyring
# name before a start is ended first; on anyone's own desktop bus nothing is touched.
keyring_clear_bus() {
  local bus name pid
  bus=$(keyring_name_owner org.freedesktop.DBus)
  [[ -n "$bus" && "$(ps -o comm= -p "$(ps -o ppid= -p "$bus" | tr -d ' ')")" == dbus-run-sessio* ]] ||
    return 0
  for name in org.freedesktop.secrets org.gnome.keyring; do
    pid=$(keyring_name_owner "$name")
    if [[ -n "$pid" ]]; then
      echo "(ended pid $pid, which held $name before the start)" >>"$1"
      kill "$pid" 2>/dev/null
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
  done
  return 0
}

# One start: waits up to 20 s for the daemon to answer (a busy two-core machine is slow to start
# one), and answers 1 as soon as it exited.
keyring_try_start() {
  local log=$1 _
  : >"$log"
  keyring_clear_bus "$log"
  gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf '\n') >>"$log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 400); do
    keyring_ready && return 0
    kill -0 "$keyring_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$keyring_pid" 2>/dev/null; then
    echo "(still running, not answering)" >>"$log"
  else
    wait "$keyring_pid"
    echo "(exited with status $?)" >>"$log"
  fi
  keyring_stop
  return 1
}

keyring_start() {
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    echo "no session bus for the keyring (run under dbus-run-session)" >&2
    return 1
  fi
  if [[ -z "${XDG_DATA_HOME:-}" || -z "${XDG_RUNTIME_DIR:-}" ]]; then
    echo "the keyring needs XDG_DATA_HOME and XDG_RUNTIME_DIR of the run's own" >&2
    return 1
  fi
  # The daemon's control socket goes in the runtime folder. A Unix socket address holds 107 bytes
  # of path; the daemon fails to bind a longer one and says only "Address already in use".
  local control="$XDG_RUNTIME_DIR/keyring/control" bytes
  bytes=$(LC_ALL=C; echo "${#control}")
  if ((bytes > 107)); then
    echo "the keyring's socket $control is $bytes bytes long, more than the 107 a Unix socket" \
      "address holds: give the run a shorter XDG_RUNTIME_DIR (one of its own under ${TMPDIR:-/tmp})" >&2
    return 1
  fi
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  local attempt log said=""
  for attempt in 1 2 3; do
    log="$XDG_RUNTIME_DIR/keyring-daemon.$attempt.log"
    keyring_try_start "$log" && return 0
    said+=$'\n'"  try $attempt: $(tail -n 20 "$log" | tr '\n' ' ')"
  done
  echo "the keyring daemon did not come up on the session bus in 3 tries; it said:$said" >&2
  return 1
}

keyring_stop() {
  if [[ -n "${keyring_pid:-}" ]]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  keyring_pid=
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -uo pipefail
  keyring_start || exit 1
  echo "$keyring_pid"
fi
