#!/usr/bin/env bash
# Latency of lumaro's read acts behind lighttpd against the floor of a trivial C CGI, in one run on
# one server, the cases taken in turn round by round: p50 and p95 of each, and each as a ratio to
# the floor, printed last, from the rounds bench_server.sh keeps (goal: read acts within 2x;
# getMediaInfo starts the metadata program, and for a video the probe too, so it has no such goal).
# Usage: bench/web_bench.sh [BIN_DIR] [REQUESTS]   (default build/bin, 300 requests per case)
# LUMARO_BENCH_INFO=0 leaves out the two getMediaInfo cases, which take most of a run's time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
requests=${2:-300}
media=100000

. "$top/bench/bench_server.sh"
make_bench_root web-bench
# A folder of 500 subfolders, one photo each, for the subfolder page with its covers.
make_cover_folders 500
# The information panel's media: a JPEG with EXIF and a one-second H.264 and AAC MP4.
mkdir -p "$root/volume1/Photos/info"
convert -size 640x480 gradient:red-blue "$root/volume1/Photos/info/panel.jpg"
exiftool -q -overwrite_original -DateTimeOriginal="2021:06:01 12:30:00" -Make=Benchmaker \
  "$root/volume1/Photos/info/panel.jpg"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 -f lavfi \
  -i sine=frequency=440:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest \
  "$root/volume1/Photos/info/panel.mp4"
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null

# The catalogue of 100,000 media in the share, one every 3000 s from 2010 on (2015 holds ~10,500).
db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
fill_bulk_media "$db" "$media" 3000

start_server_with_floor
sid=$("$bin/hostctl" login alice)

check=$(curl -s -b "NAS_SID=$sid" -g "$base/lumaro?act=timelineShowlist&timeMode=3&showlist=[\"2015\"]&showNumber=[100]")
case "$check" in *'"total": 100,'*) ;; *) echo "web_bench: unexpected timelineShowlist answer: ${check:0:200}" >&2; exit 1 ;; esac

check=$(curl -s -b "NAS_SID=$sid" "$base/lumaro?act=timelineSpan&timeMode=1")
case "$check" in *'"success": true, "timespan": 3'*'"2015:06:01": '*) ;; *) echo "web_bench: unexpected timelineSpan answer: ${check:0:200}" >&2; exit 1 ;; esac

many=v1:$(sqlite3 "$db" "SELECT inFile FROM LM_Folder WHERE name = 'many';")
check=$(curl -s -b "NAS_SID=$sid" "$base/lumaro?act=listSubfolders&folderId=$many&showNumber=500")
case "$check" in *'"cover": [ {'*'"total": 500,'*) ;; *) echo "web_bench: unexpected listSubfolders answer: ${check:0:200}" >&2; exit 1 ;; esac
info=${LUMARO_BENCH_INFO:-1}
if [ "$info" != 0 ]; then
  jpeg=v1:$(sqlite3 "$db" "SELECT inFile FROM LM_Media WHERE name = 'panel.jpg';")
  mp4=v1:$(sqlite3 "$db" "SELECT inFile FROM LM_Media WHERE name = 'panel.mp4';")
  check=$(curl -s -b "NAS_SID=$sid" "$base/lumaro?act=getMediaInfo&mediaId=$jpeg")
  case "$check" in *'"EXIFmake": "Benchmaker"'*) ;; *) echo "web_bench: unexpected getMediaInfo answer: ${check:0:300}" >&2; exit 1 ;; esac
  check=$(curl -s -b "NAS_SID=$sid" "$base/lumaro?act=getMediaInfo&mediaId=$mp4")
  case "$check" in *'"video_codec": "h264", "audio_codec": "aac"'*) ;; *) echo "web_bench: unexpected getMediaInfo answer: ${check:0:300}" >&2; exit 1 ;; esac
fi

# Every case in turn, round by round, the floor among them.
bench_case floor -b "NAS_SID=$sid" "$base/floor"
bench_case ver -b "NAS_SID=$sid" "$base/lumaro?act=cgi_version"
bench_case span -b "NAS_SID=$sid" "$base/lumaro?act=timelineSpan&timeMode=1"
bench_case tl -b "NAS_SID=$sid" "$base/lumaro?act=timelineShowlist&timeMode=3&showlist=%5B%222015%22%5D&showNumber=%5B100%5D"
bench_case sub -b "NAS_SID=$sid" "$base/lumaro?act=listSubfolders&folderId=$many&showNumber=50"
bench_case suball -b "NAS_SID=$sid" "$base/lumaro?act=listSubfolders&folderId=$many&showNumber=500"
if [ "$info" != 0 ]; then
  bench_case infojpg -b "NAS_SID=$sid" "$base/lumaro?act=getMediaInfo&mediaId=$jpeg"
  bench_case infomp4 -b "NAS_SID=$sid" "$base/lumaro?act=getMediaInfo&mediaId=$mp4"
fi
measure_cases

printf '%-40s %9s %9s %9s %9s\n' "case ($requests requests, $media media)" "p50 ms" "p95 ms" "p50 x" "p95 x"
row() { awk -v n="$1" -v a="$2" -v b="$3" -v fa="$p50_floor" -v fb="$p95_floor" \
  'BEGIN { printf "%-40s %9.3f %9.3f %9.2f %9.2f\n", n, a, b, a / fa, b / fb }'; }
row "floor (trivial C CGI)" "$p50_floor" "$p95_floor"
row "cgi_version" "$p50_ver" "$p95_ver"
row "timelineSpan, days of 100,000 media" "$p50_span" "$p95_span"
row "timelineShowlist, 100 items" "$p50_tl" "$p95_tl"
row "listSubfolders, 50 with covers" "$p50_sub" "$p95_sub"
row "listSubfolders, 500 with covers" "$p50_suball" "$p95_suball"
if [ "$info" != 0 ]; then
  row "getMediaInfo, JPEG (metadata program)" "$p50_infojpg" "$p95_infojpg"
  row "getMediaInfo, MP4 (probe and program)" "$p50_infomp4" "$p95_infomp4"
fi
