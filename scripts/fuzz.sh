#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for SECONDS, starting from its seed corpus.
# New inputs go to build/fuzz/corpus/TARGET (the seed corpus is only read); a crash is
# written to build/fuzz/findings/TARGET and ends the run with a non-zero status. The
# target's own output is closed (its log lines would fill the disk); libFuzzer's and the
# sanitizers' reports still reach standard error.
# Usage: scripts/fuzz.sh TARGET SECONDS   (TARGET: a folder name under fuzz/corpus)
# TRELVO_JOBS sets the number of parallel compile jobs (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ] || [ ! -d "$here/fuzz/corpus/$1" ]; then
  echo "usage: $0 TARGET SECONDS; targets: $(ls "$here/fuzz/corpus" | tr '\n' ' ')" >&2
  exit 2
fi
target=$1
seconds=$2
ort_dir=$(bash "$here/scripts/setup.sh" fuzz | tail -n 1)

build="$here/build/fuzz"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/trelvo/ccache}"
export CCACHE_BASEDIR="$here"
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DONNXRUNTIME_ROOT="$ort_dir" -DTRELVO_FUZZ=ON -DTRELVO_BUILD_TESTS=OFF \
  -DTRELVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${TRELVO_JOBS:-$(nproc)}" --target "$target-fuzzer"

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
export ORT_DISABLE_TELEMETRY=1
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/fuzz/$target-fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 \
  -max_len=65536 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
  "$corpus" "$here/fuzz/corpus/$target"
