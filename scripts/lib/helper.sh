# Starting the processes a trial or a test runs beside the program (the relay, the fake service):
# sourced. A busy machine sometimes loses a start, so one that exits or says nothing in 20 s is
# tried once more; the second failure says what it printed both times.

# helper_wait NAME FILE PID: waits until FILE has a "listening on" line, or PID ended, or 20 s
# passed, and prints what follows "listening on"; fails when nothing does.
helper_wait() {
  local name=$1 file=$2 pid=$3 found
  for _ in $(seq 400); do
    grep -q '^listening on ' "$file" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  found=$(sed -n 's/^listening on //p' "$file" | head -1)
  [[ -n "$found" ]] || return 1
  echo "$found"
}

# helper_start NAME LOG COMMAND...: starts COMMAND in the background, its output in LOG, and once
# it listens sets helper_address to the address it named and helper_pid. Fails, with its output
# on stderr, when neither of two starts listened.
helper_start() {
  local name=$1 log=$2 attempt
  shift 2
  helper_address=
  for attempt in 1 2; do
    "$@" >"$log" 2>&1 &
    helper_pid=$!
    if helper_address=$(helper_wait "$name" "$log" "$helper_pid"); then
      return 0
    fi
    kill "$helper_pid" 2>/dev/null || true
    wait "$helper_pid" 2>/dev/null || true
    echo "$name did not start (try $attempt); it printed:" >&2
    tail -n 30 "$log" >&2
  done
  helper_pid=
  return 1
}
