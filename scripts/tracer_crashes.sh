#!/usr/bin/env bash
# Reads a ctest log written with --output-on-failure and prints the names of the failed cases whose
# output holds LeakSanitizer's tracer crash ("Tracer caught signal"), one line. Exits 1 when any
# failed case failed otherwise (or none failed): only a pass whose every failure is that crash may
# be run again. Usage: scripts/tracer_crashes.sh CTEST_LOG
set -euo pipefail
awk '
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
    # "***Skipped" is a case that skipped itself (a check with no meaning under the sanitizers).
    current = ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) ? name : ""
    if (current != "") failed[current] = 1
    next
  }
  current != "" && /Tracer caught signal/ { crashed[current] = 1 }
  END {
    n = 0; other = 0; line = ""
    for (t in failed) { n++; if (t in crashed) line = line (line == "" ? "" : " ") t; else other++ }
    if (n == 0 || other > 0) exit 1
    print line
  }
' "$1"
