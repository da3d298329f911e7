"""An SSH server that refuses every client in the key exchange with a DISCONNECT of its own words,
as sshd does when no compression, cipher or key exchange matches (a raw socket, no SSH library).

Usage: disconnecting_peer.py PORT TEXT. Sends its identification, waits for the client's, then sends
DISCONNECT with reason 3 (key exchange failed) and TEXT in cleartext, and closes once the client has
closed. PORT 0 lets the system choose; prints "ready PORT" once it listens.
"""
import os
import socket
import struct
import sys
import threading


def packet(payload):
    padding = 8 - (len(payload) + 5) % 8
    if padding < 4:
        padding += 8
    return struct.pack(">IB", len(payload) + padding + 1, padding) + payload + os.urandom(padding)


def ssh_string(data):
    return struct.pack(">I", len(data)) + data


def serve(sock, text):
    with sock:
        sock.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n")
        seen = b""
        while b"\n" not in seen:
            chunk = sock.recv(4096)
            if not chunk:
                return
            seen += chunk
        sock.sendall(packet(bytes([1]) + struct.pack(">I", 3) + ssh_string(text) + ssh_string(b"")))
        while sock.recv(4096):
            pass


def main(port, text):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("ready %d" % listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, text), daemon=True).start()


main(int(sys.argv[1]), os.fsencode(sys.argv[2]))
