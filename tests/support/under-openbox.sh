#!/bin/sh
# Runs a test under openbox on the X server of DISPLAY (xvfb-run makes one).
exec "$(dirname "$0")/under-window-manager.sh" openbox "$@"
