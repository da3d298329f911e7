"""A scriptable SSH server for the client's authentication tests (python3-paramiko).

Usage: auth_peer.py PORT MODE [PUBLIC_KEY_BLOB_BASE64 [ANNOUNCE]]
  password   accepts the password "correct horse"
  kbdint     asks "Code: " and accepts "4711"
  partial    needs the given public key first (partial success), then the password
  rsa        accepts the given RSA public key, with an RSA host key. ANNOUNCE says what the server
             tells the client in its "server-sig-algs" extension: "all" (rsa-sha2-512,
             rsa-sha2-256, ssh-rsa and the rest), "no-512" (the same without rsa-sha2-512; the
             server then also refuses it) or "none" (no extensions at all).
Exec "whoami" answers the user name; exec "algorithms" answers the name the client's signature was
made under and the negotiated host-key algorithm. A pseudo-terminal is granted, a shell refused.
PORT 0 lets the system choose; prints "ready PORT" once it listens.
"""
import base64
import socket
import sys
import threading
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402

PASSWORD = "correct horse"
SIGNED_UNDER = []

_verify = paramiko.RSAKey.verify_ssh_sig


def recording_verify(self, data, msg):
    SIGNED_UNDER.append(msg.get_text())
    msg.rewind()
    return _verify(self, data, msg)


paramiko.RSAKey.verify_ssh_sig = recording_verify


class Server(paramiko.ServerInterface):
    def __init__(self, mode, key_blob):
        self.mode = mode
        self.key_blob = key_blob
        self.key_done = False
        self.user = None

    def get_allowed_auths(self, username):
        if self.mode == "rsa":
            return "publickey"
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
        if self.mode == "rsa" and key.asbytes() == self.key_blob:
            self.user = username
            return paramiko.AUTH_SUCCESSFUL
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

    def check_channel_pty_request(self, channel, term, width, height, pixelwidth, pixelheight, modes):
        return True

    def check_channel_shell_request(self, channel):
        return False

    def check_channel_exec_request(self, channel, command):
        if command == b"algorithms":
            answer = "%s %s" % (SIGNED_UNDER[-1] if SIGNED_UNDER else "-", channel.get_transport().host_key_type)
        else:
            answer = self.user or "?"

        def run():
            channel.sendall(answer + "\n")
            channel.send_exit_status(0)
            channel.close()

        threading.Timer(0.01, run).start()
        return True


def serve(sock, mode, key_blob, host_key, announce):
    disabled = {"pubkeys": ["rsa-sha2-512"]} if announce == "no-512" else None
    t = paramiko.Transport(sock, disabled_algorithms=disabled)
    t.server_sig_algs = announce != "none"
    t.add_server_key(host_key)
    t.start_server(server=Server(mode, key_blob))


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    key_blob = base64.b64decode(sys.argv[3]) if len(sys.argv) > 3 else b""
    announce = sys.argv[4] if len(sys.argv) > 4 else "all"
    host_key = paramiko.RSAKey.generate(2048) if mode == "rsa" else paramiko.ECDSAKey.generate()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("ready %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, mode, key_blob, host_key, announce), daemon=True).start()


main()
