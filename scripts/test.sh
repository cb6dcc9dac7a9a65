#!/usr/bin/env bash
# Installs what Quillary needs, builds it with warnings as errors and runs every test.
# Tests that draw or open windows get a virtual display: one Xvfb server per parallel job, each
# test on one of its own for the time it runs (ctest's resource allocation, scripts/test-display.sh).
# QUILLARY_TEST_JOBS sets the parallel jobs (default: the processor count); extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-layers.sh
scripts/build.sh -DQUILLARY_WERROR=ON

jobs="${QUILLARY_TEST_JOBS:-$(nproc)}"
# The displays' resource file and, for the tests' accessibility bus, a runtime folder of their own
# (the home's cache folder when none is set), so two runs on one machine never remove each
# other's sockets.
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
servers=()
stop_servers() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$XDG_RUNTIME_DIR"
}
trap stop_servers EXIT

# Each server picks a free display number itself and reports it once it takes connections.
for ((i = 0; i < jobs; i++)); do
  mkfifo "$XDG_RUNTIME_DIR/display-$i"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$XDG_RUNTIME_DIR/display-$i" \
    >"$XDG_RUNTIME_DIR/xvfb-$i.log" 2>&1 &
  servers+=("$!")
done
displays=""
for ((i = 0; i < jobs; i++)); do
  number=""
  read -r number <"$XDG_RUNTIME_DIR/display-$i" || true
  if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    echo "Xvfb did not start:" >&2
    cat "$XDG_RUNTIME_DIR/xvfb-$i.log" >&2
    exit 1
  fi
  displays+="${displays:+,}{\"id\": \"x$number\", \"slots\": 1}"
done
resources="$XDG_RUNTIME_DIR/displays.json"
echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"displays\": [$displays]}]}" >"$resources"

# No display of its own: a test without an allotted one must not find any.
unset DISPLAY
dbus-run-session -- ctest --test-dir "${QUILLARY_BUILD_DIR:-build}" --output-on-failure --timeout 900 \
  -j "$jobs" --resource-spec-file "$resources" "$@"
