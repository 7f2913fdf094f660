#!/usr/bin/env bash
# A private Secret Service for a test run: gnome-keyring-daemon on the session bus the caller runs
# under (a private one: dbus-run-session), its keyrings in $XDG_DATA_HOME and its socket in
# $XDG_RUNTIME_DIR, both made here. It starts in the foreground, so that it is ended by its own
# id, and reads an empty line as its password: it makes an unlocked default keyring, so that
# storing a key never waits for a prompt nobody answers.
#
# Sourced, `keyring_start` starts it and sets keyring_pid once it answers (returns 1, with the
# reason on stderr, when it does not), and `keyring_stop` ends it. Run as a program, it starts it,
# prints its pid once it answers and leaves it running: for test drivers that are not shell
# scripts (tests/kit/e2e.mjs).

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

keyring_start() {
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    echo "no session bus for the keyring (run under dbus-run-session)" >&2
    return 1
  fi
  if [[ -z "${XDG_DATA_HOME:-}" || -z "${XDG_RUNTIME_DIR:-}" ]]; then
    echo "the keyring needs XDG_DATA_HOME and XDG_RUNTIME_DIR of the run's own" >&2
    return 1
  fi
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf '\n') >/dev/null 2>&1 &
  keyring_pid=$!
  local _
  for _ in $(seq 200); do
    keyring_ready && return 0
    kill -0 "$keyring_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the keyring daemon did not come up on the session bus" >&2
  keyring_stop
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
