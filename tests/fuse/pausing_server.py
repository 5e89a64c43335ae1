#!/usr/bin/python3
"""A FUSE file system that serves a folder as it is, and stops answering while a pause file
exists: every request then waits, as on a server that hangs, and is answered once the file is
gone. Usage: pausing_server.py FOLDER MOUNT_POINT PAUSE_FILE (in the foreground)."""

import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class PausingFolder(Operations):
    def __init__(self, root, pause):
        self.root = os.path.realpath(root)
        self.pause = pause

    def __call__(self, op, path, *args):
        while os.path.exists(self.pause):
            time.sleep(0.02)
        try:
            return super().__call__(op, self.root + path, *args)
        except OSError as error:
            raise FuseOSError(error.errno or errno.EIO)

    def access(self, path, mode):
        if not os.access(path, mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(path) if fh is None else os.fstat(fh)
        keys = ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size',
                'st_uid', 'st_ino')
        found = {key: getattr(st, key) for key in keys}
        for key in ('st_atime', 'st_ctime', 'st_mtime'):
            found[key] = getattr(st, key + '_ns') / 1e9
        return found

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(path)

    def readlink(self, path):
        return os.readlink(path)

    def statfs(self, path):
        st = os.statvfs(path)
        keys = ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files',
                'f_flag', 'f_frsize', 'f_namemax')
        return {key: getattr(st, key) for key in keys}

    def chmod(self, path, mode):
        os.chmod(path, mode)

    def chown(self, path, uid, gid):
        os.lchown(path, uid, gid)

    def mkdir(self, path, mode):
        os.mkdir(path, mode)

    def rmdir(self, path):
        os.rmdir(path)

    def unlink(self, path):
        os.unlink(path)

    def symlink(self, target, source):
        os.symlink(source, target)

    def rename(self, old, new):
        os.rename(old, self.root + new)

    def link(self, target, source):
        os.link(self.root + source, target)

    def utimens(self, path, times=None):
        os.utime(path, ns=None if times is None else tuple(int(t * 1e9) for t in times),
                 follow_symlinks=False)

    def open(self, path, flags):
        return os.open(path, flags)

    def create(self, path, mode, fi=None):
        return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(path, length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


if __name__ == '__main__':
    folder, mount_point, pause = sys.argv[1:4]
    FUSE(PausingFolder(folder, pause), mount_point, foreground=True, allow_other=True,
         fsname='pausing')
