#!/usr/bin/env bash
# Makes a run folder beside the build (the executable, the script archive and
# the configuration files) and starts the client in it.
# Usage: scripts/start-client.sh <build dir> [run folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: start-client.sh <build dir> [run folder]}" && pwd)
run="${2:-$build/run}"
bin="$build/src/client/mv/mvmain"
mkdir -p "$run"
cp -f "$bin/morvane" "$bin/mvpython.zip" "$run/"
# Configuration the program reads at start; the game's own settings files
# are written back by the program, so an existing one is kept.
[ -f "$run/morvane.cfg" ] || cp "$root/data/run/morvane.cfg" "$run/"
[ -f "$run/login.cfg" ] || cp "$root/data/run/login.cfg" "$run/"
[ -f "$run/client.cfg" ] || cp "$root/data/run/client.cfg" "$run/"
# The bundled content and the build's compiled effects, reached through
# morvane.cfg's [Paths].
[ -e "$run/data" ] || ln -s "$root/data" "$run/data"
ln -sfn "$bin/effects" "$run/effects"
cd "$run"
# No display means no windows: message boxes print and take their default.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export MV_HEADLESS=1
fi
echo "Starting morvane in $run"
exec ./morvane /NoPatch
