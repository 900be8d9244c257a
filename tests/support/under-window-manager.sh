#!/bin/sh
# Runs a test under the window manager named first (openbox or icewm) on the
# X server of DISPLAY (xvfb-run makes one): which window stays above which,
# what a click raises and which window a new one takes the keyboard from is
# the window manager's to say. Its own configuration, whoever runs it.
set -u
name=$1
shift
case "$name" in
openbox) openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml >/dev/null 2>&1 & ;;
icewm) icewm >/dev/null 2>&1 & ;;
*)
  echo "no such window manager here: $name" >&2
  exit 1
  ;;
esac
wm=$!
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "$name did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done
TORVA_WINDOW_MANAGER=$name "$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
