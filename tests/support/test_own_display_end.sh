#!/bin/sh
# own-display.sh ended as CTest's time limit ends a test: SIGKILL to it and
# to every process under it at once, each stopped first so that none
# answers another's end. Nothing of that server or folder may stay.
# Usage: test_own_display_end.sh OWN-DISPLAY-SCRIPT
set -u
own_display=$1
# Waits for states, bounded only against a hang: in tenths of a second.
guard=600
out=$(mktemp -d "${TMPDIR:-/tmp}/torva-display-end.XXXXXX") || exit 1
trap 'rm -rf "$out"' EXIT

# The script and every process under it, the script first.
tree() {
  echo "$1"
  for child in $(ps -o pid= --ppid "$1"); do
    tree "$child"
  done
}

"$own_display" sh -c 'echo "$DISPLAY $XAUTHORITY" >"$1.part" && mv "$1.part" "$1" && exec sleep 600' \
  sh "$out/seen" &
runner=$!
tries=0
until [ -s "$out/seen" ]; do
  tries=$((tries + 1))
  if ! kill -0 "$runner" 2>/dev/null || [ "$tries" -gt "$guard" ]; then
    echo "FAIL: the test under the display never ran" >&2
    # shellcheck disable=SC2046
    kill $(tree "$runner") 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
read -r display auth <"$out/seen"
number=${display#:}
work=${auth%/auth}

pids=$(tree "$runner")
server=
for pid in $pids; do
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ] && server=$pid
done
if [ -z "$server" ] || ! [ -d "$work" ] || ! grep -q " /tmp/.X11-unix/X$number\$" /proc/net/unix; then
  echo "FAIL: no server of $display listening, with its folder $work, under the script: $pids" >&2
  # shellcheck disable=SC2086
  kill $pids
  exit 1
fi
# shellcheck disable=SC2086
kill -STOP $pids
# shellcheck disable=SC2086
kill -KILL $pids
wait "$runner" 2>/dev/null

# What the dead server or script left: the display's socket file while
# nobody listens there (another test's server may take the display
# meanwhile), the server's lock, the folder.
left() {
  [ -e "$work" ] && echo "$work"
  [ -e "/tmp/.X11-unix/X$number" ] && ! grep -q " /tmp/.X11-unix/X$number\$" /proc/net/unix &&
    echo "/tmp/.X11-unix/X$number"
  [ -e "/tmp/.X$number-lock" ] && read -r owner <"/tmp/.X$number-lock" && [ "$owner" = "$server" ] &&
    echo "/tmp/.X$number-lock"
}
tries=0
while [ -n "$(left)" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt "$guard" ]; then
    echo "FAIL: left after the display's end: $(left)" >&2
    exit 1
  fi
  sleep 0.1
done
echo "nothing left of $display"
