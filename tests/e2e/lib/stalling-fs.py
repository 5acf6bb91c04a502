#!/usr/bin/python3
"""A read-only mirror of a folder, as a FUSE file system whose reads can be
slowed down or stopped on demand: a network share or a slow disk under an
open document, for the end-to-end tests.

    stalling-fs.py SOURCE MOUNTPOINT MODE_FILE

MODE_FILE holds the reads' behaviour, looked at on every read:
    "ok"          reads answer at once
    "slow N"      reads answer at N bytes per second
    "hang"        reads give no answer until the mode changes
The mount is up once "ready" is printed. Pages are not cached (direct I/O),
so every read the program makes reaches this process. Ends on SIGTERM,
unmounting.
"""
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class StallingMirror(Operations):
    def __init__(self, source, mode_file):
        self.source = source
        self.mode_file = mode_file

    def mode(self):
        try:
            with open(self.mode_file) as f:
                words = f.read().split()
        except OSError:
            return ("ok", 0)
        if not words:
            return ("ok", 0)
        if words[0] == "slow" and len(words) > 1:
            return ("slow", max(1, int(words[1])))
        return (words[0], 0)

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self.real(path))
        except OSError as error:
            raise FuseOSError(error.errno)
        keys = ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self.real(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        started = time.monotonic()
        while True:
            kind, rate = self.mode()
            if kind == "hang":
                time.sleep(0.05)
                continue
            if kind == "slow" and time.monotonic() - started < size / rate:
                time.sleep(min(0.05, size / rate))
                continue
            return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)


def main():
    source, mountpoint, mode_file = sys.argv[1:4]
    operations = StallingMirror(source, mode_file)
    # The "ready" line comes from a thread once the mount answers.
    def tell_ready():
        for _ in range(200):
            if os.path.ismount(mountpoint):
                print("ready", flush=True)
                return
            time.sleep(0.05)
        print("mount did not come up", flush=True)

    threading.Thread(target=tell_ready, daemon=True).start()
    FUSE(operations, mountpoint, foreground=True, ro=True, direct_io=True, allow_other=True, nothreads=False)


if __name__ == "__main__":
    main()
