#!/usr/bin/env bash
# Builds the library and the msgframe tool, then packs the sample records in examples/, shows the
# messages decoded and explained, and explains the malformed samples.
# Usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build-essential cmake libsimdjson-dev libcli11-dev
cmake -S . -B build/demo -DMSGFRAME_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target msgframe_tool >/dev/null
tool_dir=$PWD/build/demo/bin
PATH=$tool_dir:$PATH

# show COMMAND...: prints the command as typed, then runs it.
show() {
  printf '\n$ %s\n' "$*"
  eval "$@"
}

for records in examples/*.jsonl; do
  printf '\n==== %s\n' "$records"
  show msgframe pack --hex "$records"
  show "msgframe pack $records | msgframe unpack"
  show "msgframe pack $records | msgframe explain"
done

printf '\n==== malformed messages: explain names the field, the offset and the fault\n'
for message in examples/malformed/*.hex; do
  status=0
  show msgframe explain --hex "$message" 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "demo: expected exit status 1, got $status" >&2; exit 1; }
done

printf '\nThe tool is %s/msgframe; try msgframe --help and msgframe catalog.\n' "$tool_dir"
