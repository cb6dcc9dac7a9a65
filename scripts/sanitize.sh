#!/usr/bin/env bash
# Builds and runs, with AddressSanitizer and UndefinedBehaviorSanitizer, the code that reads
# outside input: the tests of the modules below and the seed replays of every fuzz target.
# Only those programs are built, in their own folder (QUILLARY_SANITIZE_BUILD_DIR, default
# build-sanitize) with a compiler cache of their own (QUILLARY_SANITIZE_CCACHE_DIR, default
# ~/.cache/ccache-quillary-sanitize), so sanitizer objects never push the normal build's out.
# QUILLARY_JOBS sets the parallel jobs; extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

modules=(base core/formats core/sync_state core/catalog core/catalog_db presentation/slide_core platform/zip)

build_dir="${QUILLARY_SANITIZE_BUILD_DIR:-build-sanitize}"
jobs="${QUILLARY_JOBS:-$(nproc)}"
export CCACHE_DIR="${QUILLARY_SANITIZE_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache-quillary-sanitize}"

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLARY_SANITIZE=ON -DQUILLARY_BUILD_BENCHMARKS=OFF
fi

# The build files brought up to date first, so that the list below sees every fuzz target.
ninja -C "$build_dir" build.ninja >/dev/null
# The modules' test programs (those that exist in this tree) and every fuzz target.
targets=()
labels=()
for module in "${modules[@]}"; do
  [ -f "$module/CMakeLists.txt" ] || continue
  while IFS= read -r library; do
    targets+=("test_$library")
  done < <(sed -n 's/^quillary_tests(\([A-Za-z0-9_]*\).*/\1/p' "$module/CMakeLists.txt")
  labels+=("$module")
done
while IFS= read -r target; do
  targets+=("$target")
done < <(ninja -C "$build_dir" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
cmake --build "$build_dir" --parallel "$jobs" --target "${targets[@]}"

# Any report ends the program with an error; leaks count.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
label_pattern="^($(IFS='|'; echo "${labels[*]}"))\$"
status=0
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$jobs" -L "$label_pattern" -E '^fuzz_' "$@" || status=1
# The seed replays draw text through cairo and fontconfig, whose own leaks the suppressions name by
# the library call that made them: that needs whole allocation stacks, the slow unwinder's (the
# replays are short).
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
  ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j "$jobs" -R '^fuzz_' "$@" || status=1
exit "$status"
