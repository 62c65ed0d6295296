#!/usr/bin/env bash
# The fixed cost of a synchronisation event with nothing to do: "hostctl event 34 /" on a prepared
# root with one account, one share and no media, as the content-event service starts it. Each run
# pauses and resumes the daemons, writes the status twice and synchronises nothing. With a second
# build's programs (OTHER_BIN_DIR) both trees are timed in turn, run for run, each on a root of its
# own; with IDLE extra idle processes (sleep) running, a cost that grows with the processes of the
# machine shows. Prints the median and the spread of the wall times; the floor, an event of a kind
# nobody handles (the program's start and the library's load, which the platform's long-running
# event service pays once), timed in turn with it; the event's own cost, median less floor; and,
# when strace is there, the openat calls of one run and how many of them were under /proc; and the
# mean CPU time of a run of each (user and system, the event's child programs included).
# Goal: an own cost of at most 20 ms, the same with 500 idle processes as with none.
# Usage: bench/event_bench.sh [BIN_DIR] [RUNS] [IDLE] [OTHER_BIN_DIR]   (default build/bin, 20, 0)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bins=("$(cd "${1:-$top/build/bin}" && pwd)")
runs=${2:-20}
idle=${3:-0}
[ -n "${4:-}" ] && bins+=("$(cd "$4" && pwd)")

work=$(mktemp -d /tmp/lumaro-event-bench-XXXXXX)
chmod 755 "$work"
sleepers=()
cleanup() {
  if [ ${#sleepers[@]} -gt 0 ]; then kill "${sleepers[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A root for each build, made and synchronised once by that build's programs.
for i in "${!bins[@]}"; do
  bin=${bins[$i]}
  root=$work/root$i
  mkdir -p "$root"
  (
    export LUMARO_ROOT=$root
    "$bin/hostctl" prepare
    "$bin/hostctl" user add alice --uid 2001 --gid 100 --admin
    "$bin/hostctl" share add Photos --volume 1
    "$bin/hostctl" share privilege Photos alice 2
    "$bin/lumaro_setup" alice
    "$bin/hostctl" event 35 /
    "$bin/hostctl" event 34 /
  ) >/dev/null
done

for _ in $(seq 1 "$idle"); do
  sleep 3600 &
  sleepers+=($!)
done

# The CPU time of this shell's waited-for children so far, in milliseconds, into cpu_now (user +
# system). No subshell here: "times" in one would count from zero, and one would count itself.
to_ms() {
  local t=${1%s}
  local minutes=${t%%m*} seconds=${t#*m}
  ms_out=$((minutes * 60000 + ${seconds%.*} * 1000 + 10#${seconds#*.}))
}
children_cpu_ms() {
  times >"$work/times"
  local self children
  { read -r self; read -r children; } <"$work/times"
  to_ms "${children%% *}"
  cpu_now=$ms_out
  to_ms "${children##* }"
  cpu_now=$((cpu_now + ms_out))
}

# One event of the kind: its wall time in microseconds in $wall_us, its CPU time added to cpu[$4].
declare -A cpu
wall_us=0
event_us() {
  children_cpu_ms
  local before=$cpu_now
  local start=$EPOCHREALTIME
  LUMARO_ROOT=$2 "$1/hostctl" event "$3" / >/dev/null
  local end=$EPOCHREALTIME
  children_cpu_ms
  wall_us=$(( (${end/./} - ${start/./}) ))
  cpu[$4]=$(( ${cpu[$4]:-0} + cpu_now - before ))
}

# The median of the numbers given.
median() {
  local sorted
  sorted=($(printf '%s\n' "$@" | sort -n))
  echo "${sorted[$((${#sorted[@]} / 2))]}"
}

ms() { printf '%d.%01d' $(($1 / 1000)) $(($1 % 1000 / 100)); }

declare -A times floors
for _ in $(seq 1 "$runs"); do
  for i in "${!bins[@]}"; do
    event_us "${bins[$i]}" "$work/root$i" 34 "event$i"
    times[$i]+="$wall_us "
    event_us "${bins[$i]}" "$work/root$i" 99 "floor$i"
    floors[$i]+="$wall_us "
  done
done

echo "event 34 with nothing to do: $runs runs each, $idle extra idle processes, $(ls -d /proc/[0-9]* | wc -l) processes"
for i in "${!bins[@]}"; do
  sorted=($(printf '%s\n' ${times[$i]} | sort -n))
  n=${#sorted[@]}
  event=$(median ${times[$i]})
  floor=$(median ${floors[$i]})
  line="${bins[$i]}: median $(ms "$event") ms (min $(ms "${sorted[0]}"), max $(ms "${sorted[n - 1]}")),"
  line+=" floor $(ms "$floor") ms, own $(ms $((event > floor ? event - floor : 0))) ms;"
  line+=" CPU per run: event $((${cpu[event$i]} / runs)) ms, floor $((${cpu[floor$i]} / runs)) ms"
  if command -v strace >/dev/null; then
    trace=$work/trace$i
    LUMARO_ROOT=$work/root$i strace -f -qq -e trace=openat -o "$trace" "${bins[$i]}/hostctl" event 34 / >/dev/null
    opens=$(grep -c 'openat(' "$trace" || true)
    proc=$(grep -c 'openat([^,]*, "/proc/' "$trace" || true)
    line+=", $opens openat ($proc under /proc)"
  fi
  echo "$line"
done
