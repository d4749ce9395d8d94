#!/usr/bin/env python3
"""mkcontainer: builds container files for tests, independently of the engine.

A container is a 512-byte header sector (41-byte header record, the rest 0xFF)
followed by blocks of BLOCK_SIZE bytes: data blocks (type 1) whose one deflate
stream holds consecutive logs (16-byte header + data), index blocks (type 2)
holding groups of 16-byte index records, and transparent blocks (raw bytes of a
partly converted file). All integers are little-endian. This file shares no code
with the engine on purpose: a misreading of the format on either side shows up
as a failing test instead of cancelling out. Standard library only.

Command line (stable; tests rely on it):

  mkcontainer.py [options] PLAIN OUT

writes OUT, a container holding the bytes of the file PLAIN, and prints its
layout as one JSON object on standard output. Options:

  --block-size N    FileBlockSize (default 4096, at most 131072)
  --log-size N      most data bytes per log (default 1024)
  --padding         padding mode (header BlockLength 512)
  --adler           check values in Adler-32 mode ("EndOfBlockCrcNotAdler" 0)
  --group-records N most records per index group (default: as many as fit)
  --unclean         FileClosed 0: the index stops inside the last data block,
                    which stays allocated (block-info record); its later logs
                    are not indexed
  --no-index        FirstIndexBlockID 0xFFFFFFFF, no index block, FileClosed 0
  --damage KIND     data: one byte of the first data block's stream flipped;
                    index: the first group's check value flipped;
                    eob: the end-of-block check of the first data block flipped
  --index-level N   zlib level of the index groups (default 6; 0 stores them,
                    so that a few records fill several index blocks)
  --flip B:N[:MASK] XOR byte N of block B with MASK (default 0xFF); N < 0
                    counts from the block's end, logK[+D] is D bytes into the
                    compressed piece of the block's log K (repeatable, as the
                    others)
  --zero-group B:G  zero the 8-byte header of group G of index block B
  --group-crc B:G:V set the stored check value of group G of index block B
  --tear B:N        zero block B from byte N on (a write torn by a crash)
                    A block B is an id, or data-first, data-middle, data-last,
                    index-first, index-middle, index-last.
  --dv 1|3          partly converted: block 0 compressed, blocks 1.. raw;
                    1 without index (FileClosed 0), 3 with transparent log
                    records (FileClosed 1 unless --unclean)
  --file-id HEX     32 hex digits (default 00..00)

  mkcontainer.py --read-index CONTAINER [--adler]

reads CONTAINER's header and index chain (read_index) and prints them as one
JSON object: the header fields, each index block with its groups, how its
groups ended and its link, and the records of every complete group in order.

Options that change the finished image, applied after everything above:

  --set-header F=V  sets header field F (FileSize, FileBlockSize,
                    FirstIndexBlockID, FileClosed, BlockLength, DVInProgress,
                    TruncateInProgress) to V, or with F+=V / F-=V moves it by V;
                    repeatable
  --cut AT          cuts the file at AT bytes: a number (negative: that many
                    bytes off the end), or BLOCK+OFFSET with BLOCK a block id,
                    first, middle or last (data blocks) or index (the first
                    index block), OFFSET bytes into that block

The layout names each data block's logs and the block offsets of their
compressed pieces ("offsets"), and each index block's group offsets. Index
blocks are filled as the writer fills them: a group that does not fit is cut at
the block's end and written whole into the next block. A data block's plain
stream stays within 17 blocks' worth (max_plain_length).

Module API (import mkcontainer): crc32c, adler32, check_value, header_sector,
log_header, index_record and the other record makers, data_block, raw_block,
index_block, Container (blocks at chosen ids), build_from_plain,
apply_faults and the index chain reader read_index. Check values start at
0xFFFFFFFF and are not inverted at the end.
"""

import argparse
import json
import sys
import zlib

HEADER_SIZE = 512
NO_BLOCK = 0xFFFFFFFF
BLOCK_INFO_POS = 0x1FFFFFFFFFFFFFFE
FREE_POS = 0x1FFFFFFFFFFFFFFF
LEN_FREE = 0x3FFFFFF
MAX_PADDING_LEN = 0x20000
MAX_BLOCK_SIZE = 0x20000


# ---------------------------------------------------------------- check values

def _crc32c_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _crc32c_table()


def crc32c(data, reg=0xFFFFFFFF):
    """CRC-32C register after data, without inversion at either end."""
    for b in data:
        reg = (reg >> 8) ^ _CRC_TABLE[(reg ^ b) & 0xFF]
    return reg


def adler32(data, value=0xFFFFFFFF):
    """Adler-32 continued from value (both sums reduced modulo 65521)."""
    a = (value & 0xFFFF) % 65521
    b = (value >> 16) % 65521
    for x in data:
        a = (a + x) % 65521
        b = (b + a) % 65521
    return (b << 16) | a


def check_value(pieces, crc=True):
    """The check value over the pieces, run on from piece to piece."""
    value = 0xFFFFFFFF
    if not crc and not pieces:
        return adler32(b"", value)
    for p in pieces:
        value = crc32c(p, value) if crc else adler32(p, value)
    return value


def _u32(v):
    return v.to_bytes(4, "little")


# -------------------------------------------------------------------- records

def header_record(file_size, block_size, first_index=NO_BLOCK, closed=1,
                  block_length=0xFFFF, dv=0, truncate=0, file_id=bytes(16)):
    """The 41-byte header record."""
    if len(file_id) != 16:
        raise ValueError("file id must be 16 bytes")
    return (b"CMP\x03" + bytes(file_id) + _u32(block_size) + _u32(first_index)
            + file_size.to_bytes(8, "little", signed=True) + bytes([closed])
            + block_length.to_bytes(2, "little") + bytes([dv, truncate]))


def header_sector(*args, **kw):
    """The 512-byte header sector: the record, then 0xFF."""
    rec = header_record(*args, **kw)
    return rec + b"\xff" * (HEADER_SIZE - len(rec))


def log_header(pos, data_len, version, data, crc=True, present=None):
    """16-byte log header with its check value over bytes 0-11 and the data."""
    if not 0 <= pos < 1 << 63 or version not in (0, 1):
        raise ValueError("log position or version out of range")
    first = ((pos << 1) | version).to_bytes(8, "little") + _u32(data_len)
    return first + _u32(check_value([first, data], crc))


def cut_log_check(head, present_data, crc=True):
    """End-of-block check of a cut log: header bytes 0-7, the count present,
    then those bytes."""
    return check_value([head[:8], _u32(len(present_data)), present_data], crc)


def index_record(block_id, pos, length, version=0, start=0, transparent=0):
    """A 16-byte IndexLog; refuses values wider than their fields."""
    if not -(1 << 61) <= pos < 1 << 61:
        raise ValueError("index position needs more than 62 bits")
    if not 0 <= length <= LEN_FREE or not 0 <= block_id <= NO_BLOCK:
        raise ValueError("index length or block id out of range")
    if version not in (0, 1) or start not in (0, 1) or transparent not in (0, 1):
        raise ValueError("flag out of range")
    word = (pos & ((1 << 62) - 1)) | (version << 62) | (start << 63)
    return _u32(block_id) + word.to_bytes(8, "little") + _u32(length | (transparent << 26))


def block_info_record(block_id, plain_length):
    return index_record(block_id, BLOCK_INFO_POS, plain_length & LEN_FREE)


def free_block_record(block_id, version=0, start=0):
    return index_record(block_id, FREE_POS, LEN_FREE, version, start)


def hole_record(block_id, length, version=0, start=0):
    """Hole of length bytes; -255 to -2 are stored as 0x3FFFF01 to 0x3FFFFFE."""
    if -255 <= length <= -2:
        field = length + 0x4000000
    elif 0 <= length < 0x3FFFF01:
        field = length
    else:
        raise ValueError("hole length has no encoding")
    return index_record(block_id, FREE_POS, field, version, start)


def eof_record(block_id, pos, version=0, start=0):
    return index_record(block_id, pos, 0, version, start)


def _round_sector(offset, sector=512):
    if offset <= sector:
        return sector
    return -(-offset // sector) * sector


# ---------------------------------------------------------------- data blocks

def max_plain_length(block_size):
    """The longest plain stream (logs with their headers) one data block holds:
    the writer closes a block before its stream grows beyond 17 blocks."""
    return 17 * block_size


def data_block(block_size, logs, version=0, padding=False, crc=True, allow_cut=True,
               stale_logs=(), level=1, spots_out=None):
    """A data block holding as many of logs [(pos, data), ...] as fit.

    Every log goes into the one stream (sync-flushed after each log); in padding
    mode each log's piece is one chunk. When a log does not fit whole and
    allow_cut is set, the stream is cut at the end of the room and that log
    becomes the block's cut last log, checked by the end-of-block value. The
    block's plain stream stays within max_plain_length. stale_logs are appended
    with the other version bit, as left over from an earlier use of the block.
    Returns (block bytes, placed) where placed lists (pos, length, cut) for the
    logs in the block; length is the count present. spots_out, a list, receives
    the block offset of each placed log's compressed piece.
    """
    room_end = block_size - 4
    block = bytearray(block_size)
    block[0] = 1
    comp = zlib.compressobj(level, zlib.DEFLATED, 15)
    pieces = []  # compressed piece per placed log
    placed = []
    plain = bytearray()
    entries = [(p, d, version) for p, d in logs] + [(p, d, version ^ 1) for p, d in stale_logs]
    cut_info = None

    def layout(piece_list):
        """Offsets of the pieces; None when they do not all fit."""
        spots, at = [], 1
        for i, pc in enumerate(piece_list):
            if padding:
                if i:
                    at = _round_sector(at)
                start = at + 4
            else:
                start = at
            if start + len(pc) > room_end or (padding and len(pc) > MAX_PADDING_LEN):
                return None
            spots.append(start)
            at = start + len(pc)
        return spots

    for pos, data, ver in entries:
        if len(plain) + 16 + len(data) > max_plain_length(block_size):
            break
        head = log_header(pos, len(data), ver, data, crc)
        trial = comp.copy()
        piece = trial.compress(head + data) + trial.flush(zlib.Z_SYNC_FLUSH)
        if layout(pieces + [piece]) is not None:
            comp = trial
            pieces.append(piece)
            plain += head + data
            if ver == version:
                placed.append((pos, len(data), False))
            continue
        if allow_cut and ver == version:
            cut_info = (pos, head, data, piece)
        break

    spots = layout(pieces)
    if cut_info is not None:
        # The cut log's piece goes in as far as the room lets it.
        pos, head, data, piece = cut_info
        if padding:
            at = _round_sector(spots[-1] + len(pieces[-1])) if pieces else 1
            start = at + 4
        else:
            start = spots[-1] + len(pieces[-1]) if pieces else 1
        take = max(0, room_end - start)
        stream = b"".join(pieces) + piece[:take]
        got = zlib.decompressobj().decompress(stream)
        present = len(got) - len(plain) - 16
        if present >= len(data):
            # Only the end of the flush was lost: the log is whole.
            pieces.append(piece[:take])
            spots.append(start)
            placed.append((pos, len(data), False))
            plain += head + data
        elif present > 0:
            pieces.append(piece[:take])
            spots.append(start)
            cut = data[:present]
            block[room_end:block_size] = _u32(cut_log_check(head, cut, crc))
            placed.append((pos, present, True))
            plain += head + cut
    for spot, pc in zip(spots, pieces):
        if padding:
            block[spot - 4:spot] = _u32(len(pc))
        block[spot:spot + len(pc)] = pc
    if spots_out is not None:
        spots_out.extend(spots[:len(placed)])
    return bytes(block), placed


def raw_block(block_size, data):
    """A transparent block: raw file bytes, no type byte; short data stays short."""
    if len(data) > block_size:
        raise ValueError("raw data longer than the block")
    return bytes(data)


# --------------------------------------------------------------- index blocks

def index_block(block_size, groups, link=NO_BLOCK, padding=False, crc=True, cut_last=False,
                closed=True, group_crcs=None, fill=None, group_at=None, level=6):
    """An index block of groups [[record, ...], ...].

    closed writes the tail: end-of-block check (0, or the check value of a cut
    last group) and the link (in padding mode the 512-byte link sector). An open
    block (closed False) keeps zeros after its groups and in its link. With
    cut_last the last group may be cut at the end of the room, as the writer
    cuts a group that does not fit (and writes it whole into the next block).
    fill (by default: a closed block with a link) pads a whole last group's
    stream with empty deflate blocks so that it ends where no further group can
    start: a linked block is full, as the writer leaves one, never followed by
    zeros. group_crcs overrides stored group check values (for damage);
    group_at, a list, receives each group's offset; level is the groups' zlib
    level. Returns (bytes, count of whole groups written); raises ValueError
    when a group does not fit.
    """
    a = 512 if padding else 4
    limit = block_size - a - 4
    if fill is None:
        fill = closed and link != NO_BLOCK
    block = bytearray(block_size)
    block[0] = 2
    pos = 1
    whole = 0
    for i, records in enumerate(groups):
        plain = b"".join(records)
        last = i == len(groups) - 1
        if pos + a + 12 >= block_size:
            raise ValueError("no room for group %d" % i)
        stream = zlib.compress(plain, level)
        head_at = pos + (4 if padding else 0)
        start = head_at + 8
        len_bytes = _u32(len(plain))
        crc_value = check_value([len_bytes, plain], crc)
        if group_crcs and i in group_crcs:
            crc_value = group_crcs[i]
        if start + len(stream) > limit:
            if not (cut_last and last):
                raise ValueError("group %d does not fit" % i)
            stream = stream[:max(0, limit - start)]
            yielded = zlib.decompressobj().decompress(stream)
            if len(yielded) < len(plain):
                block[limit:limit + 4] = _u32(check_value([len_bytes, yielded], crc))
            else:
                whole += 1  # only the trailer is cut: readers take it whole
        else:
            if fill and last:
                stream = _filled_stream(plain, start, block_size, a, padding, level)
            whole += 1
        if group_at is not None:
            group_at.append(pos)
        if padding:
            block[pos:pos + 4] = _u32(len(stream))
        block[head_at:head_at + 4] = len_bytes
        block[head_at + 4:start] = _u32(crc_value)
        block[start:start + len(stream)] = stream
        pos = start + len(stream)
        if padding:
            pos = _round_sector(pos)
    if closed:
        block[block_size - a:block_size - a + 4] = _u32(link)
    return bytes(block), whole


def _no_group_after(end, block_size, a, padding):
    """True when no group may start behind a stream ending at end."""
    nxt = _round_sector(end) if padding else end
    return nxt + a + 12 >= block_size


def _filled_stream(plain, start, block_size, a, padding, level):
    """plain's group stream, lengthened by empty stored deflate blocks (5 bytes
    each, after a sync flush) until no group may start behind it; the stream
    itself as it is when it already ends there or cannot be lengthened within
    the room."""
    comp = zlib.compressobj(level)
    body = comp.compress(plain) + comp.flush(zlib.Z_SYNC_FLUSH)
    tail = comp.flush(zlib.Z_FINISH)
    limit = block_size - a - 4
    empties = 0
    while not _no_group_after(start + len(body) + 5 * empties + len(tail), block_size, a, padding):
        if start + len(body) + 5 * (empties + 1) + len(tail) > limit:
            return zlib.compress(plain, level)
        empties += 1
    return body + b"\x00\x00\x00\xff\xff" * empties + tail


# ------------------------------------------------------------ whole containers

class Container:
    """Blocks placed at chosen ids, then one image with its header sector."""

    def __init__(self, block_size=4096, padding=False, crc=True, file_id=bytes(16)):
        if not 16 < block_size <= MAX_BLOCK_SIZE:
            raise ValueError("block size out of range")
        self.block_size = block_size
        self.padding = padding
        self.crc = crc
        self.file_id = file_id
        self.blocks = {}

    def put(self, block_id, data):
        self.blocks[block_id] = data

    def data(self, block_id, logs, **kw):
        data, placed = data_block(self.block_size, logs, padding=self.padding, crc=self.crc, **kw)
        self.put(block_id, data)
        return placed

    def raw(self, block_id, data):
        self.put(block_id, raw_block(self.block_size, data))

    def index(self, block_id, groups, **kw):
        data, whole = index_block(self.block_size, groups, padding=self.padding, crc=self.crc, **kw)
        self.put(block_id, data)
        return whole

    def image(self, file_size, first_index=NO_BLOCK, closed=1, dv=0, truncate=0, size=None):
        """Header sector and blocks; gaps between blocks are zeros; the last
        block keeps its own length (a raw block may be short). size cuts or
        extends the image."""
        out = bytearray(header_sector(file_size, self.block_size, first_index, closed,
                                      512 if self.padding else 0xFFFF, dv, truncate,
                                      self.file_id))
        for block_id in sorted(self.blocks):
            at = HEADER_SIZE + block_id * self.block_size
            if len(out) < at:
                out += bytes(at - len(out))
            data = self.blocks[block_id]
            out[at:at + len(data)] = data
        if size is not None:
            out = out[:size] + bytes(max(0, size - len(out)))
        return bytes(out)


def _pack_groups(records, block_size, padding, crc, group_records, level=6):
    """Index records into groups of at most group_records, and groups into a
    chain of index blocks as the writer fills them: a group that does not fit
    into the rest of a block is cut at the block's end there and written whole
    into the next block. Returns one (groups, cut) pair per block, cut telling
    whether the block's last group may be cut at the block's end (it is whole
    to readers when only its stream's trailer is cut)."""
    cap = (16384 if block_size >= 16384 else 8192) // 16
    if group_records:
        cap = min(cap, group_records)
    groups = [records[i:i + cap] for i in range(0, len(records), cap)] or [[]]

    def whole_groups(trial, cut_last):
        try:
            return index_block(block_size, trial, padding=padding, crc=crc, cut_last=cut_last,
                               level=level)[1]
        except ValueError:
            return None

    chain, current = [], []
    for g in groups:
        if whole_groups(current + [g], False) is not None:
            current.append(g)
            continue
        if not current:
            raise ValueError("an index group does not fit into one block")
        whole = whole_groups(current + [g], True)
        if whole == len(current) + 1:
            # Only its trailer is cut: readers take it whole here.
            chain.append((current + [g], True))
            current = []
        elif whole is not None:
            chain.append((current + [g], True))
            current = [g]
        else:
            chain.append((current, False))
            current = [g]
    if current or not chain:
        chain.append((current, False))
    return chain


def build_from_plain(plain, block_size=4096, log_size=1024, padding=False, crc=True,
                     closed=True, index=True, unclean=False, group_records=None,
                     damage=None, file_id=bytes(16), index_level=6):
    """A whole container holding plain. Returns (image bytes, layout dict)."""
    c = Container(block_size, padding, crc, file_id)
    pieces = [(p, plain[p:p + log_size]) for p in range(0, len(plain), log_size)]
    blocks = []  # (block id, placed logs, plain length)
    block_id = 0
    offsets = {}
    while pieces or not blocks:
        spots = []
        placed = c.data(block_id, pieces, spots_out=spots)
        if pieces and not placed:
            raise ValueError("block size too small for one log")
        blocks.append((block_id, placed, sum(16 + n for _, n, _ in placed)))
        offsets[block_id] = spots
        # What was placed leaves the queue; the rest of a cut log comes next.
        for pos, n, cut in placed:
            p0, d0 = pieces.pop(0)
            if cut:
                pieces.insert(0, (p0 + n, d0[n:]))
        block_id += 1
        if not pieces:
            break
    records, last_start = [], None
    indexed_end = len(plain)
    open_block = None
    for i, (bid, placed, _) in enumerate(blocks):
        logs = placed
        if unclean and i == len(blocks) - 1:
            logs = placed[:len(placed) // 2]
            open_block = (bid, sum(16 + n for _, n, _ in logs))
            indexed_end = logs[-1][0] + logs[-1][1] if logs else (placed[0][0] if placed else 0)
        for pos, n, _ in logs:
            start = 1 if bid != last_start else 0
            last_start = bid
            records.append(index_record(bid, pos, n, 0, start))
    if open_block is not None:
        records.append(block_info_record(*open_block))
    layout = {"block_size": block_size, "padding": padding, "crc": crc,
              "data_blocks": [{"id": b, "plain_length": length,
                               "logs": [[p, n, cut] for p, n, cut in placed],
                               "offsets": offsets[b]}
                              for b, placed, length in blocks],
              "index_blocks": []}
    first_index = NO_BLOCK
    if index:
        chain = _pack_groups(records, block_size, padding, crc, group_records, index_level)
        ids = list(range(block_id, block_id + len(chain)))
        first_index = ids[0]
        for n, (bid, (groups, cut)) in enumerate(zip(ids, chain)):
            link = ids[n + 1] if n + 1 < len(ids) else NO_BLOCK
            crcs = {0: 0xFFFFFFFF ^ check_value([_u32(len(b"".join(groups[0]))),
                                                  b"".join(groups[0])], crc)} \
                if damage == "index" and n == 0 else None
            at = []
            whole = c.index(bid, groups, link=link, group_crcs=crcs, cut_last=cut, group_at=at,
                            level=index_level)
            layout["index_blocks"].append({"id": bid, "groups": [len(g) for g in groups],
                                           "link": link, "cut_last": whole < len(groups),
                                           "group_offsets": at})
    clean = closed and index and not unclean
    img = bytearray(c.image(len(plain) if not unclean else indexed_end, first_index,
                            1 if clean else 0))
    if damage in ("data", "eob"):
        at = HEADER_SIZE + (block_size // 2 if damage == "data" else block_size - 1)
        img[at] ^= 0xFF
    layout.update({"first_index": first_index, "file_closed": 1 if clean else 0,
                   "file_size": len(plain) if not unclean else indexed_end,
                   "size": len(img)})
    return bytes(img), layout


def build_converted(plain, stage, block_size=4096, crc=True, closed=None, file_id=bytes(16)):
    """A partly converted container: block 0 holds [0, block_size + 512) as one
    log, blocks 1.. hold the plain bytes where they lie. Stage 1: no index,
    FileClosed 0. Stage 3: transparent log records in an index behind the last
    block. Returns (image, layout)."""
    head = block_size + 512
    if len(plain) <= head:
        raise ValueError("a file this small is compressed whole")
    c = Container(block_size, False, crc, file_id)
    placed = c.data(0, [(0, plain[:head])], allow_cut=False)
    if not placed:
        raise ValueError("the first block's data does not compress into block 0")
    count = -(-(len(plain) - 512) // block_size)
    for i in range(1, count):
        at = HEADER_SIZE + i * block_size
        c.raw(i, plain[at:at + block_size])
    layout = {"block_size": block_size, "blocks": count, "index_blocks": []}
    if stage == 1:
        img = c.image(len(plain), NO_BLOCK, 0 if closed is None else int(closed), dv=1)
        return img, layout
    records = [index_record(0, 0, head, 0, 1)]
    for i in range(1, count):
        at = HEADER_SIZE + i * block_size
        n = min(block_size, len(plain) - at)
        records.append(index_record(i, at, n, 0, 1, transparent=1))
    chain = _pack_groups(records, block_size, False, crc, None)
    ids = list(range(count, count + len(chain)))
    for n, (bid, (groups, cut)) in enumerate(zip(ids, chain)):
        c.index(bid, groups, link=ids[n + 1] if n + 1 < len(ids) else NO_BLOCK, cut_last=cut)
        layout["index_blocks"].append({"id": bid, "groups": [len(g) for g in groups]})
    img = c.image(len(plain), ids[0], 1 if closed is None else int(closed), dv=3)
    return img, layout


# ------------------------------------------------- changes to a finished image

# Header record fields: (offset, size, signed).
HEADER_FIELDS = {
    "FileBlockSize": (20, 4, False),
    "FirstIndexBlockID": (24, 4, False),
    "FileSize": (28, 8, True),
    "FileClosed": (36, 1, False),
    "BlockLength": (37, 2, False),
    "DVInProgress": (39, 1, False),
    "TruncateInProgress": (40, 1, False),
}


def set_header_field(img, setting):
    """img (bytearray) with one header field set as "F=V", "F+=V" or "F-=V"."""
    for op in ("+=", "-=", "="):
        name, sep, value = setting.partition(op)
        if sep:
            break
    if name not in HEADER_FIELDS:
        raise ValueError("unknown header field %r" % name)
    at, size, signed = HEADER_FIELDS[name]
    old = int.from_bytes(img[at:at + size], "little", signed=signed)
    v = int(value, 0)
    new = old + v if op == "+=" else old - v if op == "-=" else v
    img[at:at + size] = new.to_bytes(size, "little", signed=signed)
    return img


def cut_offset(at, layout, size):
    """The byte count a --cut AT leaves."""
    block, plus, offset = at.partition("+")
    if not plus:
        n = int(at, 0)
        return size + n if n < 0 else n
    data = [b["id"] for b in layout.get("data_blocks", [])]
    index = [b["id"] for b in layout.get("index_blocks", [])]
    named = {"first": data[:1], "middle": data[len(data) // 2:][:1], "last": data[-1:],
             "index": index[:1]}
    ids = named.get(block, [int(block, 0)] if block.isdigit() else [])
    if not ids:
        raise ValueError("no block %r to cut in" % block)
    return HEADER_SIZE + ids[0] * layout["block_size"] + int(offset, 0)


def add_image_options(ap):
    ap.add_argument("--set-header", action="append", default=[], metavar="F=V")
    ap.add_argument("--cut", metavar="AT")


def apply_image_options(img, layout, a):
    """The finished image with --set-header and --cut applied."""
    img = bytearray(img)
    for setting in a.set_header:
        set_header_field(img, setting)
    if a.cut is not None:
        img = img[:cut_offset(a.cut, layout, len(img))]
    layout["size"] = len(img)
    return bytes(img)

# ------------------------------------------------------ faults laid into images
#
# Damage for the tests' damage tables, laid into an image that build_from_plain
# made, at places its layout names. A block is named by its id, or as
# data-first, data-middle, data-last, index-first, index-middle or index-last.

def _named_block(name, layout):
    try:
        return int(name)
    except ValueError:
        pass
    kind, _, which = name.partition("-")
    ids = [b["id"] for b in layout.get(kind + "_blocks", [])]
    spots = {"first": 0, "middle": len(ids) // 2, "last": len(ids) - 1}
    if not ids or which not in spots:
        raise ValueError("no block %s in this container" % name)
    return ids[spots[which]]


def _log_spot(layout, block_id, name):
    """A byte given as "logN" or "logN+D": D bytes into the compressed piece
    of the block's log N (N < 0 counts from its last log)."""
    head, _, extra = name[3:].partition("+")
    for d in layout["data_blocks"]:
        if d["id"] == block_id:
            offsets = d["offsets"]
            n = int(head)
            if not -len(offsets) <= n < len(offsets):
                raise ValueError("data block %d has no log %d" % (block_id, n))
            return offsets[n] + (int(extra) if extra else 0)
    raise ValueError("block %d is no data block" % block_id)


def _block_at(layout, block_id, byte=0):
    bs = layout["block_size"]
    if isinstance(byte, str):
        byte = _log_spot(layout, block_id, byte)
    if byte < 0:
        byte += bs
    if not 0 <= byte < bs:
        raise ValueError("byte %d outside the block" % byte)
    return HEADER_SIZE + block_id * bs + byte


def _group_header_at(layout, block_id, group):
    for ib in layout["index_blocks"]:
        if ib["id"] == block_id:
            offsets = ib["group_offsets"]
            if not -len(offsets) <= group < len(offsets):
                raise ValueError("index block %d has no group %d" % (block_id, group))
            return _block_at(layout, block_id, offsets[group] + (4 if layout["padding"] else 0))
    raise ValueError("block %d is no index block" % block_id)


def apply_faults(img, layout, faults):
    """The image with faults laid in, in order: ("flip", block, byte, mask)
    XORs one byte (byte < 0 counts from the block's end; "logN" or "logN+D"
    is a byte of the compressed piece of the block's log N); ("zero-group",
    block, group) zeros a group's 8-byte header (Len and Crc); ("group-crc",
    block, group, value) sets a group's stored check value; ("tear", block,
    byte) zeros the block from that byte to its end, as a write that a crash
    cut short leaves a block never written before."""
    out = bytearray(img)
    for fault in faults:
        kind, block = fault[0], _named_block(str(fault[1]), layout)
        if kind == "flip":
            at = _block_at(layout, block, fault[2])
            if at >= len(out):
                raise ValueError("byte beyond the image")
            out[at] ^= fault[3]
        elif kind == "zero-group":
            at = _group_header_at(layout, block, fault[2])
            out[at:at + 8] = bytes(8)
        elif kind == "group-crc":
            at = _group_header_at(layout, block, fault[2]) + 4
            out[at:at + 4] = _u32(fault[3])
        elif kind == "tear":
            at = _block_at(layout, block, fault[2])
            end = min(len(out), _block_at(layout, block) + layout["block_size"])
            out[at:end] = bytes(max(0, end - at))
        else:
            raise ValueError("unknown fault %s" % kind)
    return bytes(out)


def _fault_args(values, kind, count):
    """Command-line fault values "B:N[:M]" as apply_faults tuples."""
    faults = []
    for v in values or []:
        parts = v.split(":")
        if len(parts) not in count:
            raise ValueError("--%s wants %s" % (kind, " or ".join(str(c) for c in count)))
        nums = [x if x.startswith("log") else int(x, 0) for x in parts[1:]]
        if kind == "flip" and len(nums) == 1:
            nums.append(0xFF)
        faults.append((kind, parts[0], *nums))
    return faults


# ----------------------------------------------------------- reading an index

def parse_header(img):
    """The header record of a container image as a dict."""
    if len(img) < HEADER_SIZE or img[:4] != b"CMP\x03":
        raise ValueError("not a container")
    u32 = lambda at: int.from_bytes(img[at:at + 4], "little")
    return {"FileID": img[4:20].hex(), "FileBlockSize": u32(20), "FirstIndexBlockID": u32(24),
            "FileSize": int.from_bytes(img[28:36], "little", signed=True),
            "FileClosed": img[36], "BlockLength": int.from_bytes(img[37:39], "little"),
            "DVInProgress": img[39], "TruncateInProgress": img[40]}


def decode_record(rec):
    """One 16-byte IndexLog as a dict (Pos read as a signed 62-bit number)."""
    word = int.from_bytes(rec[4:12], "little")
    pos = word & ((1 << 62) - 1)
    if pos & (1 << 61):
        pos -= 1 << 62
    tail = int.from_bytes(rec[12:16], "little")
    return {"BlockID": int.from_bytes(rec[0:4], "little"), "Pos": pos,
            "Version": (word >> 62) & 1, "Start": word >> 63, "Len": tail & LEN_FREE,
            "TransparentLog": (tail >> 26) & 1}


def _inflate_group(block, start, limit, length):
    """Inflates the zlib stream at start (input up to limit, at most length
    bytes out). Returns (plain bytes, offset after the consumed input). The
    stream's two-byte header is passed over and its trailer is not verified."""
    if start + 2 > limit:
        return b"", limit
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(block[start + 2:limit], length) if length else b""
    except zlib.error:
        return b"", limit
    if not d.eof:
        return out, limit
    after = limit - len(d.unused_data) - len(d.unconsumed_tail)
    return out, min(after + 4, limit)


def read_index(img, crc=True):
    """Follows a container image's index chain as the format defines it and
    returns {"header", "blocks", "records"}: each block with its id, groups
    (offset, Len, whether cut), how its groups ended ("full", "cut" or
    "check") and its link; the records of every complete group, in order.
    Check values are verified in the one mode given (crc False: Adler-32).
    Raises ValueError for a chain that leaves the file or loops."""
    head = parse_header(img)
    fbs = head["FileBlockSize"]
    padding = head["BlockLength"] == 512
    a = 512 if padding else 4
    cap = 16384 if fbs >= 16384 else 8192
    blocks_on_disk = max(0, -(-(len(img) - HEADER_SIZE) // fbs)) if fbs else 0
    blocks, records, seen = [], [], set()
    bid = head["FirstIndexBlockID"]
    while bid != NO_BLOCK:
        if bid >= blocks_on_disk or bid in seen:
            raise ValueError("index block %d out of the file or met twice" % bid)
        seen.add(bid)
        at = HEADER_SIZE + bid * fbs
        block = img[at:at + fbs].ljust(fbs, b"\0")
        if block[0] != 2:
            raise ValueError("block %d is not an index block" % bid)
        limit = fbs - a - 4
        link = int.from_bytes(block[fbs - a:fbs - a + 4], "little")
        entry = {"id": bid, "groups": [], "link": link}
        blocks.append(entry)
        pos, ended = 1, None
        while ended is None:
            if pos + a + 12 >= fbs:
                ended = "full"
                break
            group_at = pos
            if padding:
                pos += 4
            length = int.from_bytes(block[pos:pos + 4], "little")
            stored = int.from_bytes(block[pos + 4:pos + 8], "little")
            if length > cap:
                length = 0
            out, after = _inflate_group(block, pos + 8, limit, length)
            cut = len(out) < length
            expected = int.from_bytes(block[limit:limit + 4], "little") if cut else stored
            if check_value([_u32(length), out], crc) != expected:
                ended = "check"
                break
            entry["groups"].append({"at": group_at, "Len": length, "cut": cut})
            if cut:
                ended = "cut"
                break
            records.extend(decode_record(out[i:i + 16]) for i in range(0, len(out) - 15, 16))
            pos = _round_sector(after) if padding else after
        entry["end"] = ended
        if ended == "check" or link in (NO_BLOCK, 0):
            break
        bid = link
    return {"header": head, "blocks": blocks, "records": records}


def read_index_main(argv):
    """mkcontainer.py --read-index CONTAINER [--adler]: prints read_index as JSON."""
    ap = argparse.ArgumentParser(description="Read a container's index chain.")
    ap.add_argument("--read-index", dest="container", required=True)
    ap.add_argument("--adler", action="store_true")
    a = ap.parse_args(argv)
    with open(a.container, "rb") as f:
        img = f.read()
    try:
        result = read_index(img, not a.adler)
    except ValueError as e:
        print("mkcontainer: %s" % e, file=sys.stderr)
        return 2
    json.dump(result, sys.stdout)
    print()
    return 0


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if args and args[0] == "--read-index":
        return read_index_main(args)
    ap = argparse.ArgumentParser(description="Build a test container from a plain file.")
    ap.add_argument("plain")
    ap.add_argument("out")
    ap.add_argument("--block-size", type=int, default=4096)
    ap.add_argument("--log-size", type=int, default=1024)
    ap.add_argument("--padding", action="store_true")
    ap.add_argument("--adler", action="store_true")
    ap.add_argument("--group-records", type=int)
    ap.add_argument("--unclean", action="store_true")
    ap.add_argument("--no-index", action="store_true")
    ap.add_argument("--damage", choices=["data", "index", "eob"])
    ap.add_argument("--dv", type=int, choices=[1, 3])
    ap.add_argument("--file-id", default="00" * 16)
    add_image_options(ap)
    ap.add_argument("--index-level", type=int, default=6)
    # Faults laid into the built image (see apply_faults).
    ap.add_argument("--flip", action="append", metavar="B:N[:MASK]")
    ap.add_argument("--zero-group", action="append", metavar="B:G")
    ap.add_argument("--group-crc", action="append", metavar="B:G:VALUE")
    ap.add_argument("--tear", action="append", metavar="B:N")
    a = ap.parse_args(argv)
    with open(a.plain, "rb") as f:
        plain = f.read()
    file_id = bytes.fromhex(a.file_id)
    try:
        if a.dv:
            img, layout = build_converted(plain, a.dv, a.block_size, not a.adler,
                                          False if a.unclean else None, file_id)
        else:
            img, layout = build_from_plain(plain, a.block_size, a.log_size, a.padding,
                                           not a.adler, index=not a.no_index,
                                           unclean=a.unclean, group_records=a.group_records,
                                           damage=a.damage, file_id=file_id,
                                           index_level=a.index_level)
            faults = (_fault_args(a.flip, "flip", (2, 3))
                      + _fault_args(a.zero_group, "zero-group", (2,))
                      + _fault_args(a.group_crc, "group-crc", (3,))
                      + _fault_args(a.tear, "tear", (2,)))
            img = apply_faults(img, layout, faults)
        img = apply_image_options(img, layout, a)
    except ValueError as e:
        print("mkcontainer: %s" % e, file=sys.stderr)
        return 2
    with open(a.out, "wb") as f:
        f.write(img)
    json.dump(layout, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
