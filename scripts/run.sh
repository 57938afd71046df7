#!/usr/bin/env bash
# Builds the optimised client and the local server, then plays: the local
# server started in the background on free loopback ports with an account of
# its own, and the client on its login screen with that account's name typed
# in (its password kept in a file only the user can read, which the
# terminal names); the server stops when the
# client ends. With --server and --account the client's login screen goes to
# that server instead, the password typed there.
# Usage: scripts/run.sh [--server HOST:PORT --account NAME]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/run.sh [--server HOST:PORT --account NAME]" >&2
  exit 2
}
remote="" account=""
while [ $# -gt 0 ]; do
  case "$1" in
    --server) [ $# -ge 2 ] || usage; remote=$2; shift 2 ;;
    --account) [ $# -ge 2 ] || usage; account=$2; shift 2 ;;
    *) usage ;;
  esac
done
if [ -n "$remote" ] || [ -n "$account" ]; then
  [ -n "$remote" ] && [ -n "$account" ] || usage
  host=${remote%:*} port=${remote##*:}
  if [ "$host" = "$remote" ] || [ -z "$host" ] || ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "scripts/run.sh: --server takes HOST:PORT, a port from 1 to 65535" >&2
    exit 2
  fi
fi

"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMV_SANITIZE=OFF -DMV_FUZZ=OFF -DMV_TESTS=OFF -DMV_BENCH=ON
cmake --build "$build" -j "$(nproc)"

run="$build/run"
server_program="$build/tools/server/morvane-server"
mkdir -p "$run"

# The scripts find the login server through login.cfg's [Auth] Host and Port;
# the file's other settings stay as they are.
set_login_server() {
  [ -f "$run/login.cfg" ] || cp "$root/data/run/login.cfg" "$run/login.cfg"
  python3 - "$run/login.cfg" "$1" "$2" <<'EOF'
import re, sys
path, host, port = sys.argv[1:]
lines = open(path).read().splitlines()
out, section, done = [], None, set()
def add_missing():
    for key, value in (('Host', '"%s"' % host), ('Port', port)):
        if key not in done:
            out.append('%s = %s' % (key, value))
            done.add(key)
for line in lines:
    header = re.match(r'\s*\[([^\]]*)\]', line)
    if header:
        if section == 'auth':
            add_missing()
        section = header.group(1).strip().lower()
    elif section == 'auth':
        key = re.match(r'\s*(Host|Port)\s*=', line, re.I)
        if key:
            name = key.group(1).capitalize()
            out.append('%s = %s' % (name, '"%s"' % host if name == 'Host' else port))
            done.add(name)
            continue
    out.append(line)
if section != 'auth' and 'Host' not in done:
    out.append('[Auth]')
add_missing()
open(path, 'w').write('\n'.join(out) + '\n')
EOF
}

if [ -n "$remote" ]; then
  set_login_server "$host" "$port"
  MV_ACCOUNT=$account exec "$root/scripts/start-client.sh" "$build" "$run"
fi

# The local account: made on first use, its random password kept in the run
# folder for the user alone.
account_file="$run/local-account"
server_config="$run/morvane-server.cfg"
if [ ! -s "$account_file" ]; then
  account=player
  password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
  (umask 077 && printf '%s\n%s\n' "$account" "$password" >"$account_file.new")
  MV_SERVER_PASSWORD=$password "$server_program" --config "$server_config" \
    --add-account "$account" --password-env MV_SERVER_PASSWORD >/dev/null
  mv -f "$account_file.new" "$account_file"
fi
read -r account <"$account_file"

# Two loopback ports nobody listens on, both probes held until both are known.
free_ports() {
  python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])'
}

server_log="$run/morvane-server.log"
server_pid="" client_pid=""
stop() {
  local pid
  for pid in $client_pid $server_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  client_pid="" server_pid=""
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop EXIT
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM

# A port taken between the probe and the server's start is tried again with
# other ports, a few times.
for attempt in 1 2 3; do
  read -r login_port game_port < <(free_ports)
  printf '[Server]\nLoginPort = %s\nGamePort = %s\n' "$login_port" "$game_port" >"$server_config"
  "$server_program" --config "$server_config" >"$server_log" 2>&1 &
  server_pid=$!
  ready=""
  for _ in $(seq 300); do
    if grep -q '^morvane-server: listening on ' "$server_log"; then
      ready=1
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$ready" ] && break
  stop_server
  grep -q 'Address already in use' "$server_log" || break
done
if [ -z "$ready" ]; then
  echo "scripts/run.sh: the local server did not start; its log, $server_log:" >&2
  cat "$server_log" >&2
  exit 1
fi
echo "Local server on 127.0.0.1, login port $login_port, game port $game_port (log: $server_log)"
# The password stays out of the terminal (and so out of its scroll-back and
# any log of the session): the file holds it, readable only by the user.
echo "Log in as $account; the password is the second line of $account_file (only you can read it: sed -n 2p $account_file)"
set_login_server 127.0.0.1 "$login_port"

# The client runs as a job of this script, so that an interrupt or a TERM
# reaches the traps at once and ends both programs.
MV_ACCOUNT=$account "$root/scripts/start-client.sh" "$build" "$run" &
client_pid=$!
status=0
wait "$client_pid" || status=$?
client_pid=""
stop_server
exit $status
