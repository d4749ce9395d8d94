#!/usr/bin/env bash
# The main job on a small sample: start the engine runtime and show the log it writes.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
VOBRISK_TEMP="$work/" build/tools/runtime_smoke
echo "--- $work/Revert.log"
cat "$work/Revert.log"
