"""A scripted SSH client (python3-paramiko) for the server's terminal requests.

Usage: terminal_session_client.py PORT USER PASSWORD. On a session channel it asks for a 132 x 50
terminal and waits for the answer (paramiko waits for it before anything else), then for a shell:
  terminal granted|refused
  shell started|refused
then, with a shell, what the shell wrote after it was sent "exit". Last, on a second session
without a terminal, the output of the command "echo ok" (the connection is still in step):
  command: ok
"""
import sys
import warnings

warnings.simplefilter("ignore")
import paramiko  # noqa: E402

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
transport = paramiko.Transport(("127.0.0.1", port))
transport.connect(username=user, password=password)

channel = transport.open_session(timeout=10)
try:
    channel.get_pty(term="xterm", width=132, height=50)
    print("terminal granted", flush=True)
except paramiko.SSHException:
    print("terminal refused", flush=True)
    channel = transport.open_session(timeout=10)
try:
    channel.invoke_shell()
    print("shell started", flush=True)
    channel.sendall(b"exit\n")
    output = b""
    while True:
        chunk = channel.recv(4096)
        if not chunk:
            break
        output += chunk
    print(output.decode().replace("\n", "|"), flush=True)
except paramiko.SSHException:
    print("shell refused", flush=True)

command = transport.open_session(timeout=10)
command.exec_command("echo ok")
print("command: " + command.makefile().read().decode().strip(), flush=True)
transport.close()
