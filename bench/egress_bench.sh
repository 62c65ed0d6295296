#!/usr/bin/env bash
# egress behind lighttpd and its fcgiwrap workers against what lighttpd does alone, in one run on one
# server: throughput of a file and of a range, thumbnail latency, zip throughput, memory and temporary files.
# Goals: single file and range >= 0.95 of the static GET; thumbnail p50 within 1.5x of the trivial CGI under
# fcgiwrap; zip >= 0.9 of zip into /dev/null; lighttpd grows under 32 MB during a zip, no temporary file
# grows, the zip's first byte within 1 s.
# Usage: bench/egress_bench.sh [BIN_DIR] [FILE_MB] [ZIP_MB] [REQUESTS] [ZIP_ROUNDS]
#   FILE_MB    the catalogued file sent whole (default 1024); a range of min(512, FILE_MB/2) MB of it
#   ZIP_MB     the incompressible files zipped together (default 3072; above 4096 the archive needs Zip64)
#   REQUESTS   thumbnail and floor requests per case (default 300)
#   ZIP_ROUNDS rounds of the zip and its floor (default 3)
# Each throughput is measured with its floor in turn, round by round (fifteen rounds of the file and
# the range, or LUMARO_BENCH_ROUNDS; ZIP_ROUNDS of the zip), so a slow moment of a shared machine
# falls on both alike; a ratio is that of the medians, the file's and the range's also the median of
# each round's own ratio, and the zip's best rounds are shown beside it. Only rounds whose floor ran
# within 1.5x of its best round count (bench_server.sh's keep_rounds), and the count kept is printed. A transfer from the page
# cache at gigabytes a second varies by a third from one GET to the next here: the file's ratio
# moves by several hundredths between runs.
# A quick check: bench/egress_bench.sh build/bin 64 96 30 2
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
file_mb=${2:-1024}
zip_mb=${3:-3072}
requests=${4:-300}
zip_rounds=${5:-3}
throughput_rounds=${LUMARO_BENCH_ROUNDS:-15}
range_mb=$(( file_mb / 2 < 512 ? file_mb / 2 : 512 ))
zip_files=8

. "$top/bench/bench_server.sh"
make_bench_root egress-bench
# A photo in each of two folders before the synchronisation catalogues them; the worker makes their
# thumbnails. The large files come after it, as catalogue rows of their own, so that no thumbnail work
# reads them (the zip's photo stays: its inode must not come back as one of theirs).
photos=$root/volume1/Photos
mkdir -p "$photos/bench" "$photos/zip"
convert -size 640x480 gradient:red-blue "$photos/bench/photo.jpg"
convert -size 64x48 xc:teal "$photos/zip/first.jpg"
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null
"$bin/thumbnail" -work --no-report

# The large file opens as a JPEG, as a real media file does: the content type is read from its first
# bytes (libmagic scans megabytes of a file it cannot place, which random data alone would measure).
cp "$photos/bench/photo.jpg" "$photos/bench/big.jpg"
head -c "$(( (file_mb << 20) - $(stat -c %s "$photos/bench/photo.jpg") ))" /dev/urandom >> "$photos/bench/big.jpg"
for i in $(seq "$zip_files"); do
  head -c "$(( (zip_mb << 20) / zip_files ))" /dev/urandom > "$photos/zip/part$i.jpg"
done
db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
catalogue() {  # FOLDER NAME...: a catalogue row for each file of the catalogued folder
  local folder=$1 inpar name
  shift
  inpar=$(sqlite3 "$db" "SELECT inFile FROM LM_Folder WHERE name = '$folder';")
  for name in "$@"; do
    sqlite3 "$db" "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height,
                   time, timeYear, timeYearMon, timeYearMonDate, share_folder)
                   VALUES ('volume1', $(stat -c %i "$photos/$folder/$name"), $inpar, '$name', 'image', 1600000000,
                   $(stat -c %s "$photos/$folder/$name"), 1600000000, 640, 480, 1600000000, '2020', '2020:09',
                   '2020:09:13', 'Photos');"
  done
}
catalogue bench big.jpg
catalogue zip $(cd "$photos/zip" && ls part*)
chmod -R a+rX "$photos"

start_server_with_floor
sid=$("$bin/hostctl" login alice)
egress="$base/egress?sid=$sid"
id_of() { echo "v1:$(stat -c %i "$1")"; }
big=$(id_of "$photos/bench/big.jpg")
photo=$(id_of "$photos/bench/photo.jpg")
zip_ids=$(for f in "$photos"/zip/*; do printf '"%s",' "$(id_of "$f")"; done)
zip_ids="[${zip_ids%,}]"
zip_ids_query=$(printf '%s' "$zip_ids" | sed 's/"/%22/g; s/\[/%5B/g; s/\]/%5D/g; s/,/%2C/g; s/:/%3A/g')
# lighttpd serves the same inodes statically (hard links in its document folder).
www=$root/usr/local/Pkghub/lumaro/www
ln "$photos/bench/big.jpg" "$www/big.jpg"
ln "$root/volume1/.@thumbnail/$(stat -c %i "$photos/bench/photo.jpg")/256.jpg" "$www/thumb.jpg"
static=${base%/cgi}

check=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$egress&act=download_single_file&imageID=$big")
[ "$check" = "200 $((file_mb << 20))" ] || { echo "egress_bench: download_single_file answered $check" >&2; exit 1; }
check=$(curl -s -o /dev/null -w '%{http_code}' "$egress&act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=$photo")
[ "$check" = 200 ] || { echo "egress_bench: thumbnail_from_inode answered $check" >&2; exit 1; }

# The median of the numbers given, with one decimal (digits=N before the call: N decimals).
median() {
  printf '%s\n' "$@" | sort -g | awk -v d="${digits:-1}" '{ v[NR] = $1 } END {
    printf "%." d "f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
best() { printf '%s\n' "$@" | sort -g | tail -1; }
# MB/s of one GET (curl's arguments).
rate() {
  curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$@" | awk '{ printf "%.1f", $1 / 1048576 / $2 }'
}
range="Range: bytes=$(( 1 << 20 ))-$(( (1 << 20) + (range_mb << 20) - 1 ))"
# The four GETs in turn, round by round, after one of each that brings the file into the page cache;
# every other round asks the floor first.
file_egress=() file_static=() range_egress=() range_static=()
for round in $(seq 0 "$throughput_rounds"); do
  for case in $( ((round % 2)) && echo "egress static" || echo "static egress"); do
    if [ "$case" = egress ]; then
      f=$(rate "$egress&act=download_single_file&imageID=$big")
      r=$(rate -H "$range" "$egress&act=download_single_file&imageID=$big")
    else
      f=$(rate "$static/big.jpg")
      r=$(rate -H "$range" "$static/big.jpg")
    fi
    if [ "$round" -gt 0 ]; then
      eval "file_$case+=($f)"
      eval "range_$case+=($r)"
    fi
  done
done
# Only the rounds whose static GET (the floor) ran near its best count.
keep_rates file_static file_egress
file_kept=$kept_note
keep_rates range_static range_egress
range_kept=$kept_note

# The latency cases in turn, round by round. The floor under fcgiwrap is the trivial CGI in egress's
# place for the moment of its request (fcgiwrap starts the program each request names anew).
cgi_dir=$root/usr/local/Pkghub/lumaro/cgi-bin
before_case_fcgi() { ln -sfn "$cgi_dir/floor" "$cgi_dir/egress"; }
before_case_thumb() { ln -sfn "$bin/egress" "$cgi_dir/egress"; }
bench_case fcgi "$base/egress"
bench_case thumb "$egress&act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=$photo"
bench_case get "$static/thumb.jpg"
bench_case cgi "$base/floor"
measure_cases
ln -sfn "$bin/egress" "$cgi_dir/egress"
thumb50=$p50_thumb thumb95=$p95_thumb get50=$p50_get get95=$p95_get
cgi50=$p50_cgi cgi95=$p95_cgi fcgi50=$p50_fcgi fcgi95=$p95_fcgi

# Peaks during a zip, until the flag file goes: RSS in kB of lighttpd, of the largest fcgiwrap worker,
# of egress and of zip, and the bytes of regular files lighttpd holds open in its upload folders (where
# it would buffer an answer; it unlinks them at once, so the folder stays empty). The RSS peaks are the
# kernel's own (VmHWM, reset for the server and its workers before each zip), so a peak between two
# looks is not missed; a look every 0.2 s only finds egress and zip, which end with the zip, and reads
# their peaks before they go. A look reads a few /proc files of the server's process tree (no scan of
# every process) and runs niced: it shares the one core with what it measures.
peak_kb() {  # PID: the process's peak RSS in kB, 0 when it is gone
  local key value rest
  while read -r key value rest; do
    if [ "$key" = VmHWM: ]; then echo "$value"; return; fi
  done 2>/dev/null < "/proc/$1/status"
  echo 0
}
children() {  # PID: its child processes' IDs
  local tid
  for tid in /proc/"$1"/task/*; do cat "$tid/children" 2>/dev/null; done
}
named() {  # NAME PID...: those of the processes that run NAME
  local want=$1 pid name
  shift
  # A miss must not end the caller's loop (errexit): zip is the child of egress's second process.
  for pid in "$@"; do
    read -r name < "/proc/$pid/comm" 2>/dev/null || continue
    if [ "$name" = "$want" ]; then echo "$pid"; fi
  done
}
held_bytes() {  # the bytes of the server's open files in its upload folders
  local link total=0 size
  while read -r link; do
    size=$(stat -L -c %s "$link" 2>/dev/null) && total=$((total + size))
  done < <(find "/proc/$server/fd" -mindepth 1 \( -lname '*/.@tmp/*' -o -lname '*lighttpd-upload*' \) 2>/dev/null)
  echo "$total"
}
reset_peaks() {  # the server's and its workers' peaks start again from their RSS now
  local pid
  for pid in "$server" $(children "$server"); do echo 5 > "/proc/$pid/clear_refs"; done
}
watch_peaks() {
  local flag=$1 out=$2 pid i
  local -a peak=(0 0 0 0 0) now workers egresses zips
  while [ -e "$flag" ]; do
    mapfile -t workers < <(named fcgiwrap $(children "$server"))
    # egress relays the archive; its child (egress too) waits for zip.
    mapfile -t egresses < <(for pid in "${workers[@]}"; do named egress $(children "$pid"); done)
    mapfile -t -O "${#egresses[@]}" egresses < <(for pid in "${egresses[@]}"; do named egress $(children "$pid"); done)
    mapfile -t zips < <(for pid in "${egresses[@]}"; do named zip $(children "$pid"); done)
    now=("$(peak_kb "$server")" 0 0 0 "$(held_bytes)")
    for pid in "${workers[@]}"; do now[1]=$(( $(peak_kb "$pid") > now[1] ? $(peak_kb "$pid") : now[1] )); done
    for pid in "${egresses[@]}"; do now[2]=$(( $(peak_kb "$pid") > now[2] ? $(peak_kb "$pid") : now[2] )); done
    for pid in "${zips[@]}"; do now[3]=$(( $(peak_kb "$pid") > now[3] ? $(peak_kb "$pid") : now[3] )); done
    for i in 0 1 2 3 4; do [ "${now[$i]}" -gt "${peak[$i]}" ] && peak[$i]=${now[$i]}; done
    sleep 0.2
  done
  echo "${peak[*]}" > "$out"
}

lighttpd_before=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server/status")
zip_url="$egress&act=download_multiple_files&zip_name=bench&imageID=$zip_ids_query"
# The zip of the same files by zip itself, into /dev/null, as the floor; sets zip_rate.
zip_floor_run() {
  local start
  start=$(date +%s.%N)
  (cd "$photos/zip" && zip -q -r - . > /dev/null)
  zip_rate=$(awk -v s="$start" -v e="$(date +%s.%N)" -v mb="$zip_mb" 'BEGIN { printf "%.1f", mb / (e - s) }')
}

# zip_run FILE [curl options]: the zip into FILE; sets zip_rate (MB of files zipped per second) and
# zip_first (s to the first byte). With watch=1 before the call, also the peaks: the watcher forks
# several processes five times a second, which slows zip itself by several per cent on this kind of
# machine, so the timed rounds go unwatched and the peaks come from runs of their own.
zip_run() {
  local file=$1 flag=$work/watching out=$work/peaks watcher=
  shift
  if [ "${watch:-0}" = 1 ]; then
    touch "$flag"
    reset_peaks
    watch_peaks "$flag" "$out" &
    watcher=$!
    renice -n 19 -p "$watcher" > /dev/null
  fi
  read -r zip_time zip_first < <(curl -s -o "$file" -w '%{time_total} %{time_starttransfer}\n' "$@" "$zip_url")
  if [ -n "$watcher" ]; then
    rm -f "$flag"
    wait "$watcher"
    read -r peak_lighttpd peak_fcgiwrap peak_egress peak_zip peak_tmp < "$out"
  fi
  zip_rate=$(awk -v mb="$zip_mb" -v t="$zip_time" 'BEGIN { printf "%.1f", mb / t }')
}
# The full-speed zip and its floor in turn, round by round, every other round the floor first, then
# one watched full-speed zip for the peaks; the first byte is the slowest of them all.
zip_floor=() zip_egress=()
slowest_first=0
keep_slowest_first() { slowest_first=$(awk -v a="$slowest_first" -v b="$zip_first" 'BEGIN { print (b > a ? b : a) }'); }
for round in $(seq "$zip_rounds"); do
  for case in $( ((round % 2)) && echo "floor egress" || echo "egress floor"); do
    if [ "$case" = floor ]; then
      zip_floor_run
      zip_floor+=("$zip_rate")
      continue
    fi
    zip_run /dev/null
    zip_egress+=("$zip_rate")
    keep_slowest_first
  done
done
keep_rates zip_floor zip_egress
zip_kept=$kept_note
watch=1 zip_run /dev/null
keep_slowest_first
full=("$(median "${zip_egress[@]}")" "$slowest_first" "$peak_lighttpd" "$peak_fcgiwrap" "$peak_egress" "$peak_zip"
      "$peak_tmp")
# The slow client's archive is kept for a moment and tested whole (Zip64 above 4 GB).
watch=1 zip_run "$work/slow.zip" --limit-rate 20M
slow=("$zip_rate" "$zip_first" "$peak_lighttpd" "$peak_fcgiwrap" "$peak_egress" "$peak_zip" "$peak_tmp")
if ! unzip -tq "$work/slow.zip" > "$work/unzip.log" 2>&1; then
  echo "egress_bench: the zip fails unzip -t:" >&2
  tail -3 "$work/unzip.log" >&2
  exit 1
fi
rm -f "$work/slow.zip"
staged=$(find "$root/usr/local/Pkghub/lumaro/etc/temp" -mindepth 1 2>/dev/null | wc -l)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-52s %10s %10s %7s\n' "throughput (file $file_mb MB, range $range_mb MB)" "egress" "static" "ratio"
echo "kept (the static GET within 1.5x of its best round): file $file_kept, range $range_kept"
pair() {  # LABEL EGRESS FLOOR: a row of the two and their ratio
  printf '%-52s %10s %10s %7s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"
}
spread() { printf '%s-%s' "$(printf '%s\n' "$@" | sort -g | head -1)" "$(best "$@")"; }
pair "download_single_file, whole file, MB/s (median)" "$(median "${file_egress[@]}")" "$(median "${file_static[@]}")"
pair "download_single_file, X-Sendfile2 range, MB/s (median)" "$(median "${range_egress[@]}")" "$(median "${range_static[@]}")"
# Each round's own ratio (its two GETs came one after the other), and their median: a slow moment
# that spans a round leaves its ratio as it is.
round_ratios() {  # EGRESS... -- STATIC...
  local -a a=() b=()
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  for i in "${!a[@]}"; do ratio "${a[i]}" "${b[i]}"; echo; done
}
printf '%-52s %21s %7s\n' "  median of the rounds' own ratios, whole file" "" \
  "$(digits=2 median $(round_ratios "${file_egress[@]}" -- "${file_static[@]}"))"
printf '%-52s %21s %7s\n' "  median of the rounds' own ratios, range" "" \
  "$(digits=2 median $(round_ratios "${range_egress[@]}" -- "${range_static[@]}"))"
printf '%-52s %10s %10s\n' "  spread of the kept rounds, whole file" "$(spread "${file_egress[@]}")" "$(spread "${file_static[@]}")"
printf '%-52s %10s %10s\n' "  spread of the kept rounds, range" "$(spread "${range_egress[@]}")" "$(spread "${range_static[@]}")"
echo
printf '%-52s %9s %9s %9s %9s\n' "latency ($requests requests)" "p50 ms" "p95 ms" "p50 x" "p95 x"
row() { awk -v n="$1" -v a="$2" -v b="$3" -v fa="$fcgi50" -v fb="$fcgi95" \
  'BEGIN { printf "%-52s %9.3f %9.3f %9.2f %9.2f\n", n, a, b, a / fa, b / fb }'; }
row "floor: trivial C CGI under fcgiwrap" "$fcgi50" "$fcgi95"
row "thumbnail_from_inode eq256" "$thumb50" "$thumb95"
row "static GET of the same thumbnail" "$get50" "$get95"
row "trivial C CGI through mod_cgi" "$cgi50" "$cgi95"
echo
printf '%-52s %10s %10s %7s\n' "zip ($zip_files files, $zip_mb MB, a photo; floor: zip > null)" "egress" "floor" "ratio"
zip_all() { printf '%s' "$*" | tr ' ' /; }
echo "kept (zip > null within 1.5x of its best round): $zip_kept"
printf '%-52s %10s %10s\n' "  MB/s of each kept round" "$(zip_all "${zip_egress[@]}")" "$(zip_all "${zip_floor[@]}")"
pair "download_multiple_files, MB/s, best round" "$(best "${zip_egress[@]}")" "$(best "${zip_floor[@]}")"
pair "download_multiple_files, MB/s, median" "${full[0]}" "$(median "${zip_floor[@]}")"
printf '%-52s %10s %10s\n' "client" "full speed" "20 MB/s"
printf '%-52s %10s %10s\n' "zip MB/s" "${full[0]}" "${slow[0]}"
printf '%-52s %10s %10s\n' "time to first byte, s" "${full[1]}" "${slow[1]}"
printf '%-52s %10s %10s\n' "lighttpd peak RSS, kB (before: $lighttpd_before)" "${full[2]}" "${slow[2]}"
growth() { echo $(( $1 > lighttpd_before ? $1 - lighttpd_before : 0 )); }
printf '%-52s %10s %10s\n' "lighttpd growth, kB" "$(growth "${full[2]}")" "$(growth "${slow[2]}")"
printf '%-52s %10s %10s\n' "fcgiwrap peak RSS, kB (largest worker)" "${full[3]}" "${slow[3]}"
printf '%-52s %10s %10s\n' "egress peak RSS, kB" "${full[4]}" "${slow[4]}"
printf '%-52s %10s %10s\n' "zip peak RSS, kB" "${full[5]}" "${slow[5]}"
printf '%-52s %10s %10s\n' "temporary files held by lighttpd, peak bytes" "${full[6]}" "${slow[6]}"
printf '%-52s %10s\n' "entries left in the staging folder" "$staged"
