#!/bin/sh
# Screenshots of packet saving, each shown alone with the application's
# style sheet on a virtual X server: the save settings page, the save-path
# panel of the analysis start pages and the capture filter dialog, as
# <build>/screenshots/save-settings.png, save-path.png and save-filter.png.
# Usage: scripts/screenshot-packetsave.sh [build-dir]   (default: build)
shot_program=packetsave_shot
. "$(dirname "$0")/screenshot-common.sh"

shoot_window 1024x768x24 "$out/save-settings.png" page
shoot_window 1024x768x24 "$out/save-path.png" panel
shoot_window 1024x768x24 "$out/save-filter.png" dialog
