#!/usr/bin/env bash
# Runs a test program whole with the given arguments. Its output goes to
# <program>.whole.log beside it; on failure this prints the end of the log (a
# crash, a hang) and then the failed assertions, last, since a CI log may
# keep only its own tail.
log="$1.whole.log"
# Inside ctest's own limit, so that a hang is still reported from the log.
if timeout 1700 "$@" >"$log" 2>&1; then
  exit 0
else
  status=$?
fi
echo "FAILED  ${1##*/} (exit status $status); the end of $log, then its failed assertions:"
tail -n 20 "$log" | sed 's/^/    /'
echo "    ..."
grep -E -A 6 ': Failure$' "$log" | head -n 60 | sed 's/^/    /'
exit "$status"
