#!/usr/bin/env bash
# The checksum daemon against md5sum over the same files in one run: 1,000 JPEGs of 1 to 3 MB in
# "Photos", catalogued without checksums; digester (its child's waits set to 0) is resumed and timed
# until none is left, md5sum is timed over the same files (both read them from the page cache).
# Run it pinned to one core (taskset -c N); the daemon runs at the lowest priority, so on a shared
# core its wall time waits behind every other process there: the CPU ratio shows the work per file.
# Goal: digester within 2x of md5sum (a fork, a queue lookup and a store per file must not dominate).
# Usage: bench/digester_bench.sh [BIN_DIR] [FILES]   (default build/bin, 1000 files)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
files=${2:-1000}
daemon=""

work=$(mktemp -d /tmp/lumaro-digester-bench-XXXXXX)
chmod 755 "$work"
root=$work/root
mkdir -p "$root"
export LUMARO_ROOT=$root
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/hostctl" prepare
"$bin/hostctl" user add admin --uid 2001 --gid 100 --admin
"$bin/hostctl" share add Photos --volume 1
"$bin/hostctl" share privilege Photos admin 2
"$bin/caretaker" init
photos=$root/volume1/Photos

# Three noise JPEGs of about 1, 2 and 3 MB; each file is one of them with its own trailer after the
# image's end, so every checksum differs.
for k in 1 2 3; do
  side=$((700 + 300 * (k - 1)))
  convert -size ${side}x${side} xc: +noise Random -quality 92 "$work/base$k.jpg"
done
for i in $(seq 1 "$files"); do
  k=$(( (i % 3) + 1 ))
  { cat "$work/base$k.jpg"; printf 'lumaro bench %d\n' "$i"; } > "$photos/photo$i.jpg"
done

db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
folder=$(stat -c %i "$photos")
{
  echo "BEGIN;"
  for f in "$photos"/photo*.jpg; do
    read -r ino size mtime < <(stat -c '%i %s %Y' "$f")
    echo "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, time, timeYear," \
         "timeYearMon, timeYearMonDate, share_folder) VALUES ('volume1', $ino, $folder, '$(basename "$f")'," \
         "'image', $mtime, $size, '0', '0', '1970', '1970-01', '1970-01-01', 'Photos');"
  done
  echo "COMMIT;"
} | sqlite3 "$db"
total=$(du -sm "$photos" | cut -f1)

now_ms() { date +%s%3N; }

# Floor: md5sum of every file, warm (a first pass fills the page cache for both).
cat "$photos"/photo*.jpg > /dev/null
# CPU time (user and system, ms) of this shell's reaped children, from the output of times.
children_cpu_ms() { tail -1 "$1" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }'; }
times > "$work/times.before"
start=$(now_ms)
md5sum "$photos"/photo*.jpg > "$work/md5sum.txt"
floor=$(( $(now_ms) - start ))
times > "$work/times.after"
floor_cpu=$(( $(children_cpu_ms "$work/times.after") - $(children_cpu_ms "$work/times.before") ))

# In the foreground the daemon traces each file and wait on standard error: kept out of the report.
LUMARO_DIGESTER_START_MS=0 LUMARO_DIGESTER_REST_MS=0 "$bin/digester" -debug 2>"$work/digester.trace" &
daemon=$!
# The watcher: one sqlite3 kept open (a new one per look would cost as much as a file's hashing)
# and a 20 ms pause read from a FIFO nobody writes (no sleep process per look), so the end is seen
# within 20 ms of the last store and the watcher hardly competes with the daemon.
mkfifo "$work/tick"
exec {pause_fd}<>"$work/tick"
coproc watcher { sqlite3 -cmd '.timeout 10000' "$db"; }
# Sets left to the count of media still without a checksum (in this shell: no subshell per look).
look() {
  echo "SELECT count(*) FROM LM_Media WHERE md5sum IS NULL OR length(md5sum) = 0;" >&"${watcher[1]}"
  read -r left <&"${watcher[0]}"
}
sleep 0.5
start=$(now_ms)
kill -USR2 "$daemon"
while look && [ "$left" != 0 ]; do
  read -r -t 0.02 -u "$pause_fd" || true
done
measured=$(( $(now_ms) - start ))
# The daemon's own CPU time and its reaped children's (fields 14 to 17 of its stat, in ticks). On a
# shared machine the daemon, at the lowest priority, waits behind every other process: the CPU
# figure shows the work per file whatever the load.
tick=$(getconf CLK_TCK)
measured_cpu=$(awk -v t="$tick" '{ printf "%d", ($14 + $15 + $16 + $17) * 1000 / t }' "/proc/$daemon/stat")
kill "$daemon"
wait "$daemon" || true
daemon=""
echo ".quit" >&"${watcher[1]}"
wait "$watcher_PID" 2>/dev/null || true

# Every stored checksum must be md5sum's.
wrong=$(sqlite3 "$db" "SELECT md5sum || '  $photos/' || name FROM LM_Media ORDER BY name;" | sort | \
        diff - <(sort "$work/md5sum.txt") | grep -c '^[<>]' || true)
echo "files: $files ($total MB); wrong checksums: $wrong"
echo "md5sum: ${floor} ms (CPU ${floor_cpu} ms); digester: ${measured} ms (CPU ${measured_cpu} ms)"
awk -v d="$measured" -v f="$floor" -v dc="$measured_cpu" -v fc="$floor_cpu" 'BEGIN {
  r = d / (f > 0 ? f : 1); c = dc / (fc > 0 ? fc : 1)
  printf "ratio: %.2fx (goal within 2x): %s; CPU ratio: %.2fx\n", r, (r <= 2 ? "met" : "not met"), c }'
