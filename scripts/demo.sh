#!/usr/bin/env bash
# Sets up the machine, builds trelvo-offline and transcribes the six bundled example
# waves with the bundled demo model (examples/demo-en-ctc: a small English CTC model
# trained on synthetic espeak-ng speech, not for real-world speech). Prints one JSON line
# per wave on standard output, in the order ex1 ... ex6; the program's log goes to
# build/release/demo.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
model="$here/examples/demo-en-ctc"

bash "$here/scripts/build.sh" release trelvo-offline >&2

log="$here/build/release/demo.log"
if ! "$here/build/release/bin/trelvo-offline" \
    --tokens="$model/tokens.txt" \
    --nemo-ctc-model="$model/model.onnx" \
    --num-threads=2 \
    --decoding-method=greedy_search \
    "$model"/examples/ex{1,2,3,4,5,6}.wav 2>"$log"; then
  cat "$log" >&2
  exit 1
fi
echo "demo: log in $log" >&2
