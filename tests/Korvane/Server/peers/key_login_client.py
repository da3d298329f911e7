"""A scripted SSH client (python3-asyncssh) that signs in with a private key.

Usage: key_login_client.py PORT USER KEY [SIGNATURE_ALGORITHM]. asyncssh asks the server whether
it takes the key before it signs, and signs under the algorithm the server's "server-sig-algs"
names (or the one given). Prints "signed in" and the output of "echo ok", or "refused".
"""
import asyncio
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402


async def main(port, user, key, algorithms):
    options = {"signature_algs": algorithms} if algorithms else {}
    try:
        async with asyncssh.connect("127.0.0.1", port, username=user, client_keys=[key], known_hosts=None,
                                    password=None, preferred_auth="publickey", **options) as connection:
            print("signed in", flush=True)
            result = await connection.run("echo ok", check=False)
            print(result.stdout.strip(), flush=True)
    except asyncssh.PermissionDenied:
        print("refused", flush=True)


asyncio.run(main(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]))
