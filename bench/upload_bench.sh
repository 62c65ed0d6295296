#!/usr/bin/env bash
# intake behind lighttpd against the disk alone, in one run on one server: one large upload against
# dd conv=fsync of the same bytes into the same folder; four concurrent uploads against one, beside
# four concurrent dd conv=fsync against one (the disk's own share among four writers); intake's peak
# RSS (VmHWM) and lighttpd's growth while they run.
# Goals: the large upload within 2x of dd's time; four concurrent uploads of N MB within 4x of one
# (the disk is shared); intake under 32 MB; lighttpd grows under 64 MB.
# Usage: bench/upload_bench.sh [BIN_DIR] [BIG_MB] [PART_MB] [ROUNDS] [CONC_ROUNDS]
#   BIG_MB       the single upload (default 1024)
#   PART_MB      each of the four concurrent uploads (default 512)
#   ROUNDS       rounds of the single upload and its floor (default 3)
#   CONC_ROUNDS  rounds of one and four uploads and their floors (default 5)
# A quick check: bench/upload_bench.sh build/bin 64 16
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
big_mb=${2:-1024}
part_mb=${3:-512}
rounds=${4:-3}
conc_rounds=${5:-5}
requests=1

. "$top/bench/bench_server.sh"
make_bench_root upload-bench
photos=$root/volume1/Photos
mkdir -p "$photos/up"
chmod 777 "$photos/up"
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null
start_server_with_floor
sid=$("$bin/hostctl" login alice)
folder="v1:$(stat -c %i "$photos/up")"

# The sources: incompressible bytes outside the shares, read once so the page cache holds them.
src=$work/src
mkdir -p "$src"
head -c "$(( big_mb << 20 ))" /dev/urandom > "$src/big.jpg"
for i in 1 2 3 4; do head -c "$(( part_mb << 20 ))" /dev/urandom > "$src/part$i.jpg"; done
cat "$src"/* > /dev/null

# upload FILE NAME: one uploadFile through lighttpd; prints the seconds it took.
upload() {
  local answer
  answer=$(curl -s -w ' %{time_total}' -F "file=@$1;filename=$2" \
    "$base/intake?sid=$sid&act=uploadFile&fileName=$2&size=$(stat -c %s "$1")&folderId=$folder")
  case "$answer" in
    '{ "success": true }'*) echo "${answer##* }" ;;
    *) echo "upload_bench: $2 answered $answer" >&2; exit 1 ;;
  esac
}

# Peaks, sampled every 50 ms until the flag file goes: intake's VmHWM (kB, the largest of any intake of
# this server) and lighttpd's RSS (kB).
watch_peaks() {
  local flag=$1 out=$2 hwm_peak=0 light_peak=0 p v
  while [ -e "$flag" ]; do
    for p in $(pgrep -P "$server" -x intake); do
      v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
      [ "${v:-0}" -gt "$hwm_peak" ] && hwm_peak=$v
    done
    v=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server/status")
    [ "${v:-0}" -gt "$light_peak" ] && light_peak=$v
    sleep 0.05
  done
  echo "$hwm_peak $light_peak" > "$out"
}
lighttpd_before=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server/status")
flag=$work/watching
touch "$flag"
watch_peaks "$flag" "$work/peaks" &
watcher=$!

# The floor: dd of the same bytes into the same folder, made durable as intake makes its file; the
# two in turn for ROUNDS rounds, every other round the upload first, and only the rounds whose dd
# ran within 1.5x of its best round kept (bench_server.sh); the medians of those.
dd_rates=() big_rates=()
for round in $(seq "$rounds"); do
  for case in $( ((round % 2)) && echo "dd upload" || echo "upload dd"); do
    if [ "$case" = dd ]; then
      start=$(date +%s.%N)
      dd if="$src/big.jpg" of="$photos/up/dd.bin" bs=1M conv=fsync status=none
      dd_rates+=("$(awk -v s="$start" -v e="$(date +%s.%N)" -v mb="$big_mb" 'BEGIN { printf "%.2f", mb / (e - s) }')")
      rm -f "$photos/up/dd.bin"
    else
      t=$(upload "$src/big.jpg" big.jpg)
      big_rates+=("$(awk -v t="$t" -v mb="$big_mb" 'BEGIN { printf "%.2f", mb / t }')")
      cmp -s "$src/big.jpg" "$photos/up/big.jpg" || { echo "upload_bench: big.jpg differs" >&2; exit 1; }
      rm -f "$photos/up/big.jpg"
    fi
  done
done
keep_rates dd_rates big_rates
median_time() {  # RATES...: the seconds of the median rate
  printf '%s\n' "$@" | sort -g | awk -v mb="$big_mb" '{ v[NR] = $1 } END { printf "%.2f", mb / v[int((NR + 1) / 2)] }'
}
dd_time=$(median_time "${dd_rates[@]}")
big_time=$(median_time "${big_rates[@]}")

# The four at once against one, and their floor: dd conv=fsync of the same sizes from /dev/zero, one
# alone and four at once, into the same folder. The four cases in turn for CONC_ROUNDS rounds, each
# round starting one case later; only the rounds whose four dd ran within 1.5x of their best round
# are kept (keep_rounds), and the medians of those are printed.
# dd_at N: N dd of PART_MB at once; prints the seconds until all are done.
dd_at() {
  local i start pids=()
  start=$(date +%s.%N)
  for i in $(seq "$1"); do
    dd if=/dev/zero of="$photos/up/dd$i.bin" bs=1M count="$part_mb" conv=fsync status=none &
    pids+=($!)
  done
  wait "${pids[@]}"
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'
  rm -f "$photos/up"/dd*.bin
}
# uploads_at N: N uploads of PART_MB at once (part1.jpg ...); prints the seconds until all are done.
uploads_at() {
  local i start pids=()
  start=$(date +%s.%N)
  for i in $(seq "$1"); do
    upload "$src/part$i.jpg" "part$i.jpg" > /dev/null &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || exit 1; done
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }'
  for i in $(seq "$1"); do
    cmp -s "$src/part$i.jpg" "$photos/up/part$i.jpg" || { echo "upload_bench: part$i.jpg differs" >&2; exit 1; }
  done
  rm -f "$photos/up"/part*.jpg
}
conc_cases=(dd1 dd4 up1 up4)
: > "$work/conc"
for round in $(seq "$conc_rounds"); do
  for k in 0 1 2 3; do
    case=${conc_cases[(k + round) % 4]}
    case $case in
      dd1) t=$(dd_at 1) ;;
      dd4) t=$(dd_at 4) ;;
      up1) t=$(uploads_at 1) ;;
      up4) t=$(uploads_at 4) ;;
    esac
    echo "$round $case $t" >> "$work/conc"
  done
done
conc_kept=" $(awk '$2 == "dd4" { print $1, $3 }' "$work/conc" | keep_rounds | tr '\n' ' ')"
conc_times() {  # CASE: the seconds of its kept rounds, fastest first
  awk -v c="$1" -v keep="$conc_kept" 'BEGIN { n = split(keep, k, " "); for (i = 1; i <= n; ++i) ok[k[i]] = 1 }
    $2 == c && ($1 in ok) { print $3 }' "$work/conc" | sort -g
}
conc_median() { conc_times "$1" | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
conc_spread() { conc_times "$1" | awk '{ v[NR] = $1 } END { printf "%.2f-%.2f", v[1], v[NR] }'; }
dd1_time=$(conc_median dd1)
dd4_time=$(conc_median dd4)
one_time=$(conc_median up1)
four_time=$(conc_median up4)
rm -f "$flag"
wait "$watcher"
read -r intake_hwm lighttpd_peak < "$work/peaks"
left=$(find "$root/volume1/.@tmp" -mindepth 1 | wc -l)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mbs() { awk -v mb="$1" -v t="$2" 'BEGIN { printf "%.1f", mb / t }'; }
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-54s %9s %9s %7s\n' "one upload of $big_mb MB (median of $kept_note kept)" "seconds" "MB/s" "x dd"
printf '%-54s %9s %9s %7s\n' "dd conv=fsync into the same folder (floor)" "$dd_time" "$(mbs "$big_mb" "$dd_time")" "1.00"
printf '%-54s %9s %9s %7s\n' "uploadFile through lighttpd" "$big_time" "$(mbs "$big_mb" "$big_time")" "$(ratio "$big_time" "$dd_time")"
echo
printf '%-54s %9s %13s %9s\n' "$part_mb MB each (median of $(wc -w <<< "$conc_kept") of $conc_rounds rounds kept)" \
  "seconds" "kept range" "x one"
printf '%-54s %9s %13s %9s\n' "dd conv=fsync, one" "$dd1_time" "$(conc_spread dd1)" "1.00"
printf '%-54s %9s %13s %9s\n' "dd conv=fsync, four at once (the floor)" "$dd4_time" "$(conc_spread dd4)" \
  "$(ratio "$dd4_time" "$dd1_time")"
printf '%-54s %9s %13s %9s\n' "uploadFile, one" "$one_time" "$(conc_spread up1)" "1.00"
printf '%-54s %9s %13s %9s\n' "uploadFile, four at once (all four done)" "$four_time" "$(conc_spread up4)" \
  "$(ratio "$four_time" "$one_time")"
printf '%-54s %9s\n' "four uploads x four dd" "$(ratio "$four_time" "$dd4_time")"
printf '%-54s %9s\n' "four uploads x one upload (goal <= 4)" "$(ratio "$four_time" "$one_time")"
echo
printf '%-54s %9s\n' "intake peak VmHWM, kB (goal < 32768)" "$intake_hwm"
printf '%-54s %9s\n' "lighttpd growth, kB (goal < 65536; before: $lighttpd_before)" "$(( lighttpd_peak > lighttpd_before ? lighttpd_peak - lighttpd_before : 0 ))"
printf '%-54s %9s\n' "entries left in .@tmp" "$left"
