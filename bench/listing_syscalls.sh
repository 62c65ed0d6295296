#!/usr/bin/env bash
# Path system calls of one listSubfolders run: the CGI started once by hand under strace on a folder
# of N subfolders with one photo each, for an administrator and for a user of the ordinary class
# (who needs the search bits of every folder). Prints the calls that name a path under the listed
# folder, by call, and their number per listed folder (each folder gives one cover).
# Usage: bench/listing_syscalls.sh [BIN_DIR] [FOLDERS]   (default build/bin, 500 folders)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
folders=${2:-500}

. "$top/bench/bench_server.sh"
make_bench_root listing-syscalls
"$bin/hostctl" user add bob --uid 2002 --gid 100
"$bin/hostctl" share privilege Photos bob 1
"$bin/lumaro_setup" bob
make_cover_folders "$folders"
chmod -R go+rX "$root/volume1/Photos"
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null
db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
many=v1:$(sqlite3 "$db" "SELECT inFile FROM LM_Folder WHERE name = 'many';")

for user in alice bob; do
  sid=$("$bin/hostctl" login "$user")
  trace=$work/trace-$user
  REQUEST_METHOD=GET QUERY_STRING="act=listSubfolders&folderId=$many&showNumber=$folders" HTTP_COOKIE="NAS_SID=$sid" \
    strace -f -qq -e trace=stat,lstat,newfstatat,statx,access,faccessat,faccessat2,open,openat,readlink,readlinkat \
    -o "$trace" "$bin/lumaro" > "$work/answer-$user"
  grep -q '"total": '"$folders" "$work/answer-$user" || { echo "listing_syscalls: unexpected answer for $user" >&2; head -c 300 "$work/answer-$user" >&2; exit 1; }
  covers=$(grep -o '"cover": \[ {' "$work/answer-$user" | wc -l)
  all=$(grep -c . "$trace")
  under=$(grep -c '/Photos/many/' "$trace" || true)
  echo "$user: $covers covers; path calls: $all in all, $under under the listed folder ($(awk -v a="$under" -v n="$folders" 'BEGIN { printf "%.2f", a / n }') a folder)"
  grep '/Photos/many/' "$trace" | sed 's/^[0-9]* *//; s/(.*//' | sort | uniq -c | sed 's/^/  /'
  # LISTING_TRACE_KEEP=DIR keeps the traces for a closer look.
  if [ -n "${LISTING_TRACE_KEEP:-}" ]; then mkdir -p "$LISTING_TRACE_KEEP"; cp "$trace" "$LISTING_TRACE_KEEP/"; fi
done
