#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in a normal build with warnings as
# errors, once more built with AddressSanitizer and UndefinedBehaviorSanitizer (slow cases
# left out). Usage: scripts/test.sh [--no-sanitizers]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)

cmake -S "$top" -B "$top/build" -DLUMARO_WERROR=ON
cmake --build "$top/build" -j "$jobs"
(cd "$top/build" && ctest -j "$jobs" --output-on-failure)

if [ "${1:-}" != "--no-sanitizers" ]; then
  cmake -S "$top" -B "$top/build-asan" -DLUMARO_WERROR=ON -DLUMARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$top/build-asan" -j "$jobs"
  (cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" -LE slow --output-on-failure)
fi
