"""An SSH client that sends the server what it cannot know (python3-paramiko).

Usage: odd_client.py PORT USER PASSWORD. Announces itself as "SSH-1.99-OddClient", logs in with the
password, sends messages of numbers 192 and 200 and an UNIMPLEMENTED of its own, then runs
"echo one" and "echo two". Around the login it sends IGNOREs the way paramiko's keep-alive does,
bare bytes without a string's length: 0 and 10 bytes before it, 0, 140,000 and 250,000 after it. Prints "sent N as SEQ" for each unknown message, "unimplemented SEQ" for
every UNIMPLEMENTED the server sends back, and the output of each command; exits 0 when both
commands ran.
"""
import sys
import threading
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402
from paramiko.common import MSG_UNIMPLEMENTED  # noqa: E402

answers = threading.Condition()
answered = []


def say(text):
    print(text, flush=True)


def on_unimplemented(transport, message):
    seq = message.get_int()
    say("unimplemented %d" % seq)
    with answers:
        answered.append(seq)
        answers.notify_all()


def send_raw(transport, number, body=b""):
    message = paramiko.Message()
    message.add_byte(bytes([number]))
    message.add_bytes(body)
    with transport.packetizer._Packetizer__write_lock:
        seq = transport.packetizer._Packetizer__sequence_number_out
        transport._send_message(message)
    say("sent %d as %d" % (number, seq))
    return seq


def run(transport, command):
    channel = transport.open_session(timeout=30)
    channel.exec_command(command)
    output = b""
    while True:
        chunk = channel.recv(4096)
        if not chunk:
            break
        output += chunk
    status = channel.recv_exit_status()
    channel.close()
    say("output %r status %d" % (output.decode(), status))


def main(port, user, password):
    transport = paramiko.Transport(("127.0.0.1", port))
    transport.local_version = "SSH-1.99-OddClient"
    handlers = dict(paramiko.Transport._handler_table)
    handlers[MSG_UNIMPLEMENTED] = on_unimplemented
    transport._handler_table = handlers
    transport.start_client(timeout=30)
    for size in (0, 10):
        transport.send_ignore(size)
    transport.auth_password(user, password)
    for size in (0, 140000, 250000):
        transport.send_ignore(size)
    sent = [send_raw(transport, 192, b"anything at all"), send_raw(transport, 200)]
    unimplemented = paramiko.Message()
    unimplemented.add_byte(bytes([MSG_UNIMPLEMENTED]))
    unimplemented.add_int(1)
    transport._send_message(unimplemented)
    run(transport, "echo one")
    run(transport, "echo two")
    with answers:
        answers.wait_for(lambda: all(seq in answered for seq in sent), timeout=30)
    transport.close()
    return 0


sys.exit(main(int(sys.argv[1]), sys.argv[2], sys.argv[3]))
