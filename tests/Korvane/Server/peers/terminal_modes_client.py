"""Runs OpenSSH's ssh (the command after "--") on a pseudo-terminal whose interrupt, erase and kill
characters are ^X, ^H and ^K and whose TERM is vt220, waits for the far shell's prompt, asks it for
`stty -a` and its TERM, and prints everything the terminal showed.

Usage: terminal_modes_client.py PROMPT -- ssh -tt OPTIONS... USER@HOST
"""
import os
import pty
import select
import subprocess
import sys
import termios
import time

prompt = sys.argv[1].encode()
command = sys.argv[sys.argv.index("--") + 1:]
master, slave = pty.openpty()
attributes = termios.tcgetattr(slave)
attributes[6][termios.VINTR] = b"\x18"
attributes[6][termios.VERASE] = b"\x08"
attributes[6][termios.VKILL] = b"\x0b"
termios.tcsetattr(slave, termios.TCSANOW, attributes)
environment = dict(os.environ, TERM="vt220")
process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=environment,
                           start_new_session=True)
os.close(slave)

seen = b""
asked = False
# Bounds a hang only: the far shell answers as soon as it runs.
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 1)
    if not ready:
        if process.poll() is not None:
            break
        continue
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    if not asked and prompt in seen:
        asked = True
        os.write(master, b"stty -a; echo TERM=$TERM; exit\r")
process.wait(timeout=60)
sys.stdout.write(seen.decode("utf-8", "replace"))
sys.exit(0 if asked else 1)
