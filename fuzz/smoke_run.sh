#!/usr/bin/env bash
# smoke_run.sh <name> <fuzz program> <arguments...>
# Runs a fuzz target's smoke run with a temporary folder of its own (TMPDIR,
# in memory where the system has a memory file system), so that runs in
# parallel never see each other's files, and fails a run that exits well but
# leaves anything there, or leaves in /tmp or /dev/shm a new entry named
# after its process (a path written without TMPDIR; removed once listed).
set -u
name=$1
shift
base=/dev/shm
if [ ! -d "$base" ] || [ ! -w "$base" ]; then
  base=${TMPDIR:-/tmp}
fi
tmp=$(mktemp -d "$base/mv_fuzz_smoke_${name}.XXXXXX") || exit 1
shared=(/tmp)
[ -d /dev/shm ] && shared+=(/dev/shm)
listing() {
  local d
  for d in "${shared[@]}"; do
    find "$d" -mindepth 1 -maxdepth 1 2>/dev/null
  done | sort
}
before=$(listing)
TMPDIR=$tmp "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null' INT TERM
wait "$pid"
status=$?
left=$(find "$tmp" -mindepth 1 -maxdepth 1 | sort)
strays=$(comm -13 <(printf '%s\n' "$before") <(listing) | grep -E "(^|[^0-9])${pid}([^0-9]|$)")
rm -rf "$tmp"
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
if [ -n "$left" ] || [ -n "$strays" ]; then
  echo "fuzz_${name} left files in the temporary folder:" >&2
  printf '%s\n' "$left" "$strays" | grep -v '^$' | sed "s|^$tmp|\$TMPDIR|" >&2
  [ -n "$strays" ] && printf '%s\n' "$strays" | xargs -d '\n' rm -rf
  exit 1
fi
exit 0
