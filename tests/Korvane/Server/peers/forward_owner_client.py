"""A scripted SSH client (python3-paramiko) for the server's remote-forwarding tests.

Usage: forward_owner_client.py PORT USER PASSWORD. Connection A asks for a remote forward on
127.0.0.1 with a port the server chooses; connection B, of the same user, sends a cancel for it;
then A goes away. After each step it prints whether the forwarded port still takes connections:
  bound
  after-foreign-cancel listening|closed
  after-owner-left listening|closed
"""
import socket
import sys
import time
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def connect():
    transport = paramiko.Transport(("127.0.0.1", port))
    transport.connect(username=user, password=password)
    return transport


def listening(forwarded):
    try:
        with socket.create_connection(("127.0.0.1", forwarded), timeout=5):
            return True
    except OSError:
        return False


def settled(forwarded, expected):
    # The server closes a listener a moment after the request that ends it.
    deadline = time.monotonic() + 10
    while listening(forwarded) != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    return "listening" if listening(forwarded) else "closed"


owner = connect()
forwarded = owner.request_port_forward("127.0.0.1", 0)
print("bound", flush=True)
other = connect()
# The reply comes once the server has dealt with the cancel.
other.global_request("cancel-tcpip-forward", ("127.0.0.1", forwarded), wait=True)
print("after-foreign-cancel", "listening" if listening(forwarded) else "closed", flush=True)
owner.close()
print("after-owner-left", settled(forwarded, False), flush=True)
other.close()
