#!/bin/sh
# own-display.sh ended as CTest's time limit ends a test: SIGKILL to it and
# to every process under it at once, each stopped first so that none
# answers another's end. Nothing of that server or folder may stay.
# With --id-taken, another process has taken the server's id by the time
# the watcher that clears up after the script looks, as ids come round
# again on a busy machine: it stays. That runs in a process id namespace
# of the test's own, where the next id can be chosen (root only).
# Usage: test_own_display_end.sh OWN-DISPLAY-SCRIPT [--id-taken]
set -u
own_display=$1
id_taken=${2:-}
if [ -n "$id_taken" ] && [ -z "${TORVA_TEST_OWN_IDS:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: chooses process ids in a namespace of its own: root only"
    exit 77
  fi
  TORVA_TEST_OWN_IDS=1 exec unshare --pid --fork --mount-proc sh "$0" "$@"
fi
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
watcher=
if [ -n "$id_taken" ]; then
  # The watcher: the script's copy outside its tree. It waits meanwhile.
  # shellcheck disable=SC2086
  ours=" $(printf '%s ' $pids)$$ "
  for pid in $(ps -o pid= -e); do
    case "$ours" in *" $pid "*) continue ;; esac
    [ "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" = "$(tr '\0' ' ' <"/proc/$runner/cmdline")" ] && watcher=$pid
  done
  if [ -z "$watcher" ]; then
    echo "FAIL: no watcher of the script found" >&2
    # shellcheck disable=SC2086
    kill $pids
    exit 1
  fi
  kill -STOP "$watcher"
fi
# shellcheck disable=SC2086
kill -STOP $pids
# shellcheck disable=SC2086
kill -KILL $pids
wait "$runner" 2>/dev/null
taker=
if [ -n "$id_taken" ]; then
  # Once the server's id is free, a process of ours takes it.
  tries=0
  while [ -e "/proc/$server" ] && [ "$tries" -le "$guard" ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  echo $((server - 1)) >/proc/sys/kernel/ns_last_pid
  sleep 600 &
  taker=$!
  if [ "$taker" != "$server" ]; then
    echo "FAIL: the server's id $server was not free for another process (it got $taker)" >&2
    kill "$taker" "$watcher"
    exit 1
  fi
  kill -CONT "$watcher"
fi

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
if [ -n "$taker" ]; then
  state=$(sed 's/.*) //' "/proc/$taker/stat" 2>/dev/null)
  if [ -z "$state" ] || [ "${state%% *}" = Z ]; then
    echo "FAIL: the watcher ended process $taker, which took its server's id after the server" >&2
    exit 1
  fi
  kill "$taker"
  echo "process $taker, which took its server's id, left alone"
fi
echo "nothing left of $display"
