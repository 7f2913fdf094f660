# Shared by the entry scripts: run setup when the machine lacks something, and configure and build
# a preset.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

ensure_setup() {
  # Setup is idempotent but asks dpkg about every package; skip it when nothing it reads changed.
  local stamp="$root/build/.setup-stamp"
  local sum
  sum=$(cat "$root"/scripts/packages/*.txt "$root/scripts/setup" \
    $(find "$root" -name package-lock.json -not -path '*/node_modules/*' -not -path '*/build/*' | sort) \
    | sha256sum | cut -d' ' -f1)
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$sum" ]] && command -v cmake >/dev/null && command -v ninja >/dev/null; then
    return 0
  fi
  "$root/scripts/setup"
  mkdir -p "$root/build"
  echo "$sum" >"$stamp"
}

# Presets are looked up in the current folder, so both steps run from the tree's root: a script
# started elsewhere would otherwise build another checkout's presets, or none.
build_preset() {
  local preset=$1
  shift
  (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "$@")
}
