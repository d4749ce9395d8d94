#!/usr/bin/env python3
"""Fails when an engine source includes a room of a higher layer.

Usage: check_layers.py SOURCE_DIR

Every room (directory) under SOURCE_DIR has a layer; a file may include headers
of its own layer and the layers below it, never one above. A room that the
table does not know fails as well, so a new room is given its place here and
in docs/ARCHITECTURE.md. Includes that name no file under SOURCE_DIR (system
headers, Library/) are not rooms and pass.
"""
import os
import re
import sys

# From the bottom up, as docs/ARCHITECTURE.md lists the layers. Compress/Format
# holds the record layouts that every other room of the compressed-file engine
# reads, and includes none of them.
LAYERS = [
    ("runtime", ["SysUtils", "SysUtilsLinux", "SysUtilsWin", "Utils", "Utils/trq_sequence"]),
    ("buffers", ["Buffer", "Buffer/ReadCache", "ZLibWrapper", "ZLibWrapper/Isal",
                 "ZLibWrapper/Portable"]),
    ("record layouts", ["Compress/Format"]),
    ("compressed file engine", ["Compress/Request", "Compress/Segment", "Compress/File",
                                "Compress/Instance"]),
    ("endpoints", ["FileSystem"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py SOURCE_DIR", file=sys.stderr)
        return 2
    root = argv[1]
    rank = {room: level for level, (_, rooms) in enumerate(LAYERS) for room in rooms}
    faults = []
    checked = 0
    for dirpath, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            room = os.path.dirname(rel)
            if room not in rank:
                faults.append(f"{rel}: room {room} has no layer")
                continue
            checked += 1
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match is None:
                        continue
                    target = match.group(1)
                    if not os.path.isfile(os.path.join(root, target)):
                        continue
                    other = os.path.dirname(target)
                    if other not in rank:
                        faults.append(f"{rel}:{number}: includes {target} of room {other},"
                                      " which has no layer")
                    elif rank[other] > rank[room]:
                        faults.append(f"{rel}:{number}: {room} ({LAYERS[rank[room]][0]})"
                                      f" includes {target} ({LAYERS[rank[other]][0]})")
    for fault in faults:
        print(fault)
    if checked == 0:
        print(f"no engine sources under {root}")
        return 1
    if faults:
        print(f"{len(faults)} upward include(s) in {checked} files")
        return 1
    print(f"{checked} files include only their own layer and the layers below it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
