#!/bin/sh
# Screenshots of the scheduling plug-in on a virtual X server: the plan page
# with three plans, the plan dialog editing the weekly one, and the delivery
# settings page, each in the main window: <build>/screenshots/schedule-plans.png,
# schedule-plandialog.png and schedule-sendsetting.png.
# Usage: scripts/screenshot-schedule.sh [build-dir]   (default: build)
shot_program=torva_schedule_shots
. "$(dirname "$0")/screenshot-common.sh"

for page in plans plandialog sendsetting; do
  rm -rf "$work/config"
  shoot_window 1024x768x24 "$out/schedule-$page.png" "$page"
done
