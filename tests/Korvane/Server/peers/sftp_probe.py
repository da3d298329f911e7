"""Speaks raw SFTP through `ssh ... -s sftp` (the command after "--") and prints, one line each, how
the server answers requests OpenSSH's sftp never sends: handles that were never issued or are
closed, a second INIT, and an INIT below version 3 on a fresh session.

Usage: sftp_probe.py -- ssh OPTIONS... USER@HOST  (the destination last)
Prints lines such as "close-unknown STATUS 2" or "second-init VERSION 3"; "CLOSED" when the server
ended the session instead of answering.
"""
import struct
import subprocess
import sys


def packet(kind, body):
    return struct.pack(">IB", len(body) + 1, kind) + body


def string(data):
    return struct.pack(">I", len(data)) + data


class Session:
    def __init__(self, ssh, version=3):
        command = ssh[:-1] + ["-s", ssh[-1], "sftp"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.send(1, struct.pack(">I", version))

    def send(self, kind, body):
        self.process.stdin.write(packet(kind, body))
        self.process.stdin.flush()

    def answer(self):
        head = self.process.stdout.read(4)
        if len(head) < 4:
            return "CLOSED"
        data = self.process.stdout.read(struct.unpack(">I", head)[0])
        kind, body = data[0], data[1:]
        if kind == 2:
            return "VERSION %d" % struct.unpack(">I", body[:4])[0]
        if kind == 101:
            return "STATUS %d" % struct.unpack(">I", body[4:8])[0]
        return "TYPE %d" % kind

    def end(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


ssh = sys.argv[sys.argv.index("--") + 1:]
never = string(b"\x00\x00\x01\x00")
s = Session(ssh)
print("init", s.answer(), flush=True)
probes = [
    ("close-unknown", 4, struct.pack(">I", 1) + never),
    ("read-unknown", 5, struct.pack(">I", 2) + never + struct.pack(">QI", 0, 10)),
    ("write-unknown", 6, struct.pack(">I", 3) + never + struct.pack(">Q", 0) + string(b"x")),
    ("fstat-unknown", 8, struct.pack(">I", 4) + never),
    ("fsetstat-unknown", 10, struct.pack(">I", 5) + never + struct.pack(">I", 0)),
    ("readdir-unknown", 12, struct.pack(">I", 6) + never),
    ("close-short", 4, struct.pack(">I", 7) + string(b"\x00\x00")),
]
for name, kind, body in probes:
    s.send(kind, body)
    print(name, s.answer(), flush=True)
# A folder opened and closed: its handle is no longer open.
s.send(11, struct.pack(">I", 8) + string(b"."))
reply = s.process.stdout.read(4)
data = s.process.stdout.read(struct.unpack(">I", reply)[0])
handle = data[5:]
s.send(4, struct.pack(">I", 9) + handle)
print("close-dir", s.answer(), flush=True)
s.send(4, struct.pack(">I", 10) + handle)
print("close-closed", s.answer(), flush=True)
s.send(12, struct.pack(">I", 11) + handle)
print("readdir-closed", s.answer(), flush=True)
s.send(1, struct.pack(">I", 3))
print("second-init", s.answer(), flush=True)
s.send(17, struct.pack(">I", 12) + string(b"."))
print("stat-after", s.answer().split(" ")[0], flush=True)
s.end()
old = Session(ssh, version=2)
print("init-2", old.answer(), flush=True)
old.send(17, struct.pack(">I", 1) + string(b"."))
print("stat-after-init-2", old.answer().split(" ")[0], flush=True)
old.end()
