"""An SSH server whose shells and commands end in every way a server may end them
(python3-asyncssh), for the tests of what the client says about each end.

Usage: ending_peer.py PORT. Accepts any user without a password. PORT 0 lets the system choose;
prints "ready PORT" once it listens.

A shell writes "ready\\r\\n", waits for a line from the client, then ends as its user name says;
a command ends at once as its text says:
  status-N                exits with status N
  signal-NAME             is killed by signal NAME (an RFC 4254 name such as KILL)
  signal-NAME-core        the same, with a core dump
  silent                  closes its channel without an exit status or a signal
  hangup                  drops the whole connection
  drop                    closes the connection once what was written has left
A command also writes "said before\\n" to its standard error first. A listing ("LC_ALL=C ls -Aln
... -- '/HOW'") first prints a listing of one file in the form asked for, then ends as HOW says;
"status-N-unseen-M" also names M entries it could not look at on its standard error, as ls does.
"""
import asyncio
import socket
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402


class Server(asyncssh.SSHServer):
    def begin_auth(self, username):
        return False


def end(process, how):
    if how.startswith("status-"):
        process.exit(int(how[len("status-"):]))
    elif how.startswith("signal-"):
        name = how[len("signal-"):]
        core = name.endswith("-core")
        if core:
            name = name[: -len("-core")]
        process.exit_with_signal(name, core)
    elif how == "silent":
        process.channel.close()
    elif how == "hangup":
        process.channel.get_extra_info("connection").abort()
    elif how == "drop":
        process.channel.get_extra_info("connection").get_extra_info("socket").shutdown(socket.SHUT_RDWR)
    else:
        process.exit(99)


async def handle(process):
    if process.command is None:
        process.stdout.write("ready\r\n")
        try:
            await process.stdin.readline()
        except Exception:
            return
        end(process, process.get_extra_info("username"))
    else:
        process.stderr.write("said before\n")
        await process.stderr.drain()
        how = process.command.strip()
        if how.startswith("LC_ALL=C ls -Aln "):
            epoch = "--time-style=+%s" in how
            how = how.rsplit(" ", 1)[1].strip("'").lstrip("/")
            process.stdout.write("total 4\n-rw-r--r-- 1 0 0 5 %s kept.txt\n"
                                 % ("1700000000" if epoch else "Nov 14  2023"))
            await process.stdout.drain()
            # Entries ls could not look at, or found gone when it looked.
            for kind, reason in (("unseen", "Permission denied"), ("gone", "No such file or directory")):
                if "-%s-" % kind in how:
                    how, count = how.split("-%s-" % kind)
                    for i in range(int(count)):
                        process.stderr.write("ls: cannot access '%s%d': %s\n" % (kind, i, reason))
                    await process.stderr.drain()
        end(process, how)


async def main(port):
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", port, server_host_keys=[key],
                                          process_factory=handle, encoding="utf-8")
    print("ready %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


asyncio.run(main(int(sys.argv[1])))
