#!/bin/sh
# Screenshots of the settings page (with two sample widgets stacked on it),
# of the network segment page (with two configured segments), each in the
# main window, and of the segment dialog editing the first segment, on a
# virtual X server: <build>/screenshots/settings.png, netsegment.png and
# segmentdialog.png.
# Usage: scripts/screenshot-settings.sh [build-dir]   (default: build)
shot_program=torva_settings_shots
. "$(dirname "$0")/screenshot-common.sh"

for page in settings netsegment segmentdialog; do
  rm -rf "$work/config"
  shoot_window 1024x768x24 "$out/$page.png" "$page"
done
