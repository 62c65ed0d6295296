#!/usr/bin/env bash
# Writes cmake/cgi_symbol_order.txt: the functions that lumaro runs for a few common read requests on
# a catalogue of 10,000 media, one a line, as the linker names them. The CGI programs linked whole
# (lumaro_cgi_program's STATIC_PIE) lay these out side by side at the head of their code, so that a
# request's start, its gate, the catalogue's open and SQLite's common paths lie in a few pages: each
# 64 kB of code a request first touches costs it a page fault, and on this appliance a fault costs
# as much as some thousands of instructions. The other programs share most of these functions.
# A name the program no longer has is passed over, so the file goes stale without harm; run this
# again after a large change of the start, gate or open path and compare bench/web_bench.sh.
# Usage: scripts/cgi_symbol_order.sh [BIN_DIR] [OUT]   (default build/bin, cmake/cgi_symbol_order.txt)
# Needs valgrind (callgrind lists each run's functions).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
out=${2:-$top/cmake/cgi_symbol_order.txt}
media=10000
command -v valgrind >/dev/null || { echo "cgi_symbol_order: valgrind is needed" >&2; exit 1; }

. "$top/bench/bench_server.sh"
make_bench_root cgi-order
make_cover_folders 50
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null
db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
fill_bulk_media "$db" "$media" 30000
sid=$("$bin/hostctl" login alice)
many=v1:$(sqlite3 "$db" "SELECT inFile FROM LM_Folder WHERE name = 'many';")

n=0
for query in "act=cgi_version" "act=timelineSpan&timeMode=1" "act=timelineSpan&timeMode=3" \
  "act=timelineShowlist&timeMode=3&showlist=%5B%222015%22%5D&showNumber=%5B100%5D" \
  "act=listSubfolders&folderId=$many&showNumber=50" "act=listMediaSource" "act=listAlbum" "act=nosuchact"; do
  n=$((n + 1))
  env -i LUMARO_ROOT="$root" PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET \
    QUERY_STRING="$query" HTTP_COOKIE="NAS_SID=$sid" HTTP_HOST=127.0.0.1 \
    valgrind --tool=callgrind --demangle=no --compress-strings=no --callgrind-out-file="$work/calls.$n" \
    "$bin/lumaro" >/dev/null 2>"$work/valgrind.$n"
done
# Each function once, in the order first met; callgrind marks a recursion's deeper levels 'N, and
# names a function without a symbol by its address.
# The program's entry runs before anything callgrind names, so it leads. The C library and nettle
# pick a variant of their string, copy and hash functions by the processor, and valgrind's emulated
# one lacks AVX-512 and the SHA extensions: beside each variant met go its siblings for those.
nm "$bin/lumaro" | awk '$2 ~ /^[tT]$/ && ($3 ~ /^__[a-z0-9]+_.*(evex|avx512)/ || $3 ~ /^_nettle_.*_sha_ni$/) { print $3 }' \
  > "$work/variants"
{ printf 'lm_cgi_start\nlm_cgi_populate_data\n'
  cat "$work"/calls.* | sed -n "s/^fn=//p" | sed "s/'[0-9]*\$//" | grep -v '^0x'; } |
  awk -v variants="$work/variants" '
    BEGIN { while ((getline v < variants) > 0) wide[++n] = v }
    function stem(f) {
      if (f ~ /^_nettle_.*_x86_64$/) { sub(/_x86_64$/, "_", f); return f }
      if (f ~ /^__[a-z0-9]+_(sse|avx|evex)/) { match(f, /^__[a-z0-9]+_/); return substr(f, 1, RLENGTH) }
      return ""
    }
    !seen[$0]++ {
      print
      s = stem($0)
      if (s != "") for (i = 1; i <= n; ++i) if (index(wide[i], s) == 1 && !seen[wide[i]]++) print wide[i]
    }' > "$out"
echo "cgi_symbol_order: $(wc -l < "$out") functions into $out"
