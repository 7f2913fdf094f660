# The trial's set-up, shared by scripts/try and the release check (scripts/lib/release-check): the
# loopback test relay and the fake service answering as the sample service
# (scripts/lib/sample-service.json, with scripts/lib/sample-service.mjs for what it keeps), both
# from the release build. Sourced after common.sh.

# What a trial runs, built in the release preset.
trial_targets=(vellora vellora-fake-service moq-test-relay moq-watch)

# trial_wait NAME FILE PID PORT: waits until FILE has a "listening on" line, or PID ended, or 20 s
# passed, and prints what follows "listening on". When nothing does, it says that NAME did not
# start on PORT, with its output, and fails.
trial_wait() {
  local name=$1 file=$2 pid=$3 port=$4 found
  for _ in $(seq 400); do
    grep -q '^listening on ' "$file" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  found=$(sed -n 's/^listening on //p' "$file" | head -1)
  if [[ -z "$found" ]]; then
    echo "$name did not start on port $port:" >&2
    cat "$file" >&2
    return 1
  fi
  echo "$found"
}

# trial_start WORK SERVICE_PORT RELAY_PORT: starts the relay and the service (port 0: any free
# one), their output in WORK, and once both listen exports VELLORA_API_URL for the program and
# sets trial_relay_url. Fails, with the output of the one that did not start, when either didn't.
trial_start() {
  local work=$1 service_port=$2 relay_port=$3
  local tests="$root/build/release/tests"
  "$tests/relay/moq-test-relay" --port "$relay_port" >"$work/relay.out" 2>&1 &
  trial_relay_pid=$!
  local port
  port=$(trial_wait "the test relay" "$work/relay.out" "$trial_relay_pid" "$relay_port") || return 1
  trial_relay_url="http://127.0.0.1:$port/"
  SAMPLE_RELAY_URL=$trial_relay_url "$tests/fake_service/vellora-fake-service" \
    --port "$service_port" --script "$root/scripts/lib/sample-service.json" \
    --handler "exec node '$root/scripts/lib/sample-service.mjs'" \
    --record "$work/requests.jsonl" >"$work/service.out" 2>&1 &
  trial_service_pid=$!
  local base
  base=$(trial_wait "the sample service" "$work/service.out" "$trial_service_pid" "$service_port") || return 1
  export VELLORA_API_URL=$base
}

# Ends what trial_start started.
trial_stop() {
  local pid
  for pid in ${trial_service_pid:-} ${trial_relay_pid:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  trial_service_pid=
  trial_relay_pid=
}
