#!/usr/bin/env bash
# Installs what is missing, builds Nimbrel with its tests and runs them: once as built, once
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

# The tests are turned on here whatever the run command (which builds without them) left in build/.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=ON
cmake --build build -j"$jobs"
# The settings key the program reads, made once as an installer would.
bash scripts/install-settings.sh "$(sed -n 's/^NIMBREL_HIVE_PATH:FILEPATH=//p' build/CMakeCache.txt)"
# A phase that finds no test fails rather than passing on nothing.
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZE=ON -DNIMBREL_TESTS=ON
cmake --build build-asan -j"$jobs"
# Leaks are left to the leak checks of the core's own tests; Qt's platform plugins keep
# process-lifetime allocations that are not faults.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The long export tables ran in the plain build above.
(cd build-asan && ctest --no-tests=error --output-on-failure -j"$jobs" -LE "long|package")

# A short run of every fuzz target (clang and libFuzzer); the long runs are done by hand.
bash fuzz/run.sh 8
