"""A scripted SSH server (python3-paramiko) for what a sign-in shows and in which order.

Usage: signin_rounds_peer.py PORT. Takes no public key (each offered one is logged as
"publickey refused BASE64"); keyboard-interactive first sends a round without prompts, named
"Password expiry" with the instruction "Your password will expire in 3 days.", then asks
"Password: " and accepts "correct horse" (logged as "keyboard-interactive accepted"). A
pseudo-terminal and a shell are granted; the shell says nothing. PORT 0 lets the system choose; prints "ready PORT" once it listens.
"""
import socket
import sys
import threading
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402


def log(line):
    print(line, flush=True)


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.rounds = 0

    def get_allowed_auths(self, username):
        return "publickey,keyboard-interactive"

    def check_auth_publickey(self, username, key):
        log("publickey refused " + key.get_base64())
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        return paramiko.InteractiveQuery("Password expiry", "Your password will expire in 3 days.")

    def check_auth_interactive_response(self, responses):
        self.rounds += 1
        if self.rounds == 1:
            log("empty round answered with %d responses" % len(responses))
            return paramiko.InteractiveQuery("", "", ("Password: ", False))
        if list(responses) == ["correct horse"]:
            log("keyboard-interactive accepted")
            return paramiko.AUTH_SUCCESSFUL
        log("keyboard-interactive refused")
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_pty_request(self, channel, term, width, height, pixelwidth, pixelheight, modes):
        return True

    def check_channel_shell_request(self, channel):
        log("shell granted")
        return True


def serve(sock, host_key):
    t = paramiko.Transport(sock)
    t.add_server_key(host_key)
    t.start_server(server=Server())


def main():
    port = int(sys.argv[1])
    host_key = paramiko.ECDSAKey.generate()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    log("ready %d" % listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, host_key), daemon=True).start()


main()
