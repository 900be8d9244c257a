#!/usr/bin/env bash
# Starts the built program: through sudo when not run as root, so that it
# captures (it becomes the user again at once, keeping CAP_NET_RAW and
# CAP_NET_ADMIN alone); only the start goes through sudo, the build tree
# stays the user's. Whenever sudo does not start it (sudo missing, the
# password refused, sudo allowing other commands but not this one), says so
# and starts the program plainly, without the right to capture; the
# program then tells that on its own too, for an operator who started it
# without a terminal.
# Usage: start.sh PROGRAM [ARGUMENT...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program=$1
shift
if [ "$(id -u)" -eq 0 ]; then
  exec "$program" "$@"
fi
plain() {
  echo "$1: TORVA starts as $(id -un) and cannot capture." >&2
  exec "$program" "${@:2}"
}
command -v sudo >/dev/null 2>&1 || plain "sudo is not installed" "$@"
# Asks for the password here, where sudo wants one, and whether sudo starts
# this command at all: a refusal is told rather than taken for the
# program's own failure.
sudo -l -- "$program" "$@" >/dev/null || plain "sudo refused to start it" "$@"

# The start's end of 1 is the program's, or sudo's refusal all the same:
# sudo asks for any password it still wants through sudo-askpass.sh, which
# notes whether sudo got none. sudo is this shell's child, as it was for the
# question (without a terminal, sudo keeps a password for the asker's
# parent), and hears the TERM and HUP this shell is sent; Ctrl+C reaches
# it from the terminal itself.
asked=$(mktemp "${TMPDIR:-/tmp}/torva-sudo.XXXXXX")
trap 'rm -f "$asked"' EXIT
# The operator's own helper, where they named one, still asks.
own_askpass=${SUDO_ASKPASS:-}
TORVA_SUDO_ASKED=$asked TORVA_SUDO_ASKPASS=$own_askpass SUDO_ASKPASS="$here/sudo-askpass.sh" \
  sudo -A -- "$program" "$@" <&0 &
sudo=$!
trap 'kill -TERM "$sudo" 2>/dev/null' TERM
trap 'kill -HUP "$sudo" 2>/dev/null' HUP
trap : INT
status=0
wait "$sudo" || status=$?
# A signal this shell handed on ends the wait before sudo ended.
while [ "$status" -gt 128 ] && kill -0 "$sudo" 2>/dev/null; do
  status=0
  wait "$sudo" || status=$?
done
if grep -q '^refused$' "$asked"; then
  rm -f "$asked"
  plain "sudo took no password to start it" "$@"
fi
exit "$status"
