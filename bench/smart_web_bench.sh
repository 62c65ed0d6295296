#!/usr/bin/env bash
# Latency of the smart-album web programs behind lighttpd against the floor of a trivial C CGI, in one
# run on one server, the cases taken in turn round by round: p50 and p95 of each, and each as a
# ratio to the floor. Cases: vistaweb's listAlbum (no catalogue work; goal within 2x the floor, as for
# lumaro); then, on 100,000 media with 30,000 faces in 200 groups and 200,000 scene rows, for alice,
# who sees them all: vistaweb's listSubalbum, getCover "DE:scene" and listAlbumMedia of one month
# with 100 items, peopleweb's list_group and list_media (a page of 100 of a year), and portrait's
# face_cover from the cache, whose index holds 10,000 images. Each of these rebuilds alice's view of
# her media; goal: each within 300 ms p50.
# The measure is taken ROUNDS times (LUMARO_BENCH_ROUNDS, default 5), each round REQUESTS requests per
# case; a round in which the floor's p50 went above 1.5x its best round's fell on a busy moment of the
# shared machine, and only the other rounds' requests make the figures (the count kept is printed).
# Last, what each program loads at its start (readelf -d): vistaweb and peopleweb are static.
# Usage: bench/smart_web_bench.sh [BIN_DIR] [REQUESTS]   (default build/bin, 40 requests per case)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
requests=${2:-40}
rounds=${LUMARO_BENCH_ROUNDS:-5}
for prog in vistaweb peopleweb portrait smart_web_setup; do
  if [ ! -x "$bin/$prog" ]; then
    echo "smart_web_bench: $bin/$prog is not built (cmake --build build --target $prog)" >&2
    exit 2
  fi
done

. "$top/bench/bench_server.sh"
make_bench_root smart-web-bench
# The cover photo of the measured group: a real file, so that the read check finds it.
mkdir -p "$root/volume1/Photos/cover"
convert -size 1600x1200 gradient:teal-white "$root/volume1/Photos/cover/face.jpg"
chmod -R a+rX "$root/volume1/Photos"
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null
cover_id=v1:$(stat -c %i "$root/volume1/Photos/cover/face.jpg")
fixture=$("$bin/smart_web_setup" fill "$cover_id" "$root/volume1/Photos/cover/face.jpg")
group=$(sed -n 's/^group //p' <<<"$fixture")
label=$(sed -n 's/^label //p' <<<"$fixture")
crop=$root/usr/local/Pkghub/lumaro/face/${cover_id}_1_$(sqlite3 "$root/usr/local/Pkghub/lumaro/etc/lumaro.db" \
  "SELECT md5sum FROM LM_Media WHERE inFile = ${cover_id#v1:};")

start_server_with_floor
sid=$("$bin/hostctl" login alice)
vista="$base/vistaweb?sid=$sid"
people="$base/peopleweb?sid=$sid"
portrait="$base/portrait?sid=$sid"
month=2015:06
year=2015
list_album="$vista&act=listAlbum&client_support_scene=true"
subalbums="$vista&act=listSubalbum&albumType=scene"
scene_cover="$vista&act=getCover&albumId=DE:scene"
album_media="$vista&act=listAlbumMedia&albumId=DE:scene:$label&timeMode=2&showlist=%5B%22$month%22%5D&showNumber=%5B100%5D"
groups="$people&act=list_group"
group_media="$people&act=list_media&gid=$group&mode=3&timespan=$year&number=100"
face_cover="$portrait&act=face_cover&gid=$group"

expect() {  # WHAT PATTERN URL: the answer must hold PATTERN (a shell pattern)
  local answer
  answer=$(curl -s "$3")
  case "$answer" in *$2*) ;; *) echo "smart_web_bench: unexpected $1 answer: ${answer:0:300}" >&2; exit 1 ;; esac
}
expect listAlbum '"total": 2' "$list_album"
expect listSubalbum '"albumID": "DE:scene:'"$label"'"' "$subalbums"
expect getCover '"type": "scene"' "$scene_cover"
expect listAlbumMedia '"total": 100' "$album_media"
expect list_group '"albumId": "DE:face:'"$group"'"' "$groups"
expect list_media '"success": true' "$group_media"
curl -s -o "$work/cover.jpg" "$face_cover"
if ! cmp -s "$work/cover.jpg" "$crop"; then
  echo "smart_web_bench: face_cover did not send the cached crop: $(head -c 300 "$work/cover.jpg")" >&2
  exit 1
fi
# A cache hit never runs the image tool (the host action log would show it).
actions=$root/var/log/host_actions.log
magick_runs() { grep -c '^magick' "$actions" 2>/dev/null || true; }
runs_before=$(magick_runs)

# Every case in turn, request by request, the floor first; a round is REQUESTS requests of each,
# and bench_server.sh keeps the rounds whose floor stayed within 1.5x of its best round.
bench_case floor "$base/floor"
bench_case album "$list_album"
bench_case sub "$subalbums"
bench_case cover "$scene_cover"
bench_case media "$album_media"
bench_case groups "$groups"
bench_case gmedia "$group_media"
bench_case face "$face_cover"
per_round=$requests
requests=$((per_round * rounds)) bench_block=$per_round measure_cases
if [ "$(magick_runs)" != "$runs_before" ]; then
  echo "smart_web_bench: face_cover ran the image tool during the rounds: the cache was missed" >&2
  exit 1
fi

echo
printf '%-52s %9s %9s %9s %9s\n' "case ($per_round requests a round, 100,000 media)" "p50 ms" "p95 ms" "p50 x" "p95 x"
row() { awk -v n="$1" -v a="$2" -v b="$3" -v fa="$p50_floor" -v fb="$p95_floor" \
  'BEGIN { printf "%-52s %9.3f %9.3f %9.2f %9.2f\n", n, a, b, a / fa, b / fb }'; }
row "floor (trivial C CGI)" "$p50_floor" "$p95_floor"
row "vistaweb listAlbum (goal 2x)" "$p50_album" "$p95_album"
row "vistaweb listSubalbum scene (goal 300 ms)" "$p50_sub" "$p95_sub"
row "vistaweb getCover DE:scene (goal 300 ms)" "$p50_cover" "$p95_cover"
row "vistaweb listAlbumMedia, a month, 100 (goal 300 ms)" "$p50_media" "$p95_media"
row "peopleweb list_group, 200 groups (goal 300 ms)" "$p50_groups" "$p95_groups"
row "peopleweb list_media, a year, 100 (goal 300 ms)" "$p50_gmedia" "$p95_gmedia"
row "portrait face_cover, cached (goal 300 ms)" "$p50_face" "$p95_face"
echo
echo "shared libraries at process start (readelf -d):"
for prog in vistaweb peopleweb portrait; do
  libs=$(readelf -d "$bin/$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  echo "  $prog: ${libs:-none (static)}"
done
