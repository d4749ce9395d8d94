#!/usr/bin/env bash
# Rebuilds the committed seed corpus fuzz/corpus/ with the test container
# builder: clean containers, padding mode, unclean ones, several index blocks,
# the check-value kinds, partly converted ones and damaged ones, a few KiB each.
# The plain inputs are made here from fixed patterns, so a rerun gives the same
# files; they are kept in fuzz/plain/, where the test suite's replay compares
# each seed's output with its plain file (fuzz/expected.txt says which).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import random, sys
d = sys.argv[1]
random.seed(23)
open(d + '/text', 'wb').write(bytes(65 + (i * 7) % 26 for i in range(3000)))
# Runs of text and of random bytes, so some blocks compress and some do not.
open(d + '/mixed', 'wb').write(bytes(random.getrandbits(8) if (i // 700) % 2 else 97 + i % 23
                                     for i in range(6000)))
# Longer than one block, for the partly converted containers.
open(d + '/long', 'wb').write(bytes(97 + (i * 5) % 19 for i in range(40000)))
# Random bytes that stay random: their stream reaches into the middle of a
# block, where the data damage lands.
open(d + '/random', 'wb').write(bytes(random.getrandbits(8) for i in range(20000)))
open(d + '/tiny', 'wb').write(b'kestrune fuzz seed\n')
open(d + '/empty', 'wb').write(b'')
PY

# fuzz/plain/ also holds the plain files of the kept damage inputs (the
# damage-* files, from tests/kestrune/damage_containers.py), so only the
# corpus is made anew.
rm -rf "$out"
mkdir -p "$out" fuzz/plain
cp "$work"/text "$work"/mixed "$work"/long "$work"/random "$work"/tiny "$work"/empty fuzz/plain/
seed() {  # seed NAME PLAIN OPTIONS...
  local name=$1 plain=$2
  shift 2
  python3 tools/mkcontainer.py "$@" "$work/$plain" "$out/$name" >/dev/null
}
seed clean-text text --block-size 32768
seed clean-61440 mixed --block-size 61440
seed clean-tiny tiny --block-size 32768
seed clean-empty empty --block-size 32768
seed adler mixed --block-size 32768 --adler
seed padding mixed --block-size 32768 --padding
seed padding-unclean mixed --block-size 32768 --padding --unclean
seed unclean mixed --block-size 32768 --unclean
seed unclean-text text --block-size 32768 --log-size 256 --unclean
seed no-index text --block-size 32768 --no-index
seed many-groups text --block-size 32768 --log-size 8 --group-records 64
seed many-groups-unclean text --block-size 32768 --log-size 8 --group-records 64 --unclean
seed groups text --block-size 32768 --log-size 64 --group-records 4
seed dv1 long --block-size 32768 --dv 1
seed dv3 long --block-size 32768 --dv 3
seed damage-data random --block-size 32768 --damage data
seed damage-index text --block-size 32768 --damage index
seed damage-eob mixed --block-size 32768 --damage eob
# An index chained over three index blocks (one group each), closed and unclean.
python3 - "$work/text" "$out" <<'PY'
import sys
sys.path.insert(0, 'tools')
import mkcontainer as m
plain = open(sys.argv[1], 'rb').read()
for name, closed in (('index-chain', 1), ('index-chain-unclean', 0)):
    c = m.Container(32768)
    pieces = [(p, plain[p:p + 256]) for p in range(0, len(plain), 256)]
    placed = c.data(0, pieces)
    assert len(placed) == len(pieces)
    records = [m.index_record(0, pos, n, 0, 1 if i == 0 else 0)
               for i, (pos, n, _) in enumerate(placed)]
    third = -(-len(records) // 3)
    parts = [records[i:i + third] for i in range(0, len(records), third)]
    for k, part in enumerate(parts):
        c.index(1 + k, [part], link=2 + k if k + 1 < len(parts) else m.NO_BLOCK)
    open(sys.argv[2] + '/' + name, 'wb').write(c.image(len(plain), 1, closed))
PY
# A plain file that is no container at all.
cp "$work/mixed" "$out/not-a-container"
ls -l "$out" | awk 'NR > 1 { n++; s += $5 } END { printf "%d seeds, %d bytes\n", n, s }'
