"""A scriptable SSH server for the client's channel tests (python3-asyncssh).

Usage: channel_peer.py PORT. Accepts any user without a password. Exec commands:
  signal      writes "partial" and dies of SIGKILL (exit-signal, no exit status)
  refuse      the exec request is refused
  stderr      writes "warn" to standard error, exit status 0
  open-back   opens a forwarded-tcpip channel towards the client and prints what became of it
  anything else is echoed back with exit status 0
PORT 0 lets the system choose; prints "ready PORT" once it listens.
"""
import asyncio
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self.conn = conn

    def begin_auth(self, username):
        return False

    def session_requested(self):
        return Session(self.conn)


class Session(asyncssh.SSHServerSession):
    def __init__(self, conn):
        self.conn = conn
        self.command = None

    def connection_made(self, chan):
        self.chan = chan

    def exec_requested(self, command):
        self.command = command
        return command != "refuse"

    def session_started(self):
        c = self.command
        if c == "signal":
            self.chan.write("partial\n")
            self.chan.exit_with_signal("KILL")
        elif c == "stderr":
            self.chan.write_stderr("warn\n")
            self.chan.exit(0)
        elif c == "open-back":
            asyncio.ensure_future(self.open_back())
        else:
            self.chan.write(c + "\n")
            self.chan.exit(0)

    async def open_back(self):
        try:
            await asyncio.wait_for(
                self.conn.create_connection(asyncssh.SSHTCPSession, "127.0.0.1", 8080, "127.0.0.1", 5555), 5)
            result = "accepted"
        except asyncssh.ChannelOpenError as e:
            result = "refused %d" % e.code
        except asyncio.TimeoutError:
            result = "no answer"
        self.chan.write(result + "\n")
        self.chan.exit(0)


async def main(port):
    key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", port, server_host_keys=[key])
    print("ready %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()


asyncio.run(main(int(sys.argv[1])))
