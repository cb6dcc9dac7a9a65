#!/usr/bin/env bash
# Builds one fuzz target with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# and lets it search for SECONDS seconds (default 60), starting from its seeds.
#
#   scripts/fuzz.sh NAME [SECONDS] [libFuzzer options...]     e.g. scripts/fuzz.sh slide_xml 600
#
# NAME is a target's name: <module>/fuzz/NAME_fuzz.cpp. The build goes to its own folder
# (QUILLARY_FUZZ_BUILD_DIR, default build-fuzz), QUILLARY_JOBS sets the parallel jobs. New inputs
# that reach new code collect in <build>/fuzz/corpus/NAME; a crash, leak or timeout is written to
# <build>/fuzz/artifacts/NAME/. Mend what it found, then copy the input into the target's seed
# folder so that every normal build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh NAME [SECONDS] [libFuzzer options...]" >&2
  exit 2
fi
name="$1"
seconds="${2:-60}"
shift $(($# >= 2 ? 2 : 1))

scripts/install-deps.sh

build_dir="${QUILLARY_FUZZ_BUILD_DIR:-build-fuzz}"
if [ ! -f "$build_dir/build.ninja" ]; then
  # Only the target and what it links are built, whatever else the configuration holds.
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLARY_FUZZ=ON
fi
cmake --build "$build_dir" --target "fuzz_$name" --parallel "${QUILLARY_JOBS:-$(nproc)}"

seeds="$(cat "$build_dir/fuzz/$name.seeds")"
corpus="$build_dir/fuzz/corpus/$name"
artifacts="$build_dir/fuzz/artifacts/$name"
mkdir -p "$corpus" "$artifacts"
# New inputs go to the first folder; the seeds are only read.
exec "$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" "$seeds"
