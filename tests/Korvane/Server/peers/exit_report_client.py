"""A scripted SSH client (python3-asyncssh) that reports how each session ended.

Usage: exit_report_client.py PORT USER PASSWORD COMMAND... Runs each COMMAND ("-" asks for a
shell instead) on a session of its own, with no input, and prints one line per session:
  COMMAND: status N
  COMMAND: signal NAME core True|False message 'TEXT'
"""
import asyncio
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402


async def main(port, user, password, commands):
    async with asyncssh.connect("127.0.0.1", port, username=user, password=password, known_hosts=None,
                                client_keys=None) as connection:
        for command in commands:
            result = await connection.run(None if command == "-" else command, input="", check=False)
            if result.exit_signal:
                name, core, message, _ = result.exit_signal
                print(f"{command}: signal {name} core {core} message {message!r}", flush=True)
            else:
                print(f"{command}: status {result.exit_status}", flush=True)


asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]))
