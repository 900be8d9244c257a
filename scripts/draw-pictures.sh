#!/bin/sh
# Draws the tool-bar and home-button pictures of scripts/draw-pictures.cpp
# into the plug-ins' resource folders (the PNG files are kept in the tree;
# run this after changing a drawing).
# Usage: scripts/draw-pictures.sh
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O1 -fPIC -o "$work/draw-pictures" "$root/scripts/draw-pictures.cpp" \
  $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$work/draw-pictures" "$root"
