#!/usr/bin/env bash
# Installs what Quillary needs, builds it with warnings as errors and runs every test.
# Tests that draw or open windows get a virtual display from Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-layers.sh
scripts/build.sh -DQUILLARY_WERROR=ON
# The tests' accessibility bus keeps its socket in the runtime folder (the home's cache folder when
# none is set); a folder of their own keeps two runs on one machine from removing each other's.
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "${QUILLARY_BUILD_DIR:-build}" --output-on-failure --timeout 900 -j "$(nproc)" "$@"
