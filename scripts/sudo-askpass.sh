#!/usr/bin/env bash
# sudo's password helper for scripts/start.sh's start of the program: sudo
# calls it where it still wants a password for the start itself. It asks
# on the terminal, or through the operator's own helper where they named
# one, once: called again, the answer was wrong. Each call is noted in the
# file start.sh names, "refused" where it gave sudo no password, so that
# start.sh knows that sudo did not start the program (sudo then ends with 1,
# as the program may too).
set -u
asked=${TORVA_SUDO_ASKED:?}
refuse() {
  echo refused >>"$asked"
  exit 1
}
[ -s "$asked" ] && refuse
echo asked >>"$asked"
password=
if [ -n "${TORVA_SUDO_ASKPASS:-}" ]; then
  password=$("$TORVA_SUDO_ASKPASS" "$@") || refuse
elif (: </dev/tty) 2>/dev/null; then
  IFS= read -r -s -p "${1:-Password: }" password </dev/tty 2>/dev/tty || refuse
  echo >/dev/tty
fi
[ -n "$password" ] || refuse
printf '%s\n' "$password"
