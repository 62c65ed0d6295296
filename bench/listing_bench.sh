#!/usr/bin/env bash
# listSubfolders behind lighttpd on a folder of 500 subfolders with one photo each, pages of 50 and
# 500 (every folder with its cover), against the floor of a trivial C CGI, taken round by round so a
# noisy moment hits every case alike. With a second lumaro program (an earlier build), it is served
# beside the first and measured in the same rounds. Prints p50 and p95 and their ratios to the floor.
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

cases=(floor)
urls=("$base/floor")
for p in "${programs[@]}"; do
  for n in 50 500; do
    cases+=("$p, listSubfolders $n")
    urls+=("$base/$p?act=listSubfolders&folderId=$many&showNumber=$n")
  done
done
for u in "${urls[@]}"; do for _ in $(seq 5); do curl -s -o /dev/null -b "NAS_SID=$sid" "$u"; done; done
for r in $(seq "$rounds"); do
  for i in "${!urls[@]}"; do
    printf '%d ' "$i"
    curl -s -o /dev/null -b "NAS_SID=$sid" -w '%{time_total}\n' "${urls[$i]}"
  done
done > "$work/times"
quantiles() { awk -v c="$1" '$1 == c { print $2 * 1000 }' "$work/times" | sort -n | awk '{ v[NR] = $1 } END {
  printf "%.3f %.3f\n", v[int((NR + 1) * 0.50)], v[int((NR + 1) * 0.95)] }'; }
read -r f50 f95 < <(quantiles 0)
printf '%-40s %9s %9s %9s %9s\n' "case ($rounds rounds)" "p50 ms" "p95 ms" "p50 x" "p95 x"
for i in "${!urls[@]}"; do
  read -r a b < <(quantiles "$i")
  awk -v n="${cases[$i]}" -v a="$a" -v b="$b" -v fa="$f50" -v fb="$f95" \
    'BEGIN { printf "%-40s %9.3f %9.3f %9.2f %9.2f\n", n, a, b, a / fa, b / fb }'
done
