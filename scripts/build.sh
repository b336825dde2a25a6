#!/usr/bin/env bash
# Configures and builds one build tree: `release` (default) or `sanitize`
# (AddressSanitizer and UndefinedBehaviorSanitizer, no benchmarks).
# Usage: scripts/build.sh [release|sanitize] [target ...]   (no target: everything)
# TRELVO_JOBS sets the number of parallel compile jobs (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-release}
shift || true
ort_dir=$(bash "$here/scripts/setup.sh" | tail -n 1)

case "$mode" in
  release) extra=(-DTRELVO_SANITIZE=OFF -DTRELVO_BUILD_BENCH=ON) ;;
  sanitize) extra=(-DTRELVO_SANITIZE=ON -DTRELVO_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|sanitize] [target ...]" >&2; exit 2 ;;
esac

build="$here/build/$mode"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/trelvo/ccache}"
export CCACHE_BASEDIR="$here"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# On a miss, take the included files from the compiler's own dependency output instead of
# running the preprocessor a second time.
export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DONNXRUNTIME_ROOT="$ort_dir" "${extra[@]}" >/dev/null
cmake --build "$build" -j "${TRELVO_JOBS:-$(nproc)}" ${@:+--target "$@"}
