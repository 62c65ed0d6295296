#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in a normal build with warnings as
# errors, once more built with AddressSanitizer and UndefinedBehaviorSanitizer (slow cases
# left out). Usage: scripts/test.sh [--no-sanitizers]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)

# The suite runs under temporary roots only: the appliance's real paths must not appear.
real_paths=(/usr/local/Pkghub /volume1 /share /etc/hostfix /var/lock/lumaro)
before=$(ls -d "${real_paths[@]}" 2>/dev/null || true)
check_real_paths() {
  after=$(ls -d "${real_paths[@]}" 2>/dev/null || true)
  if [ "$after" != "$before" ]; then
    echo "the test suite wrote outside its temporary roots: $after" >&2
    exit 1
  fi
}

cmake -S "$top" -B "$top/build" -DLUMARO_WERROR=ON
cmake --build "$top/build" -j "$jobs"
(cd "$top/build" && ctest -j "$jobs" --output-on-failure)
check_real_paths

if [ "${1:-}" != "--no-sanitizers" ]; then
  cmake -S "$top" -B "$top/build-asan" -DLUMARO_WERROR=ON -DLUMARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$top/build-asan" -j "$jobs"
  (cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" -LE slow --output-on-failure)
  check_real_paths
fi
