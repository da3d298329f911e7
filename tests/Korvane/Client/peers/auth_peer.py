"""A scriptable SSH server for the client's authentication tests (python3-paramiko).

Usage: auth_peer.py PORT MODE [PUBLIC_KEY_BLOB_BASE64]
  password   accepts the password "correct horse"
  kbdint     asks "Code: " and accepts "4711"
  partial    needs the given public key first (partial success), then the password
Exec "whoami" answers the user name. PORT 0 lets the system choose; prints "ready PORT" once it
listens.
"""
import base64
import socket
import sys
import threading
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402

PASSWORD = "correct horse"


class Server(paramiko.ServerInterface):
    def __init__(self, mode, key_blob):
        self.mode = mode
        self.key_blob = key_blob
        self.key_done = False
        self.user = None

    def get_allowed_auths(self, username):
        if self.mode == "password":
            return "password"
        if self.mode == "kbdint":
            return "keyboard-interactive"
        return "password" if self.key_done else "publickey"

    def check_auth_password(self, username, password):
        if self.mode == "kbdint" or (self.mode == "partial" and not self.key_done):
            return paramiko.AUTH_FAILED
        if password == PASSWORD:
            self.user = username
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_publickey(self, username, key):
        if self.mode == "partial" and key.asbytes() == self.key_blob:
            self.key_done = True
            return paramiko.AUTH_PARTIALLY_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if self.mode != "kbdint":
            return paramiko.AUTH_FAILED
        self.user = username
        return paramiko.InteractiveQuery("", "", ("Code: ", False))

    def check_auth_interactive_response(self, responses):
        return paramiko.AUTH_SUCCESSFUL if list(responses) == ["4711"] else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_exec_request(self, channel, command):
        def run():
            channel.sendall((self.user or "?") + "\n")
            channel.send_exit_status(0)
            channel.close()

        threading.Timer(0.01, run).start()
        return True


def serve(sock, mode, key_blob, host_key):
    t = paramiko.Transport(sock)
    t.add_server_key(host_key)
    t.start_server(server=Server(mode, key_blob))


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    key_blob = base64.b64decode(sys.argv[3]) if len(sys.argv) > 3 else b""
    host_key = paramiko.ECDSAKey.generate()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("ready %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, mode, key_blob, host_key), daemon=True).start()


main()
