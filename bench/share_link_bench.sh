#!/usr/bin/env bash
# Latency of a share link's visitor requests behind lighttpd against the floor of a trivial C CGI, in
# one run on one server, with 10 and with 5,000 live sessions (500 in each of ten albums): p50 and p95
# of linkgate's get_type on a public link and check_password on a password link, and of a visitor's
# albumTimespan through lumaro, each as a ratio to the floor, the cases of a load taken in turn round
# by round and their ratios printed last, from the rounds bench_server.sh keeps. Goals at 5,000
# sessions: get_type and albumTimespan within 2x; check_password within 2x of the floor plus one
# password check (last column).
# The linkgate rows are left out, with a note, while build/bin/linkgate is not built.
# Usage: bench/share_link_bench.sh [BIN_DIR] [REQUESTS]   (default build/bin, 300 requests per case)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" && pwd)
requests=${2:-300}
media=1000
password=bench-link-password
public=GE:1700000001        # the measured public link; GE:1700000002 to ...10 carry the other load
locked=GE:1700000011        # the password link

. "$top/bench/bench_server.sh"
make_bench_root share-bench
"$bin/hostctl" event 35 / >/dev/null
"$bin/hostctl" event 34 / >/dev/null

# Eleven general albums of alice shared by link, each holding the same 1,000 media (one a day from
# 2015 on), and their link records: ten public, the last with a password.
db=$root/usr/local/Pkghub/lumaro/etc/lumaro.db
members="[0$(for a in $(seq 1 11); do printf ',%d' $((1700000000 + a)); done)]"
sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 11)
INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share)
SELECT 'GE:' || (1700000000 + i), 4, 'general', 'Shared ' || i, 1700000000 + i, 'alice', 2 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $media),
     m(i, t) AS (SELECT i, 1420070400 + i * 86400 FROM n)
INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height,
                      time, timeYear, timeYearMon, timeYearMonDate, share_folder, general_album)
SELECT 'volume1', 900000000 + i,
       (SELECT inFile FROM LM_Folder WHERE level = 0 AND name = 'Photos' AND ifnull(user, '') = ''),
       'shared' || i || '.jpg', 'image', t, 1000, t, 640, 480, t,
       strftime('%Y', t, 'unixepoch'), strftime('%Y:%m', t, 'unixepoch'),
       strftime('%Y:%m:%d', t, 'unixepoch'), 'Photos', '$members'
FROM m;
ANALYZE;
SQL
for a in $(seq 1 10); do "$bin/share_link_setup" link "GE:$((1700000000 + a))" alice; done
"$bin/share_link_setup" link "$locked" alice "$password"
hash_ms=$("$bin/share_link_setup" hash-ms "$locked" "$password")

start_server_with_floor
linkgate=no
[ -x "$bin/linkgate" ] && linkgate=yes

expect() {
  local what=$1 pattern=$2 answer
  shift 2
  answer=$(curl -s "$@")
  case "$answer" in *$pattern*) ;; *) echo "share_link_bench: unexpected $what answer: ${answer:0:200}" >&2; exit 1 ;; esac
}

sessions_file=$root/usr/local/Pkghub/lumaro/etc/share_login.log
live_sessions() { grep -c $'\t''GE:' "$sessions_file" || true; }

printf '%-44s %9s %9s %9s %9s %12s\n' "case ($requests requests, $media media)" "p50 ms" "p95 ms" "p50 x" "p95 x" "p50 x f+pw"
row() { awk -v n="$1" -v a="$2" -v b="$3" -v fa="$floor50" -v fb="$floor95" -v h="${4:-}" \
  'BEGIN { printf "%-44s %9.3f %9.3f %9.2f %9.2f", n, a, b, a / fa, b / fb
           if (h != "") printf " %12.2f", a / (fa + h); printf "\n" }'; }

# One load: the visitor's own session of the public link and the others' sessions, then each case.
# Sessions are written before the server is asked, so every case starts from the same file.
run_case() {
  local load=$1 per_album=$2 visitor
  rm -f "$sessions_file"
  "$bin/share_link_setup" fill "$public" $((per_album - 1))
  for a in $(seq 2 10); do "$bin/share_link_setup" fill "GE:$((1700000000 + a))" "$per_album"; done
  visitor=$("$bin/share_link_setup" session "$public")
  local cookie="$public=$visitor"
  echo "-- $load live sessions (file: $(live_sessions))"
  local public_token locked_token
  public_token=$("$bin/share_link_setup" token "$public")
  locked_token=$("$bin/share_link_setup" token "$locked")
  local span="$base/lumaro?act=albumTimespan&albumId=$public&timeMode=1&shareAlbumId=$public&shareToken=$public_token"
  expect albumTimespan '"success": true' -b "$cookie" "$span"
  local type="$base/linkgate?act=get_type&albumId=$public&token=$public_token"
  local body="act=check_password&albumId=$locked&token=$locked_token&password=$password"
  if [ "$linkgate" = yes ]; then
    expect get_type '"type": "public"' -b "$cookie" "$type"
    expect check_password '"success": true' --data "$body" "$base/linkgate"
  fi

  # The cases in turn, round by round, the floor among them.
  bench_case floor "$base/floor"
  bench_case span -b "$cookie" "$span"
  if [ "$linkgate" = yes ]; then
    bench_case type -b "$cookie" "$type"
    bench_case pw --data "$body" "$base/linkgate"
  fi
  measure_cases
  floor50=$p50_floor floor95=$p95_floor
  row "floor (trivial C CGI)" "$floor50" "$floor95"
  row "albumTimespan, visitor (lumaro)" "$p50_span" "$p95_span"
  if [ "$linkgate" = yes ]; then
    row "get_type, public link (own cookie)" "$p50_type" "$p95_type"
    row "check_password, right password" "$p50_pw" "$p95_pw" "$hash_ms"
  fi
  # check_password opens a session per call (of the password link), so that link's count grows
  # during the rounds, beside the load the other cases see.
  echo "   sessions after the case: $(live_sessions)"
}

echo "one password check in process: $hash_ms ms"
run_case 10 1
run_case 5000 500
if [ "$linkgate" = no ]; then
  echo "linkgate is not built in $bin: get_type and check_password were not measured" >&2
fi
