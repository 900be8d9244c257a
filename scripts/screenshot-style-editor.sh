#!/bin/sh
# Screenshot of the style sheet editor after F12, with a button picked by
# the selector tool, taken from a virtual X server:
# <build>/screenshots/style-editor.png.
# Usage: scripts/screenshot-style-editor.sh [build-dir]   (default: build)
shot_program=styleeditor_shot
. "$(dirname "$0")/screenshot-common.sh"

# The editor finds its language files beside the program.
mkdir -p "$work/bin/mui"
cp "$shots" "$work/bin/"
cp -r "$build/bin/mui/zh_cn" "$work/bin/mui/"
shots="$work/bin/styleeditor_shot"
shoot_window 1280x900x24 "$out/style-editor.png"
