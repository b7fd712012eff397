#!/usr/bin/python3
"""Builds the benchmark tree once and dates its files for one share of newer files.

Usage: make_tree.py ROOT NEWER_EVERY [TOP]
The tree ROOT/tree has TOP top folders (default 10), 9 below each and 110 below each of those
(10,000 folders in all for TOP 10, three levels deep), 10 files in each folder (100,000 files),
beside a marker ROOT/checkfile.txt. An existing tree is kept and only dated anew: every
NEWER_EVERY-th file gets a time after the marker's, the rest one before it (0: none newer)."""
import os
import sys

MARKER_TIME = 1_700_000_000
MID, LEAF, FILES = 9, 110, 10


def touch(path, when):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
    os.utime(path, (when, when))


def folders_of(tree, top):
    folders = []
    for t in range(top):
        project = os.path.join(tree, f"Project{t:02d}")
        folders.append(project)
        for m in range(MID):
            module = os.path.join(project, f"module_{m}")
            folders.append(module)
            folders.extend(os.path.join(module, f"Part{l:03d}") for l in range(LEAF))
    return folders


def main():
    root, newer_every = sys.argv[1], int(sys.argv[2])
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    tree = os.path.join(root, "tree")
    marker = os.path.join(root, "checkfile.txt")
    fresh = not os.path.exists(marker)
    folders = folders_of(tree, top)
    count = newer = 0
    for folder in folders:
        if fresh:
            os.makedirs(folder, exist_ok=True)
        for f in range(FILES):
            count += 1
            is_newer = newer_every > 0 and count % newer_every == 0
            newer += is_newer
            when = MARKER_TIME + 1000 if is_newer else MARKER_TIME - 1000
            path = os.path.join(folder, f"document_{f:02d}.txt")
            if fresh:
                touch(path, when)
            else:
                os.utime(path, (when, when))
    if fresh:
        touch(marker, MARKER_TIME)
    print(f"{len(folders)} folders, {count} files, {newer} newer than the marker in {tree}")


if __name__ == "__main__":
    main()
