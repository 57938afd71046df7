#!/usr/bin/env bash
# Builds the sanitized test configuration (clang, ASan + UBSan, libFuzzer) and
# runs every test program and the fuzz smoke runs under ctest; also runs the
# unit tests in a GCC Release build and the threaded ones under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/test"
jobs=$(nproc)
# Test programs' cases wait on their threads, child processes and sockets:
# run two at a time on 2 cores they left a quarter of the cores idle; three
# at a time took 138 s, 81 s and 613 s (GCC, ThreadSanitizer, sanitized)
# against 184 s, 106 s and 771 s.
test_jobs=$((jobs + 1))
# ctest starts the tests it expects to take longest first, by the times it
# keeps in each tree; a fresh tree takes them from cmake/test-costs/ (a cold
# run on 2 cores), so the longest programs do not start last and leave a core
# idle at the end.
seed_costs() {
  local data="$1/Testing/Temporary/CTestCostData.txt"
  if [ ! -e "$data" ]; then
    mkdir -p "$(dirname "$data")"
    cp "$root/cmake/test-costs/$(basename "$1").txt" "$data"
  fi
}
# Line tables are all a sanitizer report needs; full debug information made
# the sanitized tree several times larger (a whole-engine program a test)
# and could fill a runner's disk.
clang_flags="-O1 -gline-tables-only"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$clang_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$clang_flags" \
  -DMV_SANITIZE=ON -DMV_FUZZ=ON -DMV_TESTS=ON -DMV_BENCH=OFF
cmake --build "$build" -j "$jobs"

# The unit tests once more as a user's Release build with the system compiler
# builds them (GCC, optimised, no sanitizers): nothing may depend on one
# compiler's inlining, evaluation order or spelling of names. Each program
# runs once as a whole, its cases in file order as they run by hand; there
# are no fuzz targets in this build.
gcc_build="$root/build/gcc"
# Optimised at -O2, as distributions build their packages: a Release
# build's own -O3 took an eighth more of a 2-core runner's compile time, and
# what this build checks (nothing relies on one compiler's inlining or
# evaluation order) holds the same at -O2.
cmake -S "$root" -B "$gcc_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DMV_SANITIZE=OFF -DMV_FUZZ=OFF -DMV_TESTS=ON -DMV_BENCH=OFF -DMV_TEST_SHUFFLE_SEED=0
# Only the test programs (and the libraries they link): the client program
# itself is built in the sanitized tree.
mapfile -t gcc_programs <"$gcc_build/tests/programs.txt"
cmake --build "$gcc_build" -j "$jobs" --target "${gcc_programs[@]}"
seed_costs "$gcc_build"
# They run while the ThreadSanitizer tree builds: their cases wait on
# threads, children and sockets, leaving a quarter of the cores idle, which
# the build's compiles take up. Their report follows the build's.
gcc_log="$gcc_build/ctest-whole.log"
ctest --test-dir "$gcc_build" -L whole --output-on-failure --no-tests=error -j "$test_jobs" >"$gcc_log" 2>&1 &
gcc_tests=$!
trap 'kill "$gcc_tests" 2>/dev/null || true' EXIT

# The threaded test programs once more under ThreadSanitizer (a build of its
# own: it cannot be combined with AddressSanitizer). Add a program here when
# its cases start threads.
tsan_tests=(
  test_client_mv_audio
  test_client_mv_gameclient
  test_client_mv_hostileserver
  test_client_mv_specialfx
  test_client_mv_terrain
  test_client_mv_terraincell
  test_compat_bink
  test_compat_d3d9
  test_compat_mss_device
  test_lumarc_assets
  test_lumarc_effects
  test_ostrel2_concurrency
  test_ostrel2_storage
  test_shared_mv_clientnet
  test_shared_mv_terrain
  test_vorrak_net
  test_vorrak_sase
  test_vorrak_voice
)
tsan="$root/build/test-tsan"
cmake -S "$root" -B "$tsan" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$clang_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$clang_flags" \
  -DMV_TSAN=ON -DMV_SANITIZE=OFF -DMV_FUZZ=OFF -DMV_TESTS=ON -DMV_BENCH=OFF -DMV_TEST_SHUFFLE_SEED=0
cmake --build "$tsan" -j "$jobs" --target "${tsan_tests[@]}"
gcc_status=0
wait "$gcc_tests" || gcc_status=$?
trap - EXIT
echo "Every test program of the GCC Release build once:"
cat "$gcc_log"
[ "$gcc_status" -eq 0 ] || exit "$gcc_status"
seed_costs "$tsan"
echo "The threaded test programs under ThreadSanitizer:"
tsan_names=$(IFS='|' && echo "${tsan_tests[*]}")
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp} \
  ctest --test-dir "$tsan" -L whole -R "^(${tsan_names})\$" --output-on-failure --no-tests=error -j "$test_jobs"

export MV_HEADLESS=1 MV_TEST_DATA="$root/tests/data"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Without arguments: every test program run whole (label `whole`, its cases
# shuffled by a fixed seed; each program's output goes to
# build/test/tests/<program>.whole.log), the fuzz smoke runs and the scripts'
# tests. The cases one by one (label `case`, a process each) run when asked
# for: `-R <name>`, `-L case`. A filter that matches nothing (a typo) is a
# failure, not an empty pass.
if [ $# -eq 0 ]; then
  set -- -LE case
fi
seed_costs "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$test_jobs" "$@"
