#!/usr/bin/python3
"""Builds the benchmark tree: 20 top folders, 9 below each, 110 below each of those
(20,000 folders in all, three levels deep), 10 files in each folder (200,000 files), and a
marker. Every NEWER_EVERY-th file is dated after the marker, the rest before it."""
import os
import sys

MARKER_TIME = 1_700_000_000
TOP, MID, LEAF, FILES = 20, 9, 110, 10


def touch(path, when):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    os.utime(path, (when, when))


def main():
    root, newer_every = sys.argv[1], int(sys.argv[2])
    tree = os.path.join(root, "tree")
    folders = []
    for t in range(TOP):
        top = os.path.join(tree, f"Project{t:02d}")
        folders.append(top)
        for m in range(MID):
            mid = os.path.join(top, f"module_{m}")
            folders.append(mid)
            folders.extend(os.path.join(mid, f"Part{l:03d}") for l in range(LEAF))
    count = 0
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for f in range(FILES):
            count += 1
            when = MARKER_TIME + 1000 if count % newer_every == 0 else MARKER_TIME - 1000
            touch(os.path.join(folder, f"document_{f:02d}.txt"), when)
    touch(os.path.join(root, "checkfile.txt"), MARKER_TIME)
    print(f"{len(folders)} folders, {count} files in {tree}")


if __name__ == "__main__":
    main()
