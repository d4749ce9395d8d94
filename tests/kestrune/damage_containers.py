#!/usr/bin/env python3
"""Damaged containers for the damage table of Kestrune.

  damage_containers.py OUTDIR [PLAIN_SIZE] < ROWS

ROWS holds one row a line: NAME, BASE, FAULTS and TAIL, separated by tabs.
BASE names a container below; FAULTS are the builder's fault options
(--flip B:N[:MASK], --zero-group B:G, --group-crc B:G:V, --tear B:N, blank
for none), laid into the base by tools/mkcontainer.py's apply_faults. For each
row the script writes OUTDIR/NAME.cmp and OUTDIR/NAME.expected, the plain
bytes a revert that exits 123 must give: the base's plain file, or with TAIL
"tail" the plain bytes before the log whose piece the first fault hits (the
logs that a torn tail of that block drops are the file's last ones). Each base
is built once, from PLAIN_SIZE plain bytes (default 300000; smaller ones keep
the fuzz regressions small). Standard library only.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkcontainer as m  # noqa: E402
import recovery_containers  # noqa: E402

BS = 32768


def plain_data(size=300000):
    """Runs of text and of random bytes, 4 KiB each."""
    return recovery_containers.plain_data(size, seed=11)


def with_file_size(img, size):
    out = bytearray(img)
    out[28:36] = size.to_bytes(8, "little", signed=True)
    return bytes(out)


def with_file_closed(img, value):
    out = bytearray(img)
    out[36] = value
    return bytes(out)


def last_block_unindexed(plain, closed):
    """One data block whose second half no index record names, and an index
    without block-info record: only the reload of the last written block
    finds that half."""
    c = m.Container(BS)
    logs = [(p, plain[p:p + 1000]) for p in range(0, 30000, 1000)]
    placed = c.data(0, logs)
    recs = [m.index_record(0, p, n, 0, 1 if i == 0 else 0) for i, (p, n, _) in enumerate(placed[:15])]
    c.index(1, [recs])
    return c.image(15000, 1, closed), plain[:30000]


def first_record_without_start(plain):
    """A clean container whose index lacks the Start record of block 0: the
    records of its later logs would place them from the block's start, over
    the bytes of its first log."""
    c = m.Container(BS)
    placed = c.data(0, [(p, plain[p:p + 1000]) for p in range(0, 20000, 1000)])
    recs = [m.index_record(0, p, n) for p, n, _ in placed[1:]]
    c.index(1, [recs])
    return c.image(20000, 1, 1), plain[:20000]


def misplaced_log(plain):
    """A clean container whose index leaves one log out, so that the logs after
    it are placed where the block holds other bytes."""
    c = m.Container(BS)
    placed = c.data(0, [(p, plain[p:p + 1000]) for p in range(0, 20000, 1000)])
    recs = [m.index_record(0, p, n, 0, 1 if i == 0 else 0)
            for i, (p, n, _) in enumerate(placed) if i != 5]
    c.index(1, [recs])
    return c.image(20000, 1, 1), plain[:20000]


def long_block(plain):
    """A clean container whose one data block holds a plain stream longer than
    17 blocks (zeros compress that far), indexed as it is."""
    c = m.Container(BS)
    zeros = bytes(8192)
    comp = m.zlib.compressobj(1, m.zlib.DEFLATED, 15)
    block = bytearray(BS)
    block[0] = 1
    stream = b""
    recs = []
    n = 17 * BS // (16 + len(zeros)) + 2
    for i in range(n):
        head = m.log_header(i * len(zeros), len(zeros), 0, zeros)
        stream += comp.compress(head + zeros) + comp.flush(m.zlib.Z_SYNC_FLUSH)
        recs.append(m.index_record(0, i * len(zeros), len(zeros), 0, 1 if i == 0 else 0))
    assert len(stream) < BS - 5
    block[1:1 + len(stream)] = stream
    c.put(0, bytes(block))
    c.index(1, [recs])
    return c.image(n * len(zeros), 1, 1), bytes(n * len(zeros))


def build_base(name, plain):
    """(image, layout or None, plain) of a base container."""
    kinds = {
        "clean": dict(log_size=64, index_level=0),
        "clean-small-logs": dict(log_size=16, index_level=0),
        "padding": dict(log_size=128, padding=True, index_level=0),
        "unclean": dict(log_size=64, index_level=0, unclean=True),
        "no-index": dict(log_size=1024, index=False),
    }
    if name in kinds:
        img, layout = m.build_from_plain(plain, BS, **kinds[name])
        return img, layout, plain
    if name == "no-index-size-0":
        img, layout = m.build_from_plain(plain, BS, 1024, index=False)
        return with_file_size(img, 0), layout, plain
    if name.startswith("closed-"):
        img, want = last_block_unindexed(plain, int(name[7:], 0))
        return img, None, want
    makers = {"start-0": first_record_without_start, "misplaced": misplaced_log,
              "long-block": long_block}
    img, want = makers[name](plain)
    return img, None, want


def parse_faults(text):
    words = text.split()
    faults = []
    for opt, value in zip(words[::2], words[1::2]):
        kind = opt.lstrip("-")
        counts = {"flip": (2, 3), "zero-group": (2,), "group-crc": (3,), "tear": (2,)}
        faults += m._fault_args([value], kind, counts[kind])
    return faults


def tail_expected(layout, plain, fault):
    """The plain bytes before the log whose compressed piece holds the
    fault's byte."""
    block = m._named_block(str(fault[1]), layout)
    at = m._block_at(layout, block, fault[2]) - m.HEADER_SIZE - block * layout["block_size"]
    for d in layout["data_blocks"]:
        if d["id"] == block:
            hit = [i for i, o in enumerate(d["offsets"]) if o <= at][-1]
            return plain[:d["logs"][hit][0]]
    raise ValueError("the fault is in no data block")


def main(argv):
    outdir = argv[1]
    plain = plain_data(int(argv[2]) if len(argv) > 2 else 300000)
    bases = {}
    for line in sys.stdin:
        if not line.strip():
            continue
        name, base, faults, tail = (line.rstrip("\n").split("\t") + ["", ""])[:4]
        if base not in bases:
            bases[base] = build_base(base, plain)
        img, layout, want = bases[base]
        fault_list = parse_faults(faults)
        if fault_list:
            img = m.apply_faults(img, layout, fault_list)
        if tail == "tail":
            want = tail_expected(layout, want, fault_list[0])
        with open(os.path.join(outdir, name + ".cmp"), "wb") as f:
            f.write(img)
        with open(os.path.join(outdir, name + ".expected"), "wb") as f:
            f.write(want)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
