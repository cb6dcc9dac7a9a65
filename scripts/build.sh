#!/usr/bin/env bash
# Configures (once) and builds Quillary in build/ with Ninja. Extra arguments go to CMake's configure step.
# QUILLARY_BUILD_DIR picks another build folder, QUILLARY_JOBS the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${QUILLARY_BUILD_DIR:-build}"
if [ ! -f "$build_dir/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
fi
cmake --build "$build_dir" --parallel "${QUILLARY_JOBS:-$(nproc)}"
