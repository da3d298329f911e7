"""A crowd of clients that finish the key exchange and then never log in, and one user who logs in
beside them (python3-paramiko).

Usage: preauth_crowd.py PORT USER SECRET N TRIES. Opens N connections that finish the key exchange
and stay unauthenticated, then logs USER in on a fresh connection and runs "echo in", trying up to
TRIES connections (a server past its start limit drops some at random, as sshd's MaxStartups does).
SECRET is the password, or "key:PATH" for a private key file. Prints "held H dropped D", then
"logged in at try T" or "locked out"; exits 0 once logged in.
"""
import logging
import socket
import sys
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402

# A connection the server drops at once is expected here: no traceback for it.
logging.getLogger("paramiko").addHandler(logging.NullHandler())
logging.getLogger("paramiko").propagate = False


def started(port):
    transport = paramiko.Transport(socket.create_connection(("127.0.0.1", port), timeout=30))
    try:
        transport.start_client(timeout=30)
    except (paramiko.SSHException, EOFError, OSError):
        transport.close()
        return None
    return transport


def log_in(transport, user, secret):
    if secret.startswith("key:"):
        transport.auth_publickey(user, paramiko.Ed25519Key.from_private_key_file(secret[4:]))
    else:
        transport.auth_password(user, secret)
    channel = transport.open_session(timeout=30)
    channel.exec_command("echo in")
    output = b""
    while True:
        chunk = channel.recv(64)
        if not chunk:
            break
        output += chunk
    return output == b"in\n"


def main(port, user, secret, count, tries):
    crowd = [started(port) for _ in range(count)]
    held = [t for t in crowd if t is not None and t.is_active()]
    print("held %d dropped %d" % (len(held), count - len(held)), flush=True)
    for attempt in range(1, tries + 1):
        transport = started(port)
        if transport is None:
            continue
        try:
            if log_in(transport, user, secret):
                print("logged in at try %d" % attempt, flush=True)
                return 0
        except (paramiko.SSHException, EOFError, OSError):
            pass
        finally:
            transport.close()
    print("locked out", flush=True)
    return 1


sys.exit(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])))
