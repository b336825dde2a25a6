#!/usr/bin/env bash
# Sets up the machine, builds, and runs trelvo-offline on the bundled example.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" release >&2
"$here/build/release/bin/trelvo-offline" --help
