#!/usr/bin/env python3
"""Packs a script folder into a zip archive of stored (uncompressed) entries."""
import os
import sys
import zipfile


def main(root, archive):
    tmp = archive + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_STORED) as out:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".pyc", ".pyo")) or name.startswith("."):
                    continue
                path = os.path.join(folder, name)
                arc = os.path.relpath(path, root).replace(os.sep, "/")
                info = zipfile.ZipInfo(arc, date_time=(2000, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_STORED
                with open(path, "rb") as f:
                    out.writestr(info, f.read())
    os.replace(tmp, archive)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make-script-archive.py <script folder> <archive>")
    main(sys.argv[1], sys.argv[2])
