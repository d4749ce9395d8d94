#!/usr/bin/env python3
"""Containers that were not closed cleanly, for the recovery tests of Kestrune.

  recovery_containers.py KIND OUT EXPECTED

writes the container OUT and the plain bytes that a revert of it must give to
EXPECTED. Built on the module API of tools/mkcontainer.py (found beside this
file's repository root); standard library only.
"""

import os
import random
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from mkcontainer import (HEADER_SIZE, NO_BLOCK, Container, build_from_plain)  # noqa: E402

BS = 61440


def plain_data(size, seed=7):
    """Runs of text and of random bytes, 4 KiB each: some logs compress well,
    others do not."""
    r = random.Random(seed)
    out = bytearray()
    for i in range(0, size, 4096):
        n = min(4096, size - i)
        if (i // 4096) % 2 == 0:
            out += bytes(97 + (i + k) % 23 for k in range(n))
        else:
            out += r.randbytes(n)
    return bytes(out)


def zero_logs(expected, logs):
    for pos, n, _ in logs:
        expected[pos:pos + n] = bytes(n)


def overwritten():
    """Unindexed blocks whose later logs overwrite earlier ones, within a
    block and across blocks: the later log wins."""
    r = random.Random(3)
    a = r.randbytes(20000)
    c = Container(BS)
    c.data(0, [(0, a), (500, b"y" * 100), (19900, b"z" * 300)])
    c.data(1, [(1000, b"B" * 500), (7000, b"D" * 2000), (25000, b"T" * 10)])
    c.data(2, [(7500, b"E" * 100), (20150, b"F" * 50)])
    exp = bytearray(25010)
    exp[0:20000] = a
    for pos, data in ((500, b"y" * 100), (19900, b"z" * 300), (1000, b"B" * 500),
                      (7000, b"D" * 2000), (25000, b"T" * 10), (7500, b"E" * 100),
                      (20150, b"F" * 50)):
        exp[pos:pos + len(data)] = data
    return c.image(0, NO_BLOCK, 0), bytes(exp)


def cut_container():
    """No index, and the container ends inside the last block's stream: the
    logs wholly present are recovered, the one the end cuts is not."""
    p = plain_data(300000)
    img, lay = build_from_plain(p, BS, 1024, index=False)
    last = lay["data_blocks"][-1]
    at = HEADER_SIZE + last["id"] * BS
    stream_end = at + len(img[at:at + BS].rstrip(b"\0"))
    cut = at + (stream_end - at) // 2
    expected_end = 0
    for b in lay["data_blocks"][:-1]:
        for pos, n, _ in b["logs"]:
            expected_end = max(expected_end, pos + n)
    # The cut block's stream, inflated as far as it is present, shows which
    # of its logs are whole.
    d = zlib.decompressobj(15)
    data = d.decompress(bytes(img[at + 1:cut]))
    off = 0
    for pos, n, _ in last["logs"]:
        if off + 16 + n > len(data):
            break
        off += 16 + n
        expected_end = pos + n
    return img[:cut], p[:expected_end]


def damaged_block_start():
    """No index; the second data block's stream is damaged at its first
    byte: no log of it is valid. The expected bytes are what a revert that
    skipped the block would give; the revert must fail instead."""
    p = plain_data(300000)
    img, lay = build_from_plain(p, BS, 1024, index=False)
    img = bytearray(img)
    img[HEADER_SIZE + BS + 1] ^= 0xFF
    exp = bytearray(p)
    zero_logs(exp, lay["data_blocks"][1]["logs"])
    return bytes(img), bytes(exp)


def damaged_eob():
    """No index; the end-of-block check of the first block is wrong, so the
    log piece that block's end cuts is not valid. The expected bytes are what
    a revert that dropped it would give; the revert must fail instead."""
    p = plain_data(300000)
    img, lay = build_from_plain(p, BS, 1024, index=False, damage="eob")
    exp = bytearray(p)
    zero_logs(exp, [l for l in lay["data_blocks"][0]["logs"] if l[2]])
    return img, bytes(exp)


def empty_before_data(count, kind):
    """count blocks before the only data block: zero blocks (not data) or
    data blocks without a valid log (empty scans)."""
    c = Container(BS)
    for i in range(count):
        if kind == "empty":
            c.raw(i, b"\x01" + bytes(BS - 1))
        else:
            c.raw(i, bytes(BS))
    data = plain_data(70000, seed=count)
    c.data(count, [(0, data[:30000])])
    c.data(count + 1, [(30000, data[30000:])])
    return c.image(0, NO_BLOCK, 0), data


def many_blocks(count):
    """count data blocks, one small log each, with 150 zero blocks halfway, no
    index; written sparse (the blocks' zero tails and the zero blocks are left
    as holes) so the file is small on disk."""
    c = Container(BS)
    r = random.Random(count)
    exp = bytearray()
    for i in range(count):
        piece = r.randbytes(40)
        c.data(i if i < count // 2 else i + 150, [(i * 40, piece)])
        exp += piece
    return c, bytes(exp)


def write_sparse(c, out):
    img_head = c.image(0, NO_BLOCK, 0, size=HEADER_SIZE)
    last = max(c.blocks)
    with open(out, "wb") as f:
        f.write(img_head)
        for bid in sorted(c.blocks):
            f.seek(HEADER_SIZE + bid * c.block_size)
            f.write(c.blocks[bid].rstrip(b"\0"))
        f.truncate(HEADER_SIZE + (last + 1) * c.block_size)


def main(argv):
    kind, out, expected = argv[1:4]
    if kind.startswith("many-"):
        c, exp = many_blocks(int(kind[5:]))
        write_sparse(c, out)
    else:
        if kind == "overwritten":
            img, exp = overwritten()
        elif kind == "cut":
            img, exp = cut_container()
        elif kind == "damaged-start":
            img, exp = damaged_block_start()
        elif kind == "damaged-eob":
            img, exp = damaged_eob()
        elif kind.startswith("zero-") or kind.startswith("empty-"):
            k, n = kind.split("-")
            img, exp = empty_before_data(int(n), k)
        else:
            print("recovery_containers: unknown kind %s" % kind, file=sys.stderr)
            return 2
        with open(out, "wb") as f:
            f.write(img)
    with open(expected, "wb") as f:
        f.write(exp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
