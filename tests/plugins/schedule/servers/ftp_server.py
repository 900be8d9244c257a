#!/usr/bin/python3
"""An FTP server for the delivery tests, on 127.0.0.1 and a free port (or the
one given): one user with write rights in the given folder (its root), but
for the sub-folders named read-only. Prints "READY <port>" once it listens
and runs until it is killed.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--read-only", action="append", default=[])
    parser.add_argument("--port", type=int, default=0, help="0: a free one")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmw")
    for folder in args.read_only:
        authorizer.override_perm(args.user, os.path.join(args.root, folder), perm="elr", recursive=True)
    handler = FTPHandler
    handler.authorizer = authorizer
    # Refused logins are answered at once: the tests wait for them.
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("READY %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
