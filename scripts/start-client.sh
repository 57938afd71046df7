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
# The shader compiler's module, which the program looks for beside itself
# first (a build without LLVM has none: every shader is interpreted).
module="$build/compat/d3dx9/mvshaderjit.so"
if [ -f "$module" ]; then
  cp -f "$module" "$run/"
fi
# Configuration the program reads at start; the game's own settings files
# are written back by the program, so an existing one is kept.
[ -f "$run/morvane.cfg" ] || cp "$root/data/run/morvane.cfg" "$run/"
[ -f "$run/login.cfg" ] || cp "$root/data/run/login.cfg" "$run/"
[ -f "$run/client.cfg" ] || cp "$root/data/run/client.cfg" "$run/"
# The bundled content and what the build generates (the start zone, in
# <build>/data), reached through morvane.cfg's [Paths] as one folder: a tree
# of links, with a folder of its own where both sides hold a folder of one
# name and else a link to the entry (to the build's file when both hold one).
# Made again at every start, so an entry gone from either side goes from it
# too; only links and the emptied folders are taken away, never a file put
# there by hand. An old link to the whole source data folder is replaced.
link_tree() {
  local into=$1
  shift
  mkdir -p "$into"
  local name folder file
  local -a folders
  while IFS= read -r name; do
    folders=() file=""
    for folder in "$@"; do
      if [ -d "$folder/$name" ]; then
        folders+=("$folder/$name")
      elif [ -e "$folder/$name" ] || [ -L "$folder/$name" ]; then
        file="$folder/$name"
      fi
    done
    if [ -n "$file" ]; then
      ln -sfn "$file" "$into/$name"
    elif [ ${#folders[@]} -gt 1 ]; then
      link_tree "$into/$name" "${folders[@]}"
    else
      ln -sfn "${folders[0]}" "$into/$name"
    fi
  done < <(for folder in "$@"; do ls -A "$folder"; done | sort -u)
}
if [ -L "$run/data" ]; then
  rm -f "$run/data"
elif [ -d "$run/data" ]; then
  find "$run/data" -type l -delete
  find "$run/data" -mindepth 1 -depth -type d -empty -delete
fi
data_trees=("$root/data")
[ -d "$build/data" ] && data_trees+=("$build/data")
link_tree "$run/data" "${data_trees[@]}"
ln -sfn "$bin/effects" "$run/effects"
cd "$run"
# No display means no windows: message boxes print and take their default.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export MV_HEADLESS=1
fi
echo "Starting morvane in $run"
exec ./morvane /NoPatch
