# The trial's set-up, shared by scripts/try and the release check (scripts/lib/release-check): the
# loopback test relay and the fake service answering as the sample service
# (scripts/lib/sample-service.json, with scripts/lib/sample-service.mjs for what it keeps), both
# from the release build. Sourced after common.sh.
source "$root/scripts/lib/helper.sh"

# What a trial runs, built in the release preset.
trial_targets=(vellora vellora-fake-service moq-test-relay moq-watch)

# trial_start WORK SERVICE_PORT RELAY_PORT: starts the relay and the service (port 0: any free
# one), their output in WORK, and once both listen exports VELLORA_API_URL for the program and
# sets trial_relay_url. Fails, with the output of the one that did not start, when either didn't.
trial_start() {
  local work=$1 service_port=$2 relay_port=$3
  local tests="$root/build/release/tests"
  helper_start "the test relay on port $relay_port" "$work/relay.out" \
    "$tests/relay/moq-test-relay" --port "$relay_port" || return 1
  trial_relay_pid=$helper_pid
  trial_relay_url="http://127.0.0.1:$helper_address/"
  SAMPLE_RELAY_URL=$trial_relay_url helper_start "the sample service on port $service_port" \
    "$work/service.out" "$tests/fake_service/vellora-fake-service" \
    --port "$service_port" --script "$root/scripts/lib/sample-service.json" \
    --handler "exec node '$root/scripts/lib/sample-service.mjs'" \
    --record "$work/requests.jsonl" || return 1
  trial_service_pid=$helper_pid
  export VELLORA_API_URL=$helper_address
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
