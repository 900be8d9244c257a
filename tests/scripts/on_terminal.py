#!/usr/bin/env python3
"""Runs a command on a terminal of its own, as an operator at a terminal
would, and answers each password question on it with the next answer given
(a question beyond them gets an empty line). Prints what the terminal
showed, then "questions: N"; exits with the command's status, or 124 when
it outlasts the bound.

Usage: on_terminal.py [--answer WORDS]... [--bound SECONDS] -- COMMAND...
"""
import argparse
import os
import pty
import select
import signal
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--bound", type=float, default=120.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command

    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)

    shown = b""
    questions = 0
    # Where the search for the next question starts: a question is counted
    # once, however its text arrives in pieces.
    searched = 0
    deadline = time.monotonic() + options.bound
    status = None
    while status is None:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stdout.write(shown.decode(errors="replace"))
            print(f"\nquestions: {questions}\nthe command outlasted {options.bound} s")
            return 124
        ready, _, _ = select.select([terminal], [], [], min(left, 0.2))
        if ready:
            try:
                piece = os.read(terminal, 4096)
            except OSError:
                piece = b""
            shown += piece
            at = shown.find(b"password", searched)
            if at >= 0 and shown.rstrip().endswith(b":"):
                searched = len(shown)
                answer = options.answer[questions] if questions < len(options.answer) else ""
                questions += 1
                os.write(terminal, answer.encode() + b"\n")
            if piece:
                continue
            # The terminal's other side is closed: the command is ending.
            time.sleep(0.05)
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(code)
    # What the terminal still holds.
    while select.select([terminal], [], [], 0.1)[0]:
        try:
            piece = os.read(terminal, 4096)
        except OSError:
            break
        if not piece:
            break
        shown += piece
    sys.stdout.write(shown.decode(errors="replace"))
    print(f"\nquestions: {questions}")
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
