#!/bin/sh
# Runs a test on a virtual X server of its own, under the window manager
# named (openbox or icewm) when one is: which window stays above which,
# what a click raises and which window a new one takes the keyboard from is
# the window manager's to say. The server picks a free display itself as it
# takes it (-displayfd), so tests started at the same moment never share
# one, as they did when a display was chosen by looking for a free lock
# file. Both end with the test, and what they leave goes however the test
# ends; its exit status is the test's.
# Usage: own-display.sh [--window-manager openbox|icewm] COMMAND...
set -u
wm_name=
if [ "${1:-}" = --window-manager ]; then
  wm_name=$2
  shift 2
fi
case "$wm_name" in
'' | openbox | icewm) ;;
*)
  echo "no such window manager here: $wm_name" >&2
  exit 1
  ;;
esac
# A bound for the server's and the manager's start that a loaded machine
# never meets: in tenths of a second.
bound=600

work=$(mktemp -d "${TMPDIR:-/tmp}/torva-display.XXXXXX") || exit 1
server=
wm=
stop() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# When a process started: with its id, it names that process alone, where
# the id alone may name another once it ended.
started() {
  sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}
self_start=$(started $$)

# Only clients with the cookie reach the server.
cookie=$(mcookie)
XAUTHORITY=$work/auth
export XAUTHORITY
: >"$XAUTHORITY"
# The server takes every cookie of its file, whatever display it names.
xauth add :0 . "$cookie" || exit 1
# -noreset: the server keeps going as it is when its last client leaves.
# Resetting then, it dropped a client that connected meanwhile: the window
# manager, started as the check below left, or the test's first program,
# could not open the display.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp -auth "$XAUTHORITY" \
  3>"$work/display" >"$work/server.log" 2>&1 &
server=$!
server_start=$(started "$server")

# CTest's time limit kills the test's whole process tree at once (SIGKILL
# to every process under it), which no trap sees: the server would leave
# its lock file and socket, this script its folder. A watcher outside the
# tree (its parent ends at once) removes them once this script is gone.
# It ends only what this script started: by then an id may have been
# taken by another test's process.
# Whether the process that started at $2 with the id $1 runs.
running() {
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) && [ "${state%% *}" != Z ] &&
    [ -n "$2" ] && [ "$(echo "$state" | cut -d' ' -f20)" = "$2" ]
}
# Whether a socket is bound to the path.
listening() {
  grep -q " $1\$" /proc/net/unix
}
watch_end() {
  while running $$ "$self_start" && [ -d "$work" ]; do
    sleep 1
  done
  # Gone by its own end, which cleared up.
  [ -d "$work" ] || return
  read -r wm_pid wm_start <"$work/wm.pid" 2>/dev/null
  [ -n "${wm_pid:-}" ] && running "$wm_pid" "$wm_start" && kill "$wm_pid"
  running "$server" "$server_start" && kill "$server"
  tries=0
  while running "$server" "$server_start" && [ "$tries" -lt "$bound" ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  number=$(cat "$work/display" 2>/dev/null)
  if [ -n "$number" ] && ! running "$server" "$server_start"; then
    # The socket file, unless a server took the display since.
    listening "/tmp/.X11-unix/X$number" || rm -f "/tmp/.X11-unix/X$number"
    read -r owner <"/tmp/.X$number-lock" && [ "$owner" = "$server" ] && rm -f "/tmp/.X$number-lock"
  fi
  rm -rf "$work"
}
(watch_end &) </dev/null >/dev/null 2>&1
# The number comes once the server listens.
tries=0
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
  tries=$((tries + 1))
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -gt "$bound" ]; then
    echo "the X server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
xauth add "$DISPLAY" . "$cookie" || exit 1
# The display is ours once a client of ours gets through to it with the
# cookie.
tries=0
until xdpyinfo >/dev/null 2>&1; do
  tries=$((tries + 1))
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -gt "$bound" ]; then
    echo "no client got through to the X server of $DISPLAY:" >&2
    xdpyinfo 2>&1 | head -3 >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done

if [ -n "$wm_name" ]; then
  case "$wm_name" in
  openbox)
    # Its own configuration, whoever runs it.
    openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml >"$work/wm.log" 2>&1 &
    title=Openbox
    ;;
  icewm)
    icewm >"$work/wm.log" 2>&1 &
    title=IceWM
    ;;
  esac
  wm=$!
  echo "$wm $(started "$wm")" >"$work/wm.pid"
  # Ours owns the screen once it names itself on the root window and still
  # runs: a manager that finds the screen taken ends at once.
  tries=0
  until check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) &&
    xprop -id "${check##* }" _NET_WM_NAME 2>/dev/null | grep -q "= \"$title"; do
    tries=$((tries + 1))
    if ! kill -0 "$wm" 2>/dev/null; then
      wait "$wm"
      echo "$wm_name ended (status $?) before it took the screen of $DISPLAY:" >&2
      cat "$work/wm.log" >&2
      wm=
      exit 1
    fi
    if [ "$tries" -gt "$bound" ]; then
      echo "$wm_name did not take the screen of $DISPLAY within $((bound / 10)) s:" >&2
      cat "$work/wm.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "$wm_name ended as it took the screen of $DISPLAY:" >&2
    cat "$work/wm.log" >&2
    wm=
    exit 1
  fi
  TORVA_WINDOW_MANAGER=$wm_name
  export TORVA_WINDOW_MANAGER
fi

"$@"
status=$?
if [ -n "$wm" ] && ! kill -0 "$wm" 2>/dev/null; then
  echo "$wm_name ended while the test ran:" >&2
  cat "$work/wm.log" >&2
fi
exit "$status"
