"""An SFTP server that misbehaves on purpose, for the transfer tests (python3-asyncssh).

Usage: hostile_sftp_peer.py PORT ROOT. Accepts any user without a password and serves the folder
ROOT as "/". It differs from an honest server in these ways:
  - a folder whose name begins with "names-" lists, besides its real content, one extra regular
    file whose name is the rest of the folder's name decoded as below (the name the test wants
    the client to meet): "dotdot" is "../escaped", "slash" is "a/b", "dot" is ".", "empty" is "",
    "nul" is "x\\0y", "absolute" is "/abs-escaped";
  - a folder named "links" lists, besides its real content, the links "root" (to "/") and "self"
    (to "."), which a client that follows links would walk into the whole server or forever;
  - reading a file whose name begins with "breaks-" fails with a generic failure once the client
    asks for anything at or past byte 262144;
  - a folder named "loop" lists, besides its real content, a folder "loop" that is itself again,
    so its tree never ends;
  - a folder named "twins" lists the name "twin.txt" twice;
  - a folder named "long" lists 250001 extra files (more than a client should hold);
  - a folder named "tree-WxL" (say "tree-2x250") lists W sub-folders with names of L bytes, and so
    does each of them, down to TREE_DEPTH levels: every folder below is the folder itself again, so
    the tree is far larger than anything a client could collect;
  - a folder named "bulky" lists 8192 files whose names are 2,000 bytes and whose long names are
    28,000 bytes: NAME replies of nearly 4 MiB each, 250 MiB in all;
  - a folder whose name begins with "lots-of-links" lists, besides its real content, 3,000 links
    whose names are 2,000 bytes.
Prints "ready" once it listens.
"""
import asyncio
import os
import posixpath
import re
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402

HOSTILE_NAMES = {
    b"dotdot": b"../escaped",
    b"slash": b"a/b",
    b"dot": b".",
    b"empty": b"",
    b"nul": b"x\0y",
    b"absolute": b"/abs-escaped",
}


TREE_DEPTH = 120
TREE = re.compile(rb"^(.*?/tree-(\d+)x(\d+))((?:/[^/]+)*)/?$")


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return False


class HostileSFTP(asyncssh.SFTPServer):
    def __init__(self, chan, root):
        super().__init__(chan, chroot=root)

    def map_path(self, path):
        # Every "loop/loop/..." below a "loop" folder is that folder again, and so is every folder
        # below a "tree-WxL".
        tree = TREE.match(path)
        if tree:
            path = tree.group(1)
        return super().map_path(re.sub(rb"(/loop)+(?=/|$)", b"/loop", path))

    def realpath(self, path):
        # A path inside a "tree-WxL" keeps its depth: the client walks it as it was named.
        if TREE.match(path):
            return posixpath.normpath(path)
        return super().realpath(path)

    def listdir(self, path):
        entries = super().listdir(path)
        base = os.path.basename(path.rstrip(b"/"))
        file_attrs = asyncssh.SFTPAttrs(permissions=0o100644, size=3, uid=0, gid=0, atime=0, mtime=0)
        tree = TREE.match(path)
        if tree:
            width, length = int(tree.group(2)), int(tree.group(3))
            if tree.group(4).count(b"/") < TREE_DEPTH:
                attrs = asyncssh.SFTPAttrs(permissions=0o040755, size=0, uid=0, gid=0, atime=0, mtime=0)
                entries = [asyncssh.SFTPName((b"%d" % i).rjust(length, b"d"), b"drwxr-xr-x 1 0 0 0 Jan 1 1970 d",
                                             attrs) for i in range(width)]
            else:
                entries = []
        elif base.startswith(b"names-"):
            name = HOSTILE_NAMES[base[len(b"names-"):]]
            entries = list(entries) + [asyncssh.SFTPName(name, b"-rw-r--r-- 1 0 0 3 Jan 1 1970 x", file_attrs)]
        elif base == b"loop":
            attrs = asyncssh.SFTPAttrs(permissions=0o040755, size=0, uid=0, gid=0, atime=0, mtime=0)
            entries = list(entries) + [asyncssh.SFTPName(b"loop", b"drwxr-xr-x 1 0 0 0 Jan 1 1970 loop", attrs)]
        elif base == b"links":
            link_attrs = asyncssh.SFTPAttrs(permissions=0o120777, size=1, uid=0, gid=0, atime=0, mtime=0)
            entries = list(entries) + [
                asyncssh.SFTPName(name, b"lrwxrwxrwx 1 0 0 1 Jan 1 1970 " + name + b" -> " + target, link_attrs)
                for name, target in ((b"root", b"/"), (b"self", b"."))]
        elif base == b"twins":
            twin = asyncssh.SFTPName(b"twin.txt", b"-rw-r--r-- 1 0 0 3 Jan 1 1970 twin.txt", file_attrs)
            entries = list(entries) + [twin, twin]
        elif base == b"bulky":
            longname = b"-rw-r--r-- 1 0 0 3 Jan 1 1970 " + b"l" * 27970
            entries = [asyncssh.SFTPName(b"%04d" % i + b"b" * 1996, longname, file_attrs) for i in range(8192)]
        elif base.startswith(b"lots-of-links"):
            link_attrs = asyncssh.SFTPAttrs(permissions=0o120777, size=1, uid=0, gid=0, atime=0, mtime=0)
            entries = list(entries) + [
                asyncssh.SFTPName(b"%04d" % i + b"k" * 1996, b"lrwxrwxrwx 1 0 0 1 Jan 1 1970 l", link_attrs)
                for i in range(3000)]
        elif base == b"long":
            entries = list(entries) + [asyncssh.SFTPName(b"f%d" % i, b"-", file_attrs) for i in range(250001)]
        return entries

    def open(self, path, pflags, attrs):
        handle = super().open(path, pflags, attrs)
        self._breaks = getattr(self, "_breaks", {})
        self._breaks[id(handle)] = os.path.basename(path).startswith(b"breaks-")
        return handle

    def read(self, file_obj, offset, size):
        if self._breaks.get(id(file_obj)) and offset + size > 262144:
            raise asyncssh.SFTPFailure("the disk gave up")
        return super().read(file_obj, offset, size)


async def main(port, root):
    key = asyncssh.generate_private_key("ssh-ed25519")
    await asyncssh.create_server(Server, "127.0.0.1", port, server_host_keys=[key],
                                 sftp_factory=lambda chan: HostileSFTP(chan, root.encode()))
    print("ready", flush=True)
    await asyncio.Event().wait()


asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
