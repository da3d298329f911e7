#!/usr/bin/python3
"""OpenSSH's sftp-server behind a shim that cuts the session at an exact request, once.

Run as the server's sftp subsystem with the path of a plan file. The plan is one line,
"KIND COUNT HOW", read when the session starts:
  write N  - the cut falls on the WRITE that would take the content passed on past N bytes
             (0: the first WRITE);
  open N   - the cut falls on the OPEN for writing after the first N;
  rename N - the cut falls on the rename (plain or posix-rename@openssh.com) after the first N;
  read N   - the cut falls on the READ that would ask for content past N bytes of its file;
  close N  - the cut falls on the CLOSE of a handle after the first N;
and HOW is what the cut is:
  end    - the sftp-server is killed and the session ends, as when the server's side goes away;
  close  - nothing more is passed on; the sftp-server answers what it was passed, then the session
           ends, as when the server's side ends the session in good order;
  hold   - nothing more is passed on (answers to what was passed on still come back) until the
           client closes the session;
  refuse - the cut request alone is answered with a failure status and not passed on;
  late   - the cut request is passed on, and every answer from then on comes back half a second late;
  mute   - once everything passed on before it is answered, the cut request and what follows are
           passed on, and no answer from then on comes back.
At the cut the file PLAN.cut is made and the plan's line is removed, so the next session takes the
next line, and with none left passes everything. Without a plan everything passes.
"""
import os
import struct
import subprocess
import sys
import threading
import time

PLAN = sys.argv[1]
SSH_FXP_OPEN, SSH_FXP_CLOSE, SSH_FXP_READ, SSH_FXP_WRITE = 3, 4, 5, 6
SSH_FXP_RENAME, SSH_FXP_STATUS, SSH_FXP_EXTENDED = 18, 101, 200
SSH_FXF_WRITE = 0x02

try:
    with open(PLAN) as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    kind, count, how = lines[0].split()
    count = int(count)
    later = lines[1:]
except (OSError, ValueError, IndexError):
    kind, count, how, later = "none", 0, "end", []

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, bufsize=0)
out_lock = threading.Lock()


def send_out(data):
    with out_lock:
        view = memoryview(data)
        while view:
            view = view[os.write(1, view):]


answered = threading.Condition()
replies_passed = 0  # whole answers passed back: every request has one


late = threading.Event()
mute = threading.Event()


def pass_replies():
    global replies_passed
    pending = b""
    client_gone = False
    while True:
        data = os.read(server.stdout.fileno(), 65536)
        if not data:
            return
        if late.is_set():
            time.sleep(0.5)
        if mute.is_set() or client_gone:
            continue
        # A client that went while answers were on their way: the rest is read and dropped, so the
        # sftp-server is never left blocked on a full pipe and ends with its input.
        try:
            send_out(data)
        except OSError:
            client_gone = True
            continue
        pending += data
        whole = 0
        while len(pending) >= 4 and len(pending) >= 4 + struct.unpack_from(">I", pending)[0]:
            pending = pending[4 + struct.unpack_from(">I", pending)[0]:]
            whole += 1
        if whole:
            with answered:
                replies_passed += whole
                answered.notify_all()


replies = threading.Thread(target=pass_replies, daemon=True)
replies.start()


def read_exact(n):
    data = b""
    while len(data) < n:
        got = os.read(0, n - len(data))
        if not got:
            return None
        data += got
    return data


def string_at(body, at):
    (length,) = struct.unpack_from(">I", body, at)
    return body[at + 4:at + 4 + length], at + 4 + length


passed = 0  # content bytes of WRITEs, or OPENs for writing, passed on
requests_passed = 0
holding = False
while True:
    header = read_exact(4)
    if header is None:
        break
    body = read_exact(struct.unpack(">I", header)[0])
    if body is None:
        break
    if holding:
        continue
    kind_byte = body[0]
    cut = False
    if kind == "write" and kind_byte == SSH_FXP_WRITE:
        _, at = string_at(body, 5)
        data, _ = string_at(body, at + 8)
        cut = passed + len(data) > count
        passed += 0 if cut else len(data)
    elif kind == "read" and kind_byte == SSH_FXP_READ:
        _, at = string_at(body, 5)
        offset, length = struct.unpack_from(">QI", body, at)
        cut = offset + length > count
    elif kind == "rename" and kind_byte in (SSH_FXP_RENAME, SSH_FXP_EXTENDED):
        if kind_byte == SSH_FXP_RENAME or string_at(body, 5)[0] == b"posix-rename@openssh.com":
            cut = passed >= count
            passed += 1
    elif kind == "close" and kind_byte == SSH_FXP_CLOSE:
        cut = passed >= count
        passed += 1
    elif kind == "open" and kind_byte == SSH_FXP_OPEN:
        _, at = string_at(body, 5)
        (flags,) = struct.unpack_from(">I", body, at)
        if flags & SSH_FXF_WRITE:
            cut = passed >= count
            passed += 1
    if cut:
        kind = "none"
        try:
            if later:
                with open(PLAN + ".next", "w") as f:
                    f.write("\n".join(later) + "\n")
                os.replace(PLAN + ".next", PLAN)
            else:
                os.remove(PLAN)
        except OSError:
            pass
        open(PLAN + ".cut", "w").close()
        if how == "end":
            server.kill()
            os._exit(0)
        if how == "close":
            # sftp-server drops the answers it has not written when its input ends: it ends once
            # everything passed on is answered.
            with answered:
                answered.wait_for(lambda: replies_passed >= requests_passed)
            break
        if how == "hold":
            holding = True
            continue
        if how == "mute":
            with answered:
                answered.wait_for(lambda: replies_passed >= requests_passed)
        if how in ("late", "mute"):
            (late if how == "late" else mute).set()
            server.stdin.write(header + body)
            requests_passed += 1
            continue
        (request_id,) = struct.unpack_from(">I", body, 1)
        message = b"refused by the test"
        status = struct.pack(">BII", SSH_FXP_STATUS, request_id, 4) + struct.pack(
            ">I", len(message)) + message + struct.pack(">I", 0)
        send_out(struct.pack(">I", len(status)) + status)
        continue
    server.stdin.write(header + body)
    requests_passed += 1

server.stdin.close()
server.wait()
replies.join()
