#!/usr/bin/env bash
# scripts/install-deps.sh against stand-in package tools: a PATH holding only
# fake dpkg-query, apt-get, id and (when asked) sudo, plus the plain tools the
# script uses.
# Usage: install_deps_test.sh <source root>
set -uo pipefail
root=${1:?usage: install_deps_test.sh <source root>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# One folder of tools per case. $1: installed (every package present) or
# missing; $2: root or user; $3: sudo or nosudo; $4: how many apt-get calls
# fail on the lock before one succeeds (never: always; other: a non-lock
# failure).
make_tools() {
  local bin=$work/bin
  rm -rf "$bin" "$work/calls"
  mkdir -p "$bin"
  for t in bash env sed grep cat sleep mktemp rm tee dirname; do
    ln -s "$(command -v "$t")" "$bin/$t"
  done
  if [ "$1" = installed ]; then
    printf '#!%s\necho "install ok installed"\n' "$(command -v bash)" >"$bin/dpkg-query"
  else
    printf '#!%s\nexit 1\n' "$(command -v bash)" >"$bin/dpkg-query"
  fi
  printf '#!%s\necho %s\n' "$(command -v bash)" "$([ "$2" = root ] && echo 0 || echo 1000)" >"$bin/id"
  if [ "$3" = sudo ]; then
    printf '#!%s\necho sudo >>"%s/calls"\nexec "$@"\n' "$(command -v bash)" "$work" >"$bin/sudo"
  fi
  cat >"$bin/apt-get" <<EOF
#!$(command -v bash)
echo "apt-get \$*" >>"$work/calls"
n=\$(grep -c '^apt-get' "$work/calls")
case "$4" in
  never) echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2; exit 100 ;;
  other) echo "E: Unable to locate package nosuch" >&2; exit 100 ;;
esac
if [ "\$n" -le "$4" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
echo "apt-get done"
EOF
  chmod +x "$bin"/*
}

# $1 case name; $2 expected exit (0 or nonzero); $3 text the output must hold;
# $4 expected apt-get calls (any: at least one); the rest: environment settings.
run_case() {
  local name=$1 want=$2 text=$3 calls=$4
  shift 4
  local out rc=0
  out=$(env -i PATH="$work/bin" HOME="$work" "$@" "$(command -v bash)" "$root/scripts/install-deps.sh" 2>&1) || rc=$?
  local got=0
  [ -f "$work/calls" ] && got=$(grep -c '^apt-get' "$work/calls")
  local ok=1
  if [ "$want" = 0 ] && [ $rc -ne 0 ]; then ok=0; fi
  if [ "$want" != 0 ] && [ $rc -eq 0 ]; then ok=0; fi
  grep -qF -- "$text" <<<"$out" || ok=0
  if [ "$calls" = any ]; then [ "$got" -ge 1 ] || ok=0; else [ "$got" = "$calls" ] || ok=0; fi
  if [ $ok = 1 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: exit $rc, $got apt-get calls (want $calls), output:"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

make_tools installed user nosudo 0
run_case "every package present: nothing to do, no root needed" 0 "" 0

make_tools missing user nosudo 0
run_case "skip variable: no check, no install" 0 "MV_SKIP_DEPS=1" 0 MV_SKIP_DEPS=1
make_tools missing user nosudo 0
run_case "missing packages without root or sudo: says so" 1 "needs root or sudo" 0

make_tools missing user sudo 0
run_case "missing packages through sudo" 0 "apt-get done" 2
grep -q '^sudo' "$work/calls" || { echo "FAIL sudo was not used"; failures=$((failures + 1)); }

# Update waits twice on the lock, then update and install go through.
make_tools missing root nosudo 2
run_case "lock held by another install: waits, then installs" 0 "waiting up to 600 s" 4
make_tools missing root nosudo never
start=$SECONDS
run_case "lock never released: bounded wait, clear message" 1 "still locked by another process after 2 s" any \
  MV_APT_LOCK_TIMEOUT=2
if [ $((SECONDS - start)) -gt 10 ]; then
  echo "FAIL the bounded wait took $((SECONDS - start)) s"
  failures=$((failures + 1))
fi
make_tools missing root nosudo other
run_case "another apt-get failure is not retried" 1 "Unable to locate package" 1

[ $failures -eq 0 ]
