#!/bin/sh
# Screenshot of the event-threshold settings page with the items of both
# analysis plug-ins, in the application's style, shown alone on a virtual
# X server: <build>/screenshots/event-thresholds.png.
# Usage: scripts/screenshot-thresholds.sh [build-dir]   (default: build)
shot_program=torva_threshold_shots
. "$(dirname "$0")/screenshot-common.sh"

shoot_window 1024x768x24 "$out/event-thresholds.png" "$root/mui/zh_cn/torva.qss"
