#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the release build, then the unit
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer (that tree builds only
# them and the test models, not the programs and the tests that run them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TRELVO_JOBS:-$(nproc)}

bash "$here/scripts/build.sh" release
ctest --test-dir "$here/build/release" --output-on-failure -j "$jobs"

bash "$here/scripts/build.sh" sanitize trelvo-unit-tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$here/build/sanitize" --output-on-failure -j "$jobs" -L unit
