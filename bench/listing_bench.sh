#!/usr/bin/env bash
# listSubfolders behind lighttpd on a folder of 500 subfolders with one photo each, pages of 50 and
# 500 (every folder with its cover), against the floor of a trivial C CGI, taken round by round so a
# noisy moment hits every case alike. With a second lumaro program (an earlier build), it is served
# beside the first and measured in the same rounds. Prints p50 and p95 and their ratios to the floor,
# from the rounds bench_server.sh keeps.
# Usage: bench/listing_bench.sh [BIN_DIR] [ROUNDS] [EARLIER_LUMARO]   (default build/bin, 200 rounds)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
rounds=${2:-200}
earlier=${3:-}
requests=$rounds

. "$top/bench/bench_server.sh"
make_bench_root listing-bench
make_cover_folders 500
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null
db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
many=v1:$(sqlite3 "$db" "SELECT inFile FROM LM_Folder WHERE name = 'many';")

start_server_with_floor
programs=(lumaro)
if [ -n "$earlier" ]; then
  ln -s "$(cd "$(dirname "$earlier")" && pwd)/$(basename "$earlier")" "$root/usr/local/Pkghub/lumaro/cgi-bin/lumaro_earlier"
  programs+=(lumaro_earlier)
fi
sid=$("$bin/hostctl" login alice)
for p in "${programs[@]}"; do
  check=$(curl -s -b "NAS_SID=$sid" "$base/$p?act=listSubfolders&folderId=$many&showNumber=500")
  case "$check" in *'"cover": [ {'*'"total": 500,'*) ;; *) echo "listing_bench: unexpected $p answer: ${check:0:200}" >&2; exit 1 ;; esac
done
if [ -n "$earlier" ]; then
  a=$(curl -s -b "NAS_SID=$sid" "$base/lumaro?act=listSubfolders&folderId=$many&showNumber=500" | md5sum)
  b=$(curl -s -b "NAS_SID=$sid" "$base/lumaro_earlier?act=listSubfolders&folderId=$many&showNumber=500" | md5sum)
  [ "$a" = "$b" ] && echo "answers of both programs: byte for byte the same" || echo "answers of both programs DIFFER"
fi

# The cases in turn, round by round, the floor first.
bench_case floor "$base/floor"
labels=()
for p in "${programs[@]}"; do
  for n in 50 500; do
    bench_case "${p}_$n" -b "NAS_SID=$sid" "$base/$p?act=listSubfolders&folderId=$many&showNumber=$n"
    labels+=("${p}_$n:$p, listSubfolders $n")
  done
done
measure_cases
printf '%-40s %9s %9s %9s %9s\n' "case ($rounds rounds)" "p50 ms" "p95 ms" "p50 x" "p95 x"
row() { awk -v n="$1" -v a="$2" -v b="$3" -v fa="$p50_floor" -v fb="$p95_floor" \
  'BEGIN { printf "%-40s %9.3f %9.3f %9.2f %9.2f\n", n, a, b, a / fa, b / fb }'; }
row "floor (trivial C CGI)" "$p50_floor" "$p95_floor"
for label in "${labels[@]}"; do
  name=${label%%:*}
  p50=p50_$name p95=p95_$name
  row "${label#*:}" "${!p50}" "${!p95}"
done
