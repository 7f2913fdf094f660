# Sourced by the memory scripts after common.sh: sets `build` to the build they measure and drops
# its option from the arguments. "--build DIR" first names an existing build, measured as it is
# (it must hold the program, the fake service and the test relay); else the release build of this
# tree is brought up to date first.
targets=(vellora vellora-fake-service moq-test-relay)
if [[ ${1:-} == --build ]]; then
  if [[ $# -lt 2 ]]; then
    echo "--build needs a build folder" >&2
    exit 2
  fi
  build=$(cd "$2" && pwd)
  shift 2
  for file in src/main/vellora tests/fake_service/vellora-fake-service tests/relay/moq-test-relay; do
    if [[ ! -x "$build/$file" ]]; then
      echo "$build has no $file: build ${targets[*]} there first" >&2
      exit 2
    fi
  done
else
  build_preset release -j2 --target "${targets[@]}" >/dev/null
  build=$root/build/release
fi
