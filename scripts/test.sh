#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in a normal build with warnings as
# errors, once more built (while the first pass runs) with AddressSanitizer and UndefinedBehaviorSanitizer, where only the
# cases labelled neither "slow" nor "*-unsanitized" run and only their programs are built (see
# tests/CMakeLists.txt). Usage: scripts/test.sh [--no-sanitizers]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc)
# Most cases of the normal pass spend their time waiting on child programs, the web server and the
# disk rather than on a processor: two cases per core finish it sooner than one (measured on two
# cores: the web tests in 127 s against 171 s). Sanitized, a case costs several times the processor
# time, and two per core starved the recognition daemon's and the thumbnail worker's timed cases past
# their bounds: that pass runs one case per core. On more processors the normal pass too runs one
# case per core: there the cases' process creation, which does not run side by side, is what they
# wait on, and a second case per core only spins (eight processors: the pass in 109 s at -j8 against
# 115 s at -j16, 638 against 791 processor-seconds, which the sanitizer compile beside it then lacks).
if [ "$jobs" -le 4 ]; then
  test_jobs=$((jobs * 2))
else
  test_jobs=$jobs
fi

# The suite runs under temporary roots only: no absolute place that the code names (listed from the
# sources by real_places.sh) may appear or change. A missing place is watched through its highest
# missing folder, which any write below it has to make; a place that exists is watched by its size
# and time, except a folder that holds other places (such as /etc or /var/run), which changes for
# other programs too and is only watched for being there.
mapfile -t places < <("$top/scripts/real_places.sh")
[ ${#places[@]} -gt 0 ] || { echo "test: real_places.sh listed no places" >&2; exit 1; }
watched=()
for place in "${places[@]}"; do
  if [[ $place == *'*'* ]]; then watched+=("glob $place"); continue; fi
  top_missing=""
  probe=$place
  while [ -n "$probe" ] && [ ! -e "$probe" ] && [ ! -L "$probe" ]; do
    top_missing=$probe
    probe=${probe%/*}
  done
  if [ -n "$top_missing" ]; then watched+=("here $top_missing"); continue; fi
  holds_others=""
  for other in "${places[@]}"; do [[ $other == "$place"/* ]] && holds_others=1 && break; done
  if [ -n "$holds_others" ]; then watched+=("here $place"); else watched+=("time $place"); fi
done
snapshot() {
  local w
  for w in "${watched[@]}"; do
    case "$w" in
      glob\ *) compgen -G "${w#glob }" || true ;;
      here\ *) if [ -e "${w#here }" ] || [ -L "${w#here }" ]; then echo "${w#here } is there"; fi ;;
      time\ *) stat -c '%n %F %s %Y' "${w#time }" 2>/dev/null || true ;;
    esac
  done | sort -u
}
before=$(snapshot)
check_real_paths() {
  local after
  after=$(snapshot)
  if [ "$after" != "$before" ]; then
    echo "the test suite wrote outside its temporary roots:" >&2
    diff <(echo "$before") <(echo "$after") | grep '^[<>]' >&2 || true
    exit 1
  fi
}

# Each step's wall time and each pass's slowest tests are printed at the end, whether it passed or not.
steps=()
started=$SECONDS
step_done() { steps+=("$(printf '%-18s %5d s' "$1" $((SECONDS - started)))"); started=$SECONDS; }
slowest() {
  [ -f "$1" ] || return 0
  echo "ten slowest tests of $2:"
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec.*$/\2 \1/p' "$1" \
    | sort -rn | head -n 10 | awk '{ printf "  %8.2f s  %s\n", $1, $2 }'
}
report() {
  # A pipeline cut short by head must not end the report.
  set +e +o pipefail
  # A failed normal pass ends the script: the compile beside it (its own session) ends with it.
  [ -n "${sanitizer_build:-}" ] && kill -- -"$sanitizer_build" 2>/dev/null
  echo
  echo "test.sh steps:"
  printf '  %s\n' "${steps[@]}"
  slowest "$top/build/ctest.log" "the tests"
  slowest "$top/build-asan/ctest.log" "the sanitizer tests"
}
trap report EXIT
# A tree that has no times of its own yet (a fresh clone) takes the recorded ones, so that ctest starts
# the longest cases first and not in the order they are declared (scripts/test_costs.sh writes them).
seed_costs() {
  local data="$top/$1/Testing/Temporary/CTestCostData.txt"
  [ -f "$data" ] && return 0
  mkdir -p "${data%/*}"
  { cat "$top/tests/costs/$2"; echo ---; } > "$data"
}
rm -f "$top/build/ctest.log" "$top/build-asan/ctest.log"

# A new build folder is made for Ninja: it starts a library's and a test program's compiles as soon as
# a core is free, where make's build of a target waits for the libraries it links, and it spends no
# processes of its own per file. A folder made before keeps the generator it was made with.
if command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi
# The product code keeps line tables only here (LUMARO_LINE_TABLES): a failure's backtrace names its
# lines, and the types and locals, which no case reads, cost a sixth of each file's compile.
cmake -S "$top" -B "$top/build" -DLUMARO_WERROR=ON -DLUMARO_LINE_TABLES=ON
cmake --build "$top/build" -j "$jobs"
step_done build

# The sanitizer tree compiles while the normal pass runs: that pass spends most of its time creating
# processes and waiting on them, not computing, and leaves processors idle that the compiler takes
# (at a lower priority, so the cases' own programs come first). Its output goes to a log, shown
# whole if it fails. The compile runs in a session of its own, so that a failed pass can end it
# whole; where the kernel groups processes by session and shares the processors among the groups
# first, a nice value weighs only within its group, and the compile's group would take as much as
# the whole pass: the group itself is lowered, as its processes are.
sanitize=""
[ "${1:-}" != "--no-sanitizers" ] && sanitize=1
if [ -n "$sanitize" ]; then
  # Its product code compiles as unity batches (LUMARO_LIBRARY_UNITY): it ships from the normal tree.
  cmake -S "$top" -B "$top/build-asan" -DLUMARO_WERROR=ON -DLUMARO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    -DLUMARO_LIBRARY_UNITY=ON
  setsid sh -c '{ echo 10 > /proc/self/autogroup; } 2>/dev/null; exec nice -n 10 "$@"' sh \
    cmake --build "$top/build-asan" -j "$jobs" > "$top/build-asan/build.log" 2>&1 &
  sanitizer_build=$!
  sanitizer_started=$SECONDS
fi
seed_costs build normal.txt
(cd "$top/build" && ctest -j "$test_jobs" --output-on-failure 2>&1 | tee ctest.log)
step_done tests
check_real_paths

if [ -n "$sanitize" ]; then
  if ! wait "$sanitizer_build"; then
    cat "$top/build-asan/build.log"
    echo "test: the sanitizer build failed" >&2
    exit 1
  fi
  sanitizer_build=""
  step_done "sanitizer build"
  steps[-1]+=" ($((SECONDS - sanitizer_started)) s since it began beside the tests)"
  # A case's set-up (accounts, shares, sessions, first use, the upgrade gate, the first
  # synchronisation) runs the normal build's programs, which the pass above proved on the same steps;
  # the programs a case is about stay the sanitized ones (tests/support/test_root.cpp).
  export LUMARO_FIXTURE_PROGRAM_DIR="$top/build/bin"
  # One run, no retries: a failure is a failure.
  seed_costs build-asan sanitized.txt
  (cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" -LE 'slow|unsanitized' --output-on-failure 2>&1 \
     | tee ctest.log)
  step_done "sanitizer tests"
  check_real_paths
fi
