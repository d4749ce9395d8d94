#!/usr/bin/env bash
# The main job on a small sample: write a container with the test container
# builder, revert it with Kestrune, and show the report, the exit code and
# whether the plain file came back byte for byte.
set -uo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sample of mixed content: text lines, then a run of zeros, then more text.
python3 - "$work/sample.txt" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    for i in range(6000):
        f.write(b"line %05d of the sample file, which the appliance kept compressed\n" % i)
    f.write(bytes(70000))
    f.write(b"the end\n")
PY
python3 tools/mkcontainer.py --block-size 61440 "$work/sample.txt" "$work/sample.cmp" >/dev/null || exit 1
: > "$work/sample.out"   # the target must exist: Kestrune neither creates nor empties it

echo "container: $(stat -c %s "$work/sample.cmp") bytes, plain: $(stat -c %s "$work/sample.txt") bytes"
VOBRISK_TEMP="$work/" build/Kestrune/Kestrune -i "$work/sample.cmp" -o "$work/sample.out" \
  -r "$work/report.txt"
rc=$?
echo "--- report"
cat "$work/report.txt"
echo "--- exit code: $rc (123 means reverted)"
if cmp -s "$work/sample.txt" "$work/sample.out"; then
  echo "the plain file was restored byte for byte"
else
  echo "the target differs from the plain file"
  exit 1
fi
[ "$rc" -eq 123 ]
