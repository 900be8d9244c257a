#!/usr/bin/env bash
# Installs what is missing, builds the runnable tree as the user who runs it
# (the tests come with scripts/test.sh), and starts the program through
# sudo when that user is not root (scripts/start.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" runtime
if [ -x "$root/build/bin/TORVA" ]; then
  exec bash "$root/scripts/start.sh" "$root/build/bin/TORVA" "$@"
fi
echo "Built the engine libraries in build/bin; the TORVA program is not part of the build yet."
