"""A scripted SSH client (python3-paramiko) that tries what a client that never logs in may try.

Usage:
  hostile_client.py passwords PORT USER N RIGHT  N wrong passwords, then RIGHT, each after the
                                                   answer to the one before
  hostile_client.py keys PORT USER N             signed requests with N keys the server does not list
  hostile_client.py channels PORT USER PASSWORD N  N session channels on one connection
Prints one line per attempt ("refused", "accepted", or "channel open" / "channel refused CODE"),
then "cut off" if the server ended the connection; with channels, last, how many opened again
once the open ones were closed ("reopened N").
"""
import socket
import sys
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402


def connect(port):
    transport = paramiko.Transport(socket.create_connection(("127.0.0.1", port), timeout=30))
    transport.start_client(timeout=30)
    return transport


def attempts(transport, tries):
    for attempt in tries:
        try:
            attempt(transport)
            print("accepted", flush=True)
            return
        except paramiko.AuthenticationException:
            # paramiko reports a connection the server ended while it waited as a refusal too.
            if not transport.is_active():
                print("cut off", flush=True)
                return
            print("refused", flush=True)
        except (paramiko.SSHException, EOFError, OSError):
            print("cut off", flush=True)
            return


mode, port, user = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if mode == "passwords":
    count, right = int(sys.argv[4]), sys.argv[5]
    tries = [lambda t, i=i: t.auth_password(user, "wrong %d" % i) for i in range(count)]
    tries.append(lambda t: t.auth_password(user, right))
    attempts(connect(port), tries)
elif mode == "keys":
    keys = [paramiko.ECDSAKey.generate() for _ in range(int(sys.argv[4]))]
    attempts(connect(port), [lambda t, k=k: t.auth_publickey(user, k) for k in keys])
elif mode == "channels":
    transport = connect(port)
    transport.auth_password(user, sys.argv[4])
    channels = []
    for _ in range(int(sys.argv[5])):
        try:
            channels.append(transport.open_session(timeout=30))
            print("channel open", flush=True)
        except paramiko.ChannelException as refused:
            print("channel refused %d" % refused.code, flush=True)
    # Closed channels make room again.
    for channel in channels:
        channel.close()
    reopened = 0
    for _ in range(len(channels)):
        transport.open_session(timeout=30)
        reopened += 1
    print("reopened %d" % reopened, flush=True)
    transport.close()
