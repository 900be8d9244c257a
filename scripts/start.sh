#!/usr/bin/env bash
# Starts the built program: through sudo when not run as root, so that it
# captures (it becomes the user again at once, keeping CAP_NET_RAW and
# CAP_NET_ADMIN alone); only the start goes through sudo, the build tree
# stays the user's. Where sudo is missing or refused, says so and starts
# the program plainly, without the right to capture.
# Usage: start.sh PROGRAM [ARGUMENT...]
set -euo pipefail
program=$1
shift
if [ "$(id -u)" -eq 0 ]; then
  exec "$program" "$@"
fi
if ! command -v sudo >/dev/null 2>&1; then
  echo "sudo is not installed: TORVA starts as $(id -un) and cannot capture." >&2
  exec "$program" "$@"
fi
# Asks for the password here, so that a refusal is told rather than taken
# for the program's own failure.
if ! sudo -v; then
  echo "sudo refused: TORVA starts as $(id -un) and cannot capture." >&2
  exec "$program" "$@"
fi
exec sudo -- "$program" "$@"
