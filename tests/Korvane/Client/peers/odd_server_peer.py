"""An SSH server that does what old and embedded servers do and OpenSSH's ssh takes (python3-paramiko).

Usage: odd_server_peer.py PORT [LINES [MODE]]. Before its identification it sends LINES lines of 80
bytes (default 60), then announces itself as "SSH-1.99-Cisco-1.25". Accepts any user and password.
MODE "stall-login": it never answers a login request instead; "rsa768": its host key is a 768-bit
RSA key, which OpenSSH's ssh refuses ("Invalid key length").
Exec commands:
  odd       sends messages of numbers 192 and 200, an UNIMPLEMENTED of its own and extended data of
            type 2 on the channel, then writes "after" and exits 0
  ignores   sends IGNOREs the way paramiko's keep-alive does, bare bytes without a string's length,
            of 0, 10, 140,000 and 250,000 bytes, then writes "after" and exits 0
  anything else is echoed back with exit status 0
The "sftp" subsystem writes a line to standard error first, then serves a folder with one file.
Prints "ready PORT" once it listens, "sent N as SEQ" for every message it sends that the client
cannot know, and "unimplemented SEQ" for every UNIMPLEMENTED the client sends back.
"""
import socket
import struct
import sys
import threading
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402
from paramiko.common import MSG_UNIMPLEMENTED  # noqa: E402


def say(text):
    print(text, flush=True)


# The exec requests answered so far, by the client's channel number: a command's output and close
# may go out only after its CHANNEL_SUCCESS, which paramiko sends once the request handler returned.
answered_lock = threading.Lock()
answered_requests = {}


def answered(channel_number):
    with answered_lock:
        return answered_requests.setdefault(channel_number, threading.Event())


_send_message = paramiko.Transport._send_message


def send_message(self, data):
    _send_message(self, data)
    raw = data.asbytes()
    if raw[:1] == bytes([99]):  # CHANNEL_SUCCESS
        answered(struct.unpack(">I", raw[1:5])[0]).set()


paramiko.Transport._send_message = send_message


def send_raw(transport, number, body=b""):
    """Sends a message the client cannot know and says under which sequence number."""
    message = paramiko.Message()
    message.add_byte(bytes([number]))
    message.add_bytes(body)
    # Under the packetizer's own (re-entrant) write lock, so that nothing else goes out between
    # reading the number and sending.
    lock = transport.packetizer._Packetizer__write_lock
    with lock:
        seq = transport.packetizer._Packetizer__sequence_number_out
        transport._send_message(message)
    say("sent %d as %d" % (number, seq))


class Server(paramiko.ServerInterface):
    def __init__(self, transport):
        self.transport = transport

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        if MODE == "stall-login":
            threading.Event().wait()
        return paramiko.AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_exec_request(self, channel, command):
        threading.Thread(target=self.run, args=(channel, command.decode()), daemon=True).start()
        return True

    def run(self, channel, command):
        answered(channel.remote_chanid).wait()
        if command == "odd":
            send_raw(self.transport, 192, b"anything at all")
            send_raw(self.transport, 200)
            unimplemented = paramiko.Message()
            unimplemented.add_byte(bytes([MSG_UNIMPLEMENTED]))
            unimplemented.add_int(1)
            self.transport._send_message(unimplemented)
            extended = paramiko.Message()
            extended.add_byte(bytes([95]))
            extended.add_int(channel.remote_chanid)
            extended.add_int(2)
            extended.add_string(b"data of an extended type nobody asked for")
            self.transport._send_user_message(extended)
            channel.sendall(b"after\n")
        elif command == "ignores":
            for size in (0, 10, 140000, 250000):
                self.transport.send_ignore(size)
            channel.sendall(b"after\n")
        else:
            channel.sendall(command.encode() + b"\n")
        channel.send_exit_status(0)
        channel.close()


class Folder(paramiko.SFTPServerInterface):
    def canonicalize(self, path):
        return "/"

    def list_folder(self, path):
        attributes = paramiko.SFTPAttributes()
        attributes.filename = "only-file"
        attributes.st_size = 5
        attributes.st_mode = 0o100644
        return [attributes]

    def stat(self, path):
        attributes = paramiko.SFTPAttributes()
        attributes.st_mode = 0o040755
        return attributes

    lstat = stat


class ChattySFTP(paramiko.SFTPServer):
    """What a login script that writes to standard error does to an SFTP session."""

    def start_subsystem(self, name, transport, channel):
        channel.send_stderr(b"Welcome! (from a login script, on standard error)\n")
        super().start_subsystem(name, transport, channel)


def serve(sock, key, lines):
    for _ in range(lines):
        sock.sendall(b"x" * 80 + b"\r\n")
    transport = paramiko.Transport(sock)
    transport.local_version = "SSH-1.99-Cisco-1.25"
    transport.add_server_key(key)
    transport.set_subsystem_handler("sftp", ChattySFTP, Folder)
    # The client's answers to what it cannot know.
    handlers = dict(paramiko.Transport._handler_table)
    handlers[MSG_UNIMPLEMENTED] = lambda t, m: say("unimplemented %d" % m.get_int())
    transport._handler_table = handlers
    transport.start_server(server=Server(transport))


def main(port, lines):
    key = paramiko.RSAKey.generate(768) if MODE == "rsa768" else paramiko.ECDSAKey.generate()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    say("ready %d" % listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, key, lines), daemon=True).start()


MODE = sys.argv[3] if len(sys.argv) > 3 else ""
main(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 60)
