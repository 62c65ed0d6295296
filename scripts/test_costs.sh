#!/usr/bin/env bash
# Writes tests/costs/normal.txt and sanitized.txt from the times ctest recorded in build/ and
# build-asan/ (their last runs of the whole passes). scripts/test.sh gives them to a tree that has no
# times of its own yet, as a fresh clone has none: ctest then starts the longest cases first rather
# than in the order they are declared, where a dozen 15-second cases declared last made the tail of
# each pass. A case missing from the list only starts among the short ones.
# Usage: scripts/test_costs.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
write() {
  local data="$top/$1/Testing/Temporary/CTestCostData.txt"
  [ -f "$data" ] || { echo "test_costs: no times in $1 (run its pass first)" >&2; exit 1; }
  # name runs seconds; the list of failed cases after "---" is left out.
  awk '$0 == "---" { exit } NF == 3 { printf "%s 1 %.1f\n", $1, $3 }' "$data" | sort > "$top/tests/costs/$2"
}
write build normal.txt
write build-asan sanitized.txt
