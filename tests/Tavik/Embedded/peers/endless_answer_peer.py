"""An SSH server whose commands can answer without end, for the tests of bounded answers
(python3-asyncssh).

Usage: endless_answer_peer.py PORT ROOT. Accepts any user without a password, serves the folder
ROOT as "/" over SFTP, and runs commands with every single-quoted absolute path moved under ROOT,
except for these folders, whose names end the path:
  - "endless": a listing prints entry lines of the epoch form with names of 200 to 4,000 bytes,
    and a survey prints lines of digits, both until the client closes the channel;
  - "garbage": a listing prints lines that are no entries, until the client closes the channel;
  - "many-COUNT-LENGTH": a listing prints COUNT entry lines whose names are LENGTH bytes, then
    exits 0;
  - "many-COUNT-LENGTH-hangul": the same with names of LENGTH Hangul syllables (three bytes each
    in UTF-8), printed as GNU ls escapes them in the C locale: every byte as three octal digits.
Every other command runs in /bin/sh with its output sent as it comes.
Prints "ready" once it listens, "login" for each login and "command" and its text for each
command.
"""
import asyncio
import random
import re
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402

SPECIAL = re.compile(rb"'[^']*/(endless|garbage|many-(\d+)-(\d+)(-hangul)?)'")


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        print("login", flush=True)
        return False


def entry(name):
    return b"-rw-r--r-- 1 1000 1000 3 1700000000 " + name + b"\n"


def hangul_name(i, length):
    """LENGTH syllables: the digits of i as the first eight (U+AC00 + digit), then U+D55C."""
    text = "".join(chr(0xAC00 + int(d)) for d in "%08d" % i) + "\ud55c" * (length - 8)
    return b"".join(b"\\%03o" % byte for byte in text.encode("utf-8"))


async def endless(process, line):
    """Writes line(i) for i = 0, 1, ... until the channel is gone."""
    try:
        i = 0
        while not process.channel.is_closing():
            process.stdout.write(b"".join(line(i + k) for k in range(64)))
            i += 64
            await process.stdout.drain()
    except (asyncssh.Error, OSError, BrokenPipeError):
        pass


async def relay(source, sink):
    """Writes what the pipe `source` gives to the channel stream `sink` as it comes, until it ends."""
    while True:
        chunk = await source.read(65536)
        if not chunk:
            return
        sink.write(chunk)
        await sink.drain()


async def handle(process, root):
    if process.command is None:
        # A shell: a prompt, and nothing else until the client leaves.
        process.stdout.write(b"$ ")
        try:
            while await process.stdin.read(4096):
                pass
        except (asyncssh.Error, OSError):
            pass
        process.exit(0)
        return
    command = process.command.encode() if isinstance(process.command, str) else process.command
    print("command", command.decode(errors="replace"), flush=True)
    special = SPECIAL.search(command)
    listing = b" ls -" in command
    if special and special.group(1) == b"endless":
        rng = random.Random(7)
        if listing:
            await endless(process, lambda i: entry(b"%08d" % i + b"n" * rng.randint(192, 3992)))
        else:
            await endless(process, lambda i: b"1234567890\n")
        process.exit(0)
        return
    if special and special.group(1) == b"garbage":
        await endless(process, lambda i: b"this is no entry of a listing %d\n" % i)
        process.exit(0)
        return
    if special and listing:
        count, length = int(special.group(2)), int(special.group(3))

        def name(i):
            return hangul_name(i, length) if special.group(4) else b"%08d" % i + b"m" * (length - 8)

        try:
            process.stdout.write(b"total %d\n" % count)
            for start in range(0, count, 1000):
                if process.channel.is_closing():
                    # The client stopped reading: the listing was refused.
                    return
                process.stdout.write(b"".join(entry(name(i)) for i in range(start, min(count, start + 1000))))
                await process.stdout.drain()
            process.exit(0)
        except (asyncssh.Error, OSError, BrokenPipeError):
            pass
        return
    # Any other command streams both its outputs while it runs, as sshd does: a client that stops
    # reading holds it up, and one that closes the channel ends it.
    moved = command.replace(b"'/", b"'" + root + b"/")
    shell = await asyncio.create_subprocess_exec(b"/bin/sh", b"-c", moved, stdout=asyncio.subprocess.PIPE,
                                                 stderr=asyncio.subprocess.PIPE)
    try:
        await asyncio.gather(relay(shell.stdout, process.stdout), relay(shell.stderr, process.stderr))
    except (asyncssh.Error, OSError, BrokenPipeError):
        shell.kill()
        await shell.wait()
        return
    process.exit(await shell.wait())


async def main(port, root):
    key = asyncssh.generate_private_key("ssh-ed25519")
    await asyncssh.create_server(Server, "127.0.0.1", port, server_host_keys=[key], encoding=None,
                                 process_factory=lambda process: handle(process, root.encode()),
                                 sftp_factory=lambda chan: asyncssh.SFTPServer(chan, chroot=root.encode()))
    print("ready", flush=True)
    await asyncio.Event().wait()


asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
