#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
if [ -x "$root/build/bin/TORVA" ]; then
  exec "$root/build/bin/TORVA" "$@"
fi
echo "Built the engine libraries in build/bin; the TORVA program is not part of the build yet."
