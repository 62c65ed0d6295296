# Sourced by the benches behind lighttpd: a temporary root with alice and her share Photos, the floor
# (a trivial C CGI beside the programs), one server through scripts/serve.sh, and p50/p95 of one request.

# Makes the root under a new temporary folder named after the bench (removed at exit, with the
# server), with the administrator alice, the share Photos she may write and her catalogue; sets
# work, root and LUMARO_ROOT. Needs bin.
make_bench_root() {
  work=$(mktemp -d "/tmp/lumaro-$1-XXXXXX")
  chmod 755 "$work"   # the users' own steps (their ZeDuzov folders) must reach the root
  root=$work/root
  mkdir -p "$root"
  export LUMARO_ROOT=$root
  server=""
  trap cleanup_bench EXIT
  "$bin/hostctl" prepare
  "$bin/hostctl" user add alice --uid 2001 --gid 100 --admin
  "$bin/hostctl" share add Photos --volume 1
  "$bin/hostctl" share privilege Photos alice 2
  "$bin/lumaro_setup" alice
}

# The folder Photos/many of N subfolders (default 500), each with one small photo: a subfolder page
# whose every folder has a cover. Needs work and root.
make_cover_folders() {
  mkdir -p "$root/volume1/Photos/many"
  convert -size 32x24 xc:teal "$work/one.jpg"
  for i in $(seq "${1:-500}"); do
    mkdir "$root/volume1/Photos/many/f$i"
    cp "$work/one.jpg" "$root/volume1/Photos/many/f$i/p$i.jpg"
  done
}

cleanup_bench() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Needs top, bin, work, root (make_bench_root) and requests.
# Builds the floor, starts the server on a free port and waits for it; sets server (its process ID,
# stopped by cleanup_bench) and base (the URL of the CGI folder).
start_server_with_floor() {
  cat > "$work/floor.c" <<'C'
#include <stdio.h>
int main(void)
{
    fputs("Content-Type: application/json; charset=utf-8\r\n\r\n{ \"success\": true }\n", stdout);
    return 0;
}
C
  cc -O2 -o "$work/floor" "$work/floor.c"
  mkdir -p "$root/usr/local/Pkghub/lumaro/cgi-bin"
  cp "$work/floor" "$root/usr/local/Pkghub/lumaro/cgi-bin/floor"
  local port=$(( 20000 + RANDOM % 20000 ))
  LUMARO_SERVE_BARE=1 "$top/scripts/serve.sh" "$root" "$port" "$((port + 1))" "$bin" >"$work/serve.log" 2>&1 &
  server=$!
  base=http://127.0.0.1:$port/apps/lumaro/cgi
  for _ in $(seq 100); do curl -s -o /dev/null "$base/floor" && break; sleep 0.1; done
}

# Cases measured in turn, round by round: each round asks every case once, so a slow moment of a
# shared machine falls on all of them alike and leaves their ratios to the floor as they were.
# bench_case NAME CURL_ARGS... adds a case (NAME a shell word); the first case added is the floor. A
# function before_case_NAME, when defined, runs before each of that case's requests. measure_cases
# then runs ten rounds of warm-up and REQUESTS rounds measured, keeps the rounds the floor allows
# (keep_rounds, over blocks of bench_block rounds, default 10), sets p50_NAME and p95_NAME in
# milliseconds from the kept blocks alone, prints how many it kept, and forgets the cases.
bench_cases=()
bench_case() {
  local name=$1
  shift
  bench_cases+=("$name")
  eval "case_args_$name=(\"\$@\")"
}

measure_cases() {
  local i name out block=${bench_block:-10} kept
  for name in "${bench_cases[@]}"; do : > "$work/times-$name"; done
  for i in $(seq $((requests + 10))); do
    for name in "${bench_cases[@]}"; do
      local -n args="case_args_$name"
      if declare -F "before_case_$name" >/dev/null; then "before_case_$name"; fi
      out=/dev/null
      [ "$i" -gt 10 ] && out=$work/times-$name
      curl -s -o /dev/null -w "$(( (i - 11) / block )) %{time_total}\n" "${args[@]}" >> "$out"
      unset -n args
    done
  done
  kept=$(round_p50s < "$work/times-${bench_cases[0]}" | keep_rounds | tr '\n' ' ')
  for name in "${bench_cases[@]}"; do
    read -r "p50_$name" "p95_$name" < <(kept_times "$kept" < "$work/times-$name" | percentiles)
  done
  echo "cases in turn: kept $(wc -w <<< "$kept") of $(( (requests + block - 1) / block )) blocks of $block rounds" \
    "(the floor's p50 within 1.5x of its best block)"
  bench_cases=()
}

# The one rule for which rounds count: a round whose floor took more than 1.5 times the floor's best
# round was a loaded moment of the machine, and its figures are left out. Standard input: lines
# "ROUND FLOOR" (the floor's time, or p50 of times, in that round; lower is better); standard
# output: the kept ROUNDs, one a line, in their order.
keep_rounds() {
  awk '{ r[NR] = $1; v[NR] = $2; if (NR == 1 || $2 < best) best = $2 }
       END { for (i = 1; i <= NR; ++i) if (v[i] <= best * 1.5) print r[i] }'
}

# keep_rates FLOOR CASE: two arrays (by name) of MB/s, one entry a round, cut to the rounds
# keep_rounds keeps (a round's floor time being 1 / its rate); kept_note says "K of N rounds".
keep_rates() {
  local -n floor_rates=$1 case_rates=$2
  local kept i
  local -a f=() c=()
  kept=" $(for i in "${!floor_rates[@]}"; do awk -v i="$i" -v r="${floor_rates[i]}" 'BEGIN { print i, 1 / r }'; done |
    keep_rounds | tr '\n' ' ')"
  for i in "${!floor_rates[@]}"; do
    if [[ $kept == *" $i "* ]]; then f+=("${floor_rates[i]}"); c+=("${case_rates[i]}"); fi
  done
  kept_note="${#f[@]} of ${#floor_rates[@]} rounds"
  floor_rates=("${f[@]}")
  case_rates=("${c[@]}")
}

# Lines "ROUND SECONDS" on standard input; "ROUND P50" for each round on standard output.
round_p50s() {
  sort -k1,1n -k2,2g | awk 'function flush() { if (n) print r, v[int((n + 1) / 2)]; n = 0 }
    NR == 1 || $1 != r { flush(); r = $1 } { v[++n] = $2 } END { flush() }'
}

# kept_times "ROUND...": of the lines "ROUND SECONDS" on standard input, the SECONDS of the rounds named.
kept_times() {
  awk -v keep="$1" 'BEGIN { n = split(keep, k, " "); for (i = 1; i <= n; ++i) ok[k[i]] = 1 }
    ($1 in ok) { print $2 }'
}

# p50 and p95 in milliseconds of the times in seconds on standard input, one a line.
percentiles() {
  sort -n | awk '{ v[NR] = $1 * 1000 } END {
    p50 = v[int((NR + 1) * 0.50)]; p95 = v[int((NR + 1) * 0.95)]; printf "%.3f %.3f\n", p50, p95 }'
}

# p50 and p95 in milliseconds of one request (curl's arguments), after a short warm-up.
measure() {
  local i
  for i in $(seq 10); do curl -s -o /dev/null "$@"; done
  for i in $(seq "$requests"); do
    curl -s -o /dev/null -w '%{time_total}\n' "$@"
  done | percentiles
}

# Fills the catalogue DB with COUNT media rows in the Photos share, one every SPACING seconds from
# 2010 on, without files: the size a listing or a span is measured at. Usage: fill_bulk_media DB COUNT SPACING
fill_bulk_media() {
  sqlite3 "$1" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2),
     m(i, t) AS (SELECT i, 1262304000 + i * $3 FROM n)
INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height,
                      time, timeYear, timeYearMon, timeYearMonDate, share_folder)
SELECT 'volume1', 900000000 + i,
       (SELECT inFile FROM LM_Folder WHERE level = 0 AND name = 'Photos' AND ifnull(user, '') = ''),
       'bulk' || i || '.jpg', 'image', t, 1000, t, 640, 480, t,
       strftime('%Y', t, 'unixepoch'), strftime('%Y:%m', t, 'unixepoch'),
       strftime('%Y:%m:%d', t, 'unixepoch'), 'Photos'
FROM m;
ANALYZE;
SQL
}
