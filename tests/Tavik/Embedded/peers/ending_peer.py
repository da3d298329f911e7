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
A command also writes "said before\\n" to its standard error first.
"""
import asyncio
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
        end(process, process.command.strip())


async def main(port):
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", port, server_host_keys=[key],
                                          process_factory=handle, encoding="utf-8")
    print("ready %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


asyncio.run(main(int(sys.argv[1])))
