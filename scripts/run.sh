#!/usr/bin/env bash
# Builds the optimised client and starts it on its bundled content.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMV_SANITIZE=OFF -DMV_FUZZ=OFF -DMV_TESTS=OFF -DMV_BENCH=ON
cmake --build "$build" -j "$(nproc)"
exec "$root/scripts/start-client.sh" "$build"
