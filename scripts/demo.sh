#!/usr/bin/env bash
# Installs the packages, builds the programs the demo serves, makes a demo root and serves it through lighttpd.
# Usage: scripts/demo.sh [ROOT]   (default: ./demo-root; a demo root is made anew on every run)
#   LUMARO_DEMO_PORT   HTTP port on 127.0.0.1 (default 8080; the next port serves with HTTPS=on)
#   LUMARO_DEMO_CHECK  when set, runs the printed lines after printing them and ends (see the README);
#                      "lines" writes them with their answers to ROOT/demo-lines instead and serves
#   LUMARO_DEMO_BIN    a folder of programs already built (a test's build/bin): the packages, the
#                      configuration and the build are left out and those programs serve the demo
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/ports.sh"
root=${1:-$top/demo-root}
port=${LUMARO_DEMO_PORT:-8080}
# The file that marks a folder as this script's: only such a folder (or an empty one) is replaced.
marker=.lumaro-demo-root

if [ -e "$root" ] || [ -L "$root" ]; then
  if [ ! -d "$root" ]; then
    echo "demo: $root exists and is not a folder; give another ROOT" >&2
    exit 2
  fi
  if [ ! -f "$root/$marker" ] && [ -n "$(ls -A "$root")" ]; then
    echo "demo: $root exists and is not a demo root made by this script (it has no $marker);" >&2
    echo "demo: it is left as it is. Give a new or empty folder: scripts/demo.sh ROOT" >&2
    exit 2
  fi
fi
require_free_ports "$port" "$((port + 1))" "LUMARO_DEMO_PORT={port} scripts/demo.sh${1:+ $1}"

# The demo's media: six photos of different capture dates, six guests of a party for the recognition
# engine's stand-in, a JPEG and a PNG for the edit acts, a home video and a tune. Made into an empty
# folder FOLDER as Photos/, home/ and music/; the photos side by side.
make_media() { # FOLDER
  local out=$1 pids=() pid guest=0 colour
  mkdir -p "$out/Photos/2019" "$out/Photos/2023/trip" "$out/Photos/2022/party" "$out/home" "$out/music"
  make_photo() { # file colour date   (drawn without text: a bare machine has no fonts for it)
    convert -size 640x480 "gradient:$2-white" -fill white -draw "circle 320,240 320,140" "$1" &&
      exiftool -q -overwrite_original "-DateTimeOriginal=$3" "-Make=Lumaro Demo" "$1"
  }
  make_photo "$out/Photos/2019/christmas.jpg" firebrick "2019:12:25 10:00:00" & pids+=($!)
  make_photo "$out/Photos/2019/new-year.jpg" navy "2019:12:31 23:30:00" & pids+=($!)
  make_photo "$out/Photos/2023/spring.jpg" seagreen "2023:04:02 09:15:00" & pids+=($!)
  make_photo "$out/Photos/2023/trip/beach.jpg" goldenrod "2023:08:14 16:40:00" & pids+=($!)
  make_photo "$out/Photos/2023/trip/sunset.jpg" darkorange "2023:08:14 20:05:00" & pids+=($!)
  make_photo "$out/home/garden.jpg" olive "2021:06:01 12:00:00" & pids+=($!)
  # Two at the top of Photos for the edit acts: a JPEG whose orientation tag says 1 (rotateMedia turns
  # it by the tag) and a PNG of 400 x 300 (turned pixel by pixel).
  (make_photo "$out/Photos/harbour.jpg" steelblue "2024:06:21 18:30:00" &&
    exiftool -q -overwrite_original "-Orientation#=1" "$out/Photos/harbour.jpg") & pids+=($!)
  convert -size 400x300 "gradient:purple-white" "$out/Photos/map.png" & pids+=($!)
  # Guests of a party: more photos for the recognition engine's stand-in. It finds 0 to 2 faces and 1
  # to 3 scene labels in each image that has a 1080 thumbnail, from a hash of the image's key, with few
  # people among the faces: among some fifteen images, people recur and person groups form.
  for colour in crimson teal orchid sienna slateblue khaki; do
    guest=$((guest + 1))
    make_photo "$out/Photos/2022/party/guest$guest.jpg" "$colour" "2022:09:1$guest 19:00:00" & pids+=($!)
  done
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -pix_fmt yuv420p \
    -metadata creation_time=2022-05-05T12:00:00Z "$out/home/birthday.mp4" </dev/null & pids+=($!)
  ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "$out/music/tune.mp3" </dev/null & pids+=($!)
  local failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

# The media are made once and kept under the build's test-cache, in a folder named by a hash of the
# recipe above and of the versions of the programs that make them; a run finds them there, or makes
# them (beside the build) and moves them in whole.
media_cache() { # CACHE_PARENT: prints the kept folder, making it first when missing
  local key kept scratch
  key=$( { declare -f make_media
           dpkg-query -W -f='${Package} ${Version}\n' imagemagick libimage-exiftool-perl ffmpeg 2>/dev/null || true
         } | sha256sum | cut -c1-16)
  kept=$1/demo-media-$key
  if [ ! -d "$kept" ]; then
    mkdir -p "$1"
    scratch=$(mktemp -d "$1/.demo-media-XXXXXX")
    if ! make_media "$scratch" >&2; then
      rm -rf "$scratch"
      echo "demo: the demo's media could not be made (convert, exiftool, ffmpeg)" >&2
      return 1
    fi
    mv -T "$scratch" "$kept" 2>/dev/null || rm -rf "$scratch"
  fi
  echo "$kept"
}

media_job=""
trap '[ -z "$media_job" ] || kill "$media_job" 2>/dev/null' EXIT
if [ -n "${LUMARO_DEMO_BIN:-}" ]; then
  bin=$(cd "$LUMARO_DEMO_BIN" && pwd)
  media=$(media_cache "$bin/../test-cache")
else
  "$top/scripts/install-deps.sh"
  # The media are made while the programs build.
  mkdir -p "$top/build/test-cache"
  media_list=$(mktemp)
  media_cache "$top/build/test-cache" >"$media_list" &
  media_job=$!
  cmake -S "$top" -B "$top/build" -DLUMARO_WERROR=ON >/dev/null
  # Only what the demo runs: the host tool, the stand-ins of the host programs, the library the host's
  # event service loads, the install tool, the checksum daemon, the users' first use, the CGI
  # programs (lumaro, the share-link entry, the download and the upload program, the smart albums, the
  # people albums and the face covers), the recognition daemon and the recognition engine's stand-in.
  cmake --build "$top/build" -j "$(nproc)" --target hostctl thumbnail_tool ffmpeg-mini magick visara caretaker \
    digester lumaro_setup lumaro lumaro_metadata linkgate egress intake visagent ai_engine vistaweb peopleweb portrait
  bin=$top/build/bin
  wait "$media_job"
  media_job=""
  media=$(cat "$media_list")
  rm -f "$media_list"
fi
# A read of the catalogue for the demo's own lines: it waits out a background writer (the
# synchronisation, the checksum and thumbnail workers) rather than failing on its lock.
catalogue_sql() { sqlite3 -cmd '.timeout 10000' "$@"; }

rm -rf "$root"
mkdir -p "$root"
root=$(cd "$root" && pwd)
echo "made by scripts/demo.sh, which removes this folder and makes it anew on every run" > "$root/$marker"
export LUMARO_ROOT=$root
"$bin/hostctl" prepare
"$bin/hostctl" user add admin --uid 2000 --gid 100 --admin
"$bin/hostctl" user add alice --uid 2001 --gid 100 --admin
"$bin/hostctl" user add bob --uid 2002 --gid 100
"$bin/hostctl" share add Photos --volume 1
"$bin/hostctl" share privilege Photos alice 2
"$bin/hostctl" share privilege Photos bob 1
"$bin/hostctl" share privilege Photos admin 2
"$bin/hostctl" share add Family --volume 1
"$bin/hostctl" share privilege Family alice 2

# A handful of photos with different capture dates, and a home with a photo and a video, copied
# from the made media (new files, so their times are this run's).
photos=$root/volume1/Photos
home=$root/volume1/home/alice/ZeDuzov
mkdir -p "$photos" "$home"
cp -r "$media/Photos/." "$photos/"
cp "$media/home/garden.jpg" "$media/home/birthday.mp4" "$home/"
# The same spring photo again, byte for byte, in another folder: a duplicate group once checksummed.
cp "$photos/2023/spring.jpg" "$photos/2019/spring-again.jpg"
chmod -R a+rX "$photos"
# alice's background music: each file has a link named by its inode number, as the upload program
# makes them.
music=$root/volume1/home/alice/.@lm3_music
mkdir -p "$music"
cp "$media/music/tune.mp3" "$music/tune.mp3"
tune_id=$(stat -c %i "$music/tune.mp3")
cp "$music/tune.mp3" "$root/song.mp3"
ln -s tune.mp3 "$music/$tune_id"
# What alice owns in her home is hers: uploads and music removals run as her.
chown -R 2001:100 "$home" "$music"
# A web module's resources for resourceProvider: a list file of two scripts, and a style sheet.
module=$root/usr/webman/apps/photo
mkdir -p "$module/build" "$module/js"
printf 'var viewer = 1;\n' >"$module/js/viewer.js"
printf 'var slides = 2;\n' >"$module/js/slides.js"
printf 'js/viewer.js\n# the slideshow\njs/slides.js\n' >"$module/viewer.config"
printf 'body { width: 100%%; }\n' >"$module/build/theme.css"

echo
echo "Demo root: $root (LUMARO_ROOT)"
echo "Users: alice (administrator, read-write on Photos and Family), bob (read-only on Photos), admin"
echo "Share Photos at /volume1/Photos with $(find "$photos" -type f | wc -l) photos:"
(cd "$photos" && find . -type f | sort | sed 's/^\.\//  /')
echo "alice's home (/volume1/home/alice/ZeDuzov): garden.jpg, birthday.mp4"
echo

# The install tool makes the catalogue and admin's first use, as the appliance's installer runs it;
# the users' first use follows. The checksum daemon starts paused: the first synchronisation's
# resume sets it working, and it ends with the demo.
"$bin/caretaker" init
"$bin/lumaro_setup" alice bob
"$bin/digester" -debug >"$root/digester.log" 2>&1 &
digester=$!

# The server: serve.sh first sets up the catalogue (tables, the users' first use, the maintenance
# event that opens the upgrade gate, a full synchronisation), records its port in the host's settings
# (share links name it), starts the thumbnail worker (thumbnails, slide images and transcodes for the
# download program) and the host's file-event watcher (what an upload stores is catalogued by its
# event), then becomes lighttpd, stopped by its process ID when this script ends; what it started
# ends with it, and so does a recognition daemon that setFRstatus started. The daemon's waits are
# shortened for the demo (one of its seconds lasts LUMARO_VISAGENT_SECOND_MS ms; serve.sh hands the
# setting to the programs, and lumaro to the daemon it starts), so recognition is done in seconds
# rather than after the appliance's holds of three minutes.
second_ms=${LUMARO_VISAGENT_SECOND_MS:-10}
echo "demo: the recognition daemon runs with shortened waits: LUMARO_VISAGENT_SECOND_MS=$second_ms given to serve.sh"
# The check sends one request at a time: two download workers serve it (the appliance starts eight).
if [ -n "${LUMARO_DEMO_CHECK:-}" ]; then export LUMARO_SERVE_EGRESS_WORKERS=${LUMARO_SERVE_EGRESS_WORKERS:-2}; fi
LUMARO_VISAGENT_SECOND_MS=$second_ms "$top/scripts/serve.sh" "$root" "$port" "$((port + 1))" "$bin" &
server=$!
trap 'kill "$server" "$digester" 2>/dev/null; wait "$server" "$digester" 2>/dev/null' EXIT
trap 'exit 0' INT TERM
cgi=http://127.0.0.1:$port/apps/lumaro/cgi/lumaro

# Ready when lumaro itself answers cgi_version with success for a logged-in user, not when just
# anything answers on the port.
alice_sid=$("$bin/hostctl" login alice)
bob_sid=$("$bin/hostctl" login bob)
ready=""
for _ in $(seq 600); do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "demo: the server ended before it answered; its log:" >&2
    cat "$root/usr/local/Pkghub/lumaro/run/lighttpd-$port.error.log" >&2 2>/dev/null || true
    exit 1
  fi
  answer=$(curl -s -b "NAS_SID=$alice_sid" "$cgi?act=cgi_version" || true)
  case "$answer" in *'"success": true'*) ready=1; break ;; esac
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "demo: lumaro did not answer cgi_version on port $port; last answer: ${answer:-none}" >&2
  exit 1
fi

echo "Catalogue: $(catalogue_sql "$root/usr/local/Pkghub/lumaro/etc/lumaro.db" 'SELECT count(*) FROM LM_Media') media catalogued"
# alice, an administrator, switches face and scene recognition on, as the settings page does: the
# first switch starts the recognition daemon (bin/visagent -daemon), which runs the engine's stand-in
# (in hash mode: the root has no fixture file) on the photos while the demo goes on.
vista=http://127.0.0.1:$port/apps/lumaro/cgi/vistaweb
people=http://127.0.0.1:$port/apps/lumaro/cgi/peopleweb
portrait=http://127.0.0.1:$port/apps/lumaro/cgi/portrait
for kind in FR SR; do
  answer=$(curl -s -b "NAS_SID=$alice_sid" "$cgi?act=set${kind}status&mode=true" || true)
  case "$answer" in *'"success": true'*) ;; *) echo "demo: set${kind}status answered ${answer:-nothing}" >&2 ;; esac
done
echo "demo: face and scene recognition switched on (setFRstatus, setSRstatus); the daemon's PID is in $root/usr/local/Pkghub/lumaro/etc/fr/fr.lock"
photos_id=$(curl -s -b "NAS_SID=$alice_sid" "$cgi?act=listSourceFolder" |
  grep -o '"id": "[^"]*", "name": "Photos"' | sed 's/"id": "\([^"]*\)".*/\1/')
echo
# lumaro's own listing of a folder, one item a line; the ID of the item NAME in it: the first of that
# name for a folder, the last for a media. The folders' media are found from three listings.
folder_items() { # FOLDER_ID
  curl -s -b "NAS_SID=$alice_sid" "$cgi?act=listFolderItem&folderId=$1&folderOrder=name" | sed 's/}, {/}\n{/g'
}
item_id() { # LISTING NAME first|last
  grep "\"name\": \"$2\"" <<<"$1" | grep -o '"id": "[^"]*"' | if [ "$3" = first ]; then head -1; else tail -1; fi |
    cut -d'"' -f4
}
photos_items=$(folder_items "$photos_id")
year_items=$(folder_items "$(item_id "$photos_items" 2023 first)")
trip_items=$(folder_items "$(item_id "$year_items" trip first)")
harbour_id=$(item_id "$photos_items" harbour.jpg last)
map_id=$(item_id "$photos_items" map.png last)
# alice describes and tags both photos and marks the harbour as a favourite, through the acts.
edit() { curl -s -b "NAS_SID=$alice_sid" "$cgi" --data-urlencode "act=$1" "${@:2}" >/dev/null; }
both="[\"$harbour_id\",\"$map_id\"]"
edit setMediaDesc --data-urlencode "mediaId=$harbour_id" --data-urlencode "mediaDesc=Evening light at the harbour"
edit setMediaDesc --data-urlencode "mediaId=$map_id" --data-urlencode "mediaDesc=The route of the summer trip"
edit addMediaGeneralTag --data-urlencode "mediaId=$both" --data-urlencode 'mediaTag=["beach","family"]'
edit setFavorite --data-urlencode "mediaId=[\"$harbour_id\"]" --data-urlencode "set=true"
family_tag=$(catalogue_sql "$root/usr/local/Pkghub/lumaro/etc/lumaro.db" "SELECT id FROM LM_Tag_List WHERE tag = 'family'")

# Albums: alice makes "Summer" of four photos with addGeneral; two photos get a place as the
# geocoding daemon would store it (with English names for one place); the checksum daemon's work
# runs one medium per call until none is left, so that the two spring photos form a duplicate group.
beach_id=$(item_id "$trip_items" beach.jpg last)
sunset_id=$(item_id "$trip_items" sunset.jpg last)
spring_id=$(item_id "$year_items" spring.jpg last)
summer=$(curl -s -b "NAS_SID=$alice_sid" "$cgi" --data-urlencode act=addGeneral --data-urlencode albumName=Summer \
  --data-urlencode "albumMediaList=[\"$harbour_id\",\"$map_id\",\"$beach_id\",\"$sunset_id\"]" |
  grep -o '"album_id": "[^"]*"' | cut -d'"' -f4 || true)
place=$("$bin/hostctl" geocode store "$beach_id" US "United States" California "Santa Cruz" | sed -n 's/^album //p')
"$bin/hostctl" geocode store "$sunset_id" US "United States" California "Santa Cruz" >/dev/null
"$bin/hostctl" geocode language "$place" en-US US "United States" California "Santa Cruz" >/dev/null
until "$bin/hostctl" queue count | grep -qx 'md5 0'; do "$bin/hostctl" checksum fill >/dev/null; done
db="$root/usr/local/Pkghub/lumaro/etc/lumaro.db"

# Sharing: "Summer" is shared by a public link; "Harbour" is made as an album shared by a password link.
# The password is the demo's own, shown below; a real one is never printed or logged.
link_password=harbour-demo
edit shareAlbum --data-urlencode "albumId=$summer" --data-urlencode type=public
# Album IDs are creation seconds: a second album within Summer's second would be refused, so the
# next album waits until the clock has left that second (bounded).
summer_second=${summer#GE:}
[[ $summer_second =~ ^[0-9]+$ ]] || printf -v summer_second '%(%s)T' -1
for _ in $(seq 300); do
  printf -v now '%(%s)T' -1
  [ "$now" -gt "$summer_second" ] && break
  sleep 0.01
done
harbour_album=$(curl -s -b "NAS_SID=$alice_sid" "$cgi" --data-urlencode act=createShare --data-urlencode albumName=Harbour \
  --data-urlencode "albumMediaList=[\"$harbour_id\"]" --data-urlencode type=password \
  --data-urlencode "password=$link_password" | grep -o '"album_id": "[^"]*"' | cut -d'"' -f4 || true)
# A link's URL carries its token beside the album ID; the owner's answers show it.
link_token() {
  curl -s -b "NAS_SID=$alice_sid" "$cgi?act=getShareSetting&albumId=$1" | grep -o 'token=[0-9a-f]*' | head -1 | cut -d= -f2 || true
}
summer_token=$(link_token "$summer")
harbour_token=$(link_token "$harbour_album")
gate=http://127.0.0.1:$port/apps/lumaro/cgi/linkgate
jar=$root/visitor-cookies
group=$(catalogue_sql "$db" "SELECT 'DE:duplicate:' || md5sum || ':' || size FROM LM_Media WHERE md5sum != '' \
  GROUP BY md5sum, size HAVING count(*) > 1 LIMIT 1")

# Search: alice searches her photos, folders and albums for "beach" (the tag of two photos, the name of
# one); the ID is hers alone. Her home video, for the information panel.
search_id=$(curl -s -b "NAS_SID=$alice_sid" -g "$cgi?act=search&searchKey=%5B%22beach%22%5D&searchRange=7" |
  sed -n 's/.*"searchID": "\([^"]*\)".*/\1/p')
birthday_id=v1:$(catalogue_sql "$db" "SELECT inFile FROM LM_Media WHERE name = 'birthday.mp4'")
garden_id=v1:$(catalogue_sql "$db" "SELECT inFile FROM LM_Media WHERE name = 'garden.jpg'")
newyear_id=v1:$(catalogue_sql "$db" "SELECT inFile FROM LM_Media WHERE name = 'new-year.jpg'")

# Recognition: the daemon works once the thumbnails are made and its holds have passed; a task is
# "finished" when every image is done, and the faces are clustered into person groups before the
# scene task is (one worker runs face recognition, clustering, then scene recognition). Waited for
# by the status vistaweb answers, then for a person group in peopleweb's list (bounded).
recognition_status=""
recognised=""
echo "demo: waiting for face and scene recognition to finish (getRecognitionStatus)"
for _ in $(seq 1200); do
  recognition_status=$(curl -s "$vista?act=getRecognitionStatus&sid=$alice_sid" || true)
  if grep -Eq '"CMD": ?"do_face_recognition", ?"status": ?"finished"' <<<"$recognition_status" &&
     grep -Eq '"CMD": ?"do_scene_recognition", ?"status": ?"finished"' <<<"$recognition_status"; then
    recognised=1
    break
  fi
  sleep 0.25
done
if [ -z "$recognised" ]; then
  echo "demo: recognition did not finish within 300 s; last status: ${recognition_status:-none}" >&2
  echo "demo: the smart-album lines below answer what was recognised by then" >&2
fi
gid=""
for _ in $(seq 120); do
  gid=$(curl -s "$people?act=list_group&sid=$alice_sid" | grep -o '"gid": *[0-9]*' | head -1 | grep -o '[0-9]*$' || true)
  [ -n "$gid" ] && break
  sleep 0.25
done
[ -n "$gid" ] || echo "demo: no person group formed (the engine found no person twice); list_group shows none" >&2
group_year=$(curl -s "$people?act=get_timespan&gid=$gid&mode=3&sid=$alice_sid" | grep -o '"[0-9]\{4\}": *[0-9]' | head -1 | cut -d'"' -f2 || true)
label=$(curl -s "$vista?act=listSubalbum&albumType=scene&sid=$alice_sid" |
  grep -o '"albumID": *"DE:scene:[^"]*"' | head -1 | cut -d'"' -f4 | sed 's/^DE:scene://' || true)
faces=$(catalogue_sql "$db" "SELECT count(*) FROM face")
labels=$(catalogue_sql "$db" "SELECT count(DISTINCT scene_id) FROM scene")

# Every command line the demo prints is kept with what its answer must hold, so that
# LUMARO_DEMO_CHECK=1 can run them all in the printed order and say which one answered otherwise:
#   '"success": ?true' and 'error_code"?: ?N' are looked for in the answer (an extended regular
#   expression); "file:NAME" wants NAME written and not an error answer, "jpeg:NAME" a JPEG written;
#   "any" runs the line only.
printed=()
wanted=()
show() { # show EXPECT COMMAND [COMMENT]
  if [ -n "${3:-}" ]; then echo "  $2   # $3"; else echo "  $2"; fi
  printed+=("$2")
  wanted+=("$1")
}
# The thumbnails and slides that the next lines hand out are made by the worker a moment after a
# start or an edit: a check waits for them here; a reader of the lines waits a moment.
thumbnails_ready() {
  printed+=("@thumbnails")
  wanted+=("any")
}

echo "lighttpd (PID $server) serves $cgi (HTTPS=on variant on port $((port + 1)))"
echo "Session tokens: alice $alice_sid"
echo "                bob   $bob_sid"
echo
echo "Version:"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=cgi_version'"
echo "Smart albums, people and face covers through vistaweb, peopleweb and portrait (the session as sid;"
echo "the engine's stand-in found $faces faces and $labels scene labels in the photos; person group ${gid:-none}, scene album ${label:-none}):"
show "\"status\": ?\"finished\"" "curl -s '$vista?act=getRecognitionStatus&sid=$alice_sid'" "face and scene recognition, both finished"
show "\"albumID\": ?\"DE:scene\"" "curl -s '$vista?act=listAlbum&client_support_scene=true&sid=$alice_sid'" "DE:face and DE:scene"
show "\"albumID\": ?\"DE:scene:" "curl -s '$vista?act=listSubalbum&albumType=scene&sid=$alice_sid'" "the scene albums, the largest first"
show "\"type\": ?\"face\"" "curl -s '$vista?act=getCover&albumId=DE:face&sid=$alice_sid'" "up to four person groups' covers"
show "\"success\": ?true" "curl -s '$vista?act=albumTimespan&albumId=DE:scene:$label&timeMode=3&sid=$alice_sid'"
show "\"total\": ?[1-9]" "curl -s '$vista?act=nliSearchByText&searchKey=$label&sid=$alice_sid'" "the photos the engine labelled $label"
show "DE:scene:$label" "curl -s '$vista?act=searchAlbum&searchKey=$label&sid=$alice_sid'"
show "error_code\"?: ?5301" "curl -s '$vista?act=cgi_version'" "no sid: 5301"
show "\"gid\": ?[0-9]" "curl -s '$people?act=list_group&sid=$alice_sid'" "person groups of two faces or more"
show "\"success\": ?true" "curl -s '$people?act=get_timespan&gid=$gid&mode=3&sid=$alice_sid'"
show "\"success\": ?true" "curl -s '$people?act=list_media&gid=$gid&mode=3&timespan=$group_year&sid=$alice_sid'" "the group's photos of $group_year"
show "jpeg:face-$gid.jpg" "curl -s -o face-$gid.jpg '$portrait?act=face_cover&gid=$gid&sid=$alice_sid'" "group $gid's cover face, cropped from its photo's 1080 thumbnail"
show "\"error_code\":5000" "curl -s '$portrait?act=face_cover&gid=$gid'" "no sid: {\"error_code\":5000}"
echo "Timeline:"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=timelineSpan&timeMode=3'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=timelineShowlist&timeMode=3&showlist=[\"2023\",\"2019\"]&showNumber=[10,10]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=timelineOverview&timeMode=3&showlist=2023&showNumber=10'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=timelineSpan&timeMode=2&timezone=GMT-05:00'"
echo "Folders:"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listSourceFolder'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listSubfolders&folderId=$photos_id&showNumber=800'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listFolderItem&folderId=$photos_id&folderOrder=name'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=folderInfoFromName&folderId=$photos_id&name=2023'"
echo "Media edits (alice writes Photos, bob only reads it; harbour.jpg $harbour_id, map.png $map_id):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=getTaglist&mediaId=[\"$harbour_id\",\"$map_id\"]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setMediaDesc --data-urlencode mediaId=$harbour_id --data-urlencode 'mediaDesc=Harbour at dusk'"
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' '$cgi' --data-urlencode act=setMediaDesc --data-urlencode mediaId=$harbour_id --data-urlencode 'mediaDesc=bob may not'" "read-only: 5025"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addMediaGeneralTag --data-urlencode 'mediaId=[\"$map_id\"]' --data-urlencode 'mediaTag=[\"maps\"]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMediaGeneralTag --data-urlencode 'mediaId=[\"$map_id\"]' --data-urlencode 'mediaTagId=[$family_tag]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setFavorite --data-urlencode 'mediaId=[\"$map_id\"]' --data-urlencode set=true"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=rotateMedia --data-urlencode 'mediaId=[\"$harbour_id\",\"$map_id\"]' --data-urlencode degree=90"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setFileTime --data-urlencode mediaId=$map_id --data-urlencode time=2024:05:03:09:00:00 --data-urlencode timezone=GMT+08:00"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setMultiFileTime --data-urlencode 'mediaId=[\"$harbour_id\",\"$map_id\"]' --data-urlencode time=2024:07:01:10:00:00 --data-urlencode timezone=GMT+00:00 --data-urlencode mode=2"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=timelineShowlist&timeMode=3&showlist=[\"2024\"]&showNumber=[10]'" "favorite, description"
echo "Search (alice's search $search_id for \"beach\"):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=searchResult&searchID=$search_id&searchRange=7&showNumber=20'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=searchSpan&searchID=$search_id&timeMode=3'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=searchShowlist&searchID=$search_id&timeMode=3&showlist=[\"2024\",\"2023\"]&showNumber=[10,10]'"
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=searchResult&searchID=$search_id'" "not bob's search: 5025"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=searchClear&searchID=$search_id'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=search&type=image&startTime=2023:01:01&endTime=2023:12:31'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=search&searchKey=[\"50%25\",\"harbour\"]&searchRange=1'"
show "error_code\"?: ?5302" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=search&searchKey=[\"\"]'" "5302 \"empty keyword string\""
echo "Media information (harbour.jpg $harbour_id, map.png $map_id, spring.jpg $spring_id, birthday.mp4 $birthday_id):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getMediaInfo&mediaId=$harbour_id'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=getMediaInfo&mediaId=$map_id&timezone=GMT%2B08:00'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getMediaInfo&mediaId=$birthday_id'"
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=getMediaInfo&mediaId=$birthday_id'" "alice's home: 5025"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=pathFromID&mediaId=$spring_id'"
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=pathFromID&mediaId=$birthday_id'" "5025 \"has no privilege\""
echo "Albums (alice's \"Summer\" $summer of four photos; the place $place; the duplicate group $group):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listAlbum&albumOrder=name'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listSubalbum&albumType=location'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listSubalbum&albumType=duplicate'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=albumTimespan&albumId=$summer&timeMode=2'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=listAlbumMedia&albumId=$summer&timeMode=3&showlist=[\"2024\",\"2023\"]&showNumber=[10,10]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listDuplicate&albumId=$group'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=listMultiDuplicate&albumId=[\"$group\"]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getCover&albumId=$summer'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getCover&albumId=DE:location'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setCover --data-urlencode albumId=$summer --data-urlencode mediaId=$beach_id"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=albumSetName --data-urlencode albumId=$summer --data-urlencode 'albumName=Summer 2023'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=albumSetMediaOrder --data-urlencode albumId=$summer --data-urlencode order_ascending=true"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=checkName --data-urlencode albumName=Summer"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addGeneral --data-urlencode albumName=Spring --data-urlencode 'albumMediaList=[\"$spring_id\"]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=inviteMedia --data-urlencode albumId=$summer --data-urlencode 'albumMediaList=[\"$spring_id\"]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=kickMedia --data-urlencode albumId=$summer --data-urlencode 'albumMediaList=[\"$map_id\"]'"
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=albumTimespan&albumId=$summer&timeMode=2'" "not shared with bob: 5025"
summer_link=$(curl -s -b "NAS_SID=$alice_sid" "$cgi?act=getShareSetting&albumId=$summer" |
  grep -o '"lan": "[^"]*"' | cut -d'"' -f4 || true)
echo "Summer's public link, to open in a browser: ${summer_link:-none}"
echo "Sharing (Summer by a public link, Harbour $harbour_album by a password link, password $link_password):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listShare'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getShareSetting&albumId=$summer'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=shareAlbum --data-urlencode albumId=$summer --data-urlencode type=login --data-urlencode 'share_to=[\"bob\"]'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listAlbum'" "Summer under share_to_me"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=editShareStatus --data-urlencode albumId=$summer --data-urlencode type=login --data-urlencode shareEnable=false"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getUsers'"
echo "A visitor of the public link (cookie jar $jar):"
show "\"success\": ?true" "curl -s -c '$jar' '$gate?act=get_type&albumId=$summer&token=$summer_token'"
show "\"success\": ?true" "curl -s -b '$jar' '$cgi?act=albumTimespan&albumId=$summer&timeMode=3&shareAlbumId=$summer&shareToken=$summer_token'"
show "\"success\": ?true" "curl -s -b '$jar' -g '$cgi?act=listAlbumMedia&albumId=$summer&shareAlbumId=$summer&shareToken=$summer_token&timeMode=3&showlist=[\"2024\",\"2023\"]&showNumber=[10,10]'"
show "\"success\": ?true" "curl -s -b '$jar' '$cgi?act=getMediaInfo&mediaId=$beach_id&shareAlbumId=$summer&shareToken=$summer_token'"
show "error_code\"?: ?5025" "curl -s -b '$jar' '$cgi?act=getMediaInfo&mediaId=$newyear_id&shareAlbumId=$summer&shareToken=$summer_token'" "new-year.jpg, not in Summer: 5025"
show "error_code\"?: ?5000" "curl -s -b '$jar' '$cgi?act=getMediaInfo&mediaId=$beach_id&shareAlbumId=$summer'" "without the token: 5000"
echo "A visitor of the password link (the password goes in a POST body, out of the access log):"
show "\"success\": ?true" "curl -s -c '$jar' '$gate?act=get_type&albumId=$harbour_album&token=$harbour_token'"
show "\"success\": ?true" "curl -s -c '$jar' '$gate' --data-urlencode act=check_password --data-urlencode albumId=$harbour_album --data-urlencode token=$harbour_token --data-urlencode password=$link_password"
show "\"success\": ?true" "curl -s -b '$jar' '$cgi?act=albumTimespan&albumId=$harbour_album&timeMode=3&shareAlbumId=$harbour_album&shareToken=$harbour_token'"
egress=http://127.0.0.1:$port/apps/lumaro/cgi/egress
thumbnails_ready
echo "Downloads through $egress (the session as sid; thumbnails are made by the worker a moment after the start):"
show "file:harbour-256.jpg" "curl -s -o harbour-256.jpg '$egress?act=thumbnail_from_inode&sid=$alice_sid&imageID=$harbour_id&preferred_short_side_length=eq256'"
show "error_code\"?: ?5302" "curl -s '$egress?act=thumbnail_from_inode&sid=$alice_sid&imageID=$harbour_id&preferred_short_side_length=eq300'" "5302"
show "file:birthday-slide.jpg" "curl -s -o birthday-slide.jpg '$egress?act=slide_from_inode&sid=$alice_sid&imageID=$birthday_id'"
show "file:garden-1080.jpg" "curl -s -o garden-1080.jpg '$egress?act=thumbnail_immediate&sid=$alice_sid&imageID=$garden_id&wait_timeout=30&preferred_short_side_length=eq1080'"
show "file:harbour.jpg" "curl -s -OJ '$egress?act=download_single_file&sid=$alice_sid&imageID=$harbour_id'"
show "HTTP/1.1 206" "curl -s -D - -H 'Range: bytes=100-199' -o part.bin '$egress?act=download_single_file&sid=$alice_sid&imageID=$harbour_id'" "206, 100 bytes"
show " 2 files" "curl -s -o summer.zip '$egress?act=download_multiple_files&sid=$alice_sid' --data-urlencode 'imageID=[\"$beach_id\",\"$sunset_id\"]' --data-urlencode zip_name=summer && unzip -l summer.zip"
show "error_code\"?: ?5302" "curl -s '$egress?act=download_multiple_files&sid=$alice_sid' --data-urlencode 'imageID=[\"$beach_id\"]' --data-urlencode zip_name=a/b" "5302"
show "any" "curl -s '$egress?act=get_transcode_status&sid=$alice_sid&imageID=$birthday_id'" "5008 until the worker has transcoded it"
show "file:birthday.mp4" "curl -s -o birthday.mp4 '$egress?act=preview_video&sid=$alice_sid&imageID=$birthday_id&wait_timeout=30'"
show "file:tune.mp3" "curl -s -o tune.mp3 '$egress?act=download_BGM&sid=$alice_sid&id=$tune_id'"
show "error_code\"?: ?5025" "curl -s '$egress?act=thumbnail_from_inode&sid=$bob_sid&imageID=$birthday_id&preferred_short_side_length=eq256'" "alice's home: 5025"
show "error_code\"?: ?5000" "curl -s '$egress'" "no act: 5000"
show "file:beach.jpg" "curl -s -c '$jar' '$gate?act=get_type&albumId=$summer&token=$summer_token'; curl -s -b '$jar' -o beach.jpg '$egress?act=thumbnail_from_inode&shareAlbumId=$summer&shareToken=$summer_token&imageID=$beach_id&preferred_short_side_length=eq256'" "a visitor of Summer"
echo "Long jobs (the answer names the worker's pid; its progress is asked with it, PID below):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=thumbnailSchedule'"
show "any" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=thumbnailProgress&pid=PID'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMedia --data-urlencode 'mediaId=[\"$newyear_id\"]'" "into Photos/@Recycle"
show "any" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=delProgress&pid=PID'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=removeDuplicate'" "the redundant spring photo goes to the bin"
show "error_code\"?: ?5302" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=delProgress&pid=abc'" "5302 \"pid\""
echo "Settings, guide and view (each user's own; the recognition switches are an administrator's):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getSetting'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setSetting --data-urlencode slideshow_duration=7"
show "error_code\"?: ?5302" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setSetting --data-urlencode quality=high --data-urlencode upload=bad" "5302 \"upload\", nothing stored"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setViewMode --data-urlencode zoom=1.125 --data-urlencode view_mode=4"
show "error_code\"?: ?5302" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setViewMode --data-urlencode zoom=1.10 --data-urlencode view_mode=4" "5302 \"bad zoom value\""
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setGuideStatus --data-urlencode type=first_time_folder"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getGuideStatus'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setFRstatus&mode=true'" "on already: the running daemon looks again (its PID: cat $root/usr/local/Pkghub/lumaro/etc/fr/fr.lock); with both switched off (mode=false) it stops"
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=setSRstatus&mode=true' " "not an administrator: 5025"
echo "Media sources (the share Family is not one of alice's sources yet):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listMediaSource'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addMediaSource --data-urlencode 'source=[\"family\"]'" "stored as Family"
show "error_code\"?: ?5019" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addMediaSource --data-urlencode 'source=[\"Photos\",\"home\"]'" "5019, nothing added"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setUploadSource --data-urlencode is_upload_to_shared_space=false --data-urlencode source=Family"
show "error_code\"?: ?5401" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMediaSource --data-urlencode 'source=[\"Family\"]'" "the upload destination: 5401 \"default source\""
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setUploadSource --data-urlencode is_upload_to_shared_space=false --data-urlencode source=Home"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMediaSource --data-urlencode 'source=[\"Family\"]'"
echo "Web-module resources and alice's background music (tune $tune_id):"
show "var viewer = 1" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=resourceProvider&module=photo&type=script&name=viewer'"
show "body \\{ width" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=resourceProvider&module=photo&type=css&name=theme'"
show "error_code\"?: ?5302" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=resourceProvider&module=..%2Fetc&type=script&name=passwd'" "5302 \"get module error.\""
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listBGM'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setBGM&id=$tune_id'"
show "error_code\"?: ?5028" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setBGM&id=99'" "5028 \"bad file id\""
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=deleteBGM&id=$tune_id'" "the file and its link go"
up=http://127.0.0.1:$port/apps/lumaro/cgi/intake
src=$photos/2023/trip/beach.jpg
echo "Uploads through $up (request bodies are streamed; the file-event watcher catalogues what arrives):"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=upload.jpg' '$up?act=uploadFile&fileName=upload.jpg&folderId=$photos_id&size=$(stat -c %s "$src")&mtime=1700000000&timezone=GMT%2B08:00'"
show "error_code\"?: ?5019" "curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=upload.jpg' '$up?act=uploadFile&fileName=upload.jpg&folderId=$photos_id&size=1'" "5019 \"size not matched!\", nothing stored"
show "error_code\"?: ?5302" "curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=../../evil.jpg' '$up?act=uploadFile&fileName=evil.jpg&folderId=$photos_id'" "5302 \"filename\""
show "error_code\"?: ?5025" "curl -s -b 'NAS_SID=$bob_sid' -F 'file=@$src;filename=bob.jpg' '$up?act=uploadFile&fileName=bob.jpg&folderId=$photos_id'" "read-only: 5025 \"lacked_acl.\""
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$up?act=createDir&name=trip&folderId=$photos_id'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=beach.jpg' '$up?act=autoUploadFile&fileName=beach.jpg&device=D1&device_name=Phone&file_uuid=u1'" "home/alice/ZeDuzov/SmartUpload/Phone/2023/08"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$up?act=removeFromPool&device=D1&file_uuid=%5B%22u1%22%5D'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$root/song.mp3;filename=song.mp3' '$up?act=uploadBGM&fileName=song.mp3'" "then listBGM"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$up?act=event'"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$up?act=progress'" "files still waiting for checksums and places"
echo "Maintenance (the checksum daemon $digester runs; the install tool's other runs):"
show "ran" "LUMARO_ROOT=$root $bin/caretaker upgrade"
show "ran" "LUMARO_ROOT=$root $bin/caretaker start_sync"
echo "Last, as they end the link and the album:"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=removeShare --data-urlencode albumId=$summer --data-urlencode showInAlbumStatus=true"
show "\"success\": ?true" "curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delAlbum --data-urlencode 'albumId=[\"$summer\"]'"

# Runs the printed lines in order in a scratch folder; 0 when each answered what it should. The
# whole check is one subshell that lives in the scratch folder with a fresh shell's options: each line
# is run there by eval, so it costs the processes it names (the client, and the program it asks) and
# no shell, filter or matcher of its own; its answer is read and matched by the shell itself.
check_printed_lines() (
  set +euo pipefail
  local scratch=$root/demo-check i out rc expect failed=0 probe slide
  mkdir -p "$scratch"
  cd "$scratch" || exit 1
  for i in "${!printed[@]}"; do
    if [ "${printed[$i]}" = "@thumbnails" ]; then
      for _ in $(seq 1200); do
        curl -s -o .probe "$egress?act=thumbnail_from_inode&sid=$alice_sid&imageID=$harbour_id&preferred_short_side_length=eq256"
        curl -s -o .slide "$egress?act=slide_from_inode&sid=$alice_sid&imageID=$birthday_id"
        probe="" slide=""
        IFS= read -r -n1 probe <.probe
        IFS= read -r -n1 slide <.slide
        if [ "$probe" != "{" ] && [ "$slide" != "{" ]; then break; fi
        sleep 0.1
      done
      continue
    fi
    expect=${wanted[$i]}
    rc=0
    eval "${printed[$i]}" >.answer 2>&1 </dev/null || rc=$?
    # The answer up to its first NUL byte (a shell value holds none).
    out=""
    IFS= read -r -d '' out <.answer
    case "$expect" in
      any) continue ;;
      ran) [ $rc -eq 0 ] && continue ;;
      file:*)
        local file=${expect#file:} first=""
        [ -s "$file" ] && IFS= read -r -n1 first <"$file"
        [ $rc -eq 0 ] && [ -s "$file" ] && [ "$first" != "{" ] && continue
        out="$out$(head -c 200 "$file" 2>/dev/null)" ;;
      jpeg:*)
        local image=${expect#jpeg:}
        [ $rc -eq 0 ] && [ "$(head -c2 "$image" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = ffd8 ] && continue
        out="$out$(head -c 200 "$image" 2>/dev/null)" ;;
      *) [[ $out =~ $expect ]] && continue ;;
    esac
    failed=$((failed + 1))
    echo "demo: line $((i + 1)) did not answer as printed (wanted $expect):" >&2
    echo "  ${printed[$i]}" >&2
    echo "  answered: ${out:0:400}" >&2
  done
  if [ $failed -eq 0 ]; then
    echo "demo: every printed line answered as its comment says"
    exit 0
  fi
  echo "demo: $failed printed lines answered otherwise" >&2
  exit 1
)

echo
if [ "${LUMARO_DEMO_CHECK:-}" = lines ]; then
  # For a checker of its own (the demo's test): each printed line with what it must answer, one
  # "EXPECT<tab>LINE" a line in order (the thumbnails' wait as "any<tab>@thumbnails URL URL"), handed
  # over whole; the demo then serves until it is stopped.
  lines_file=$root/demo-lines
  for i in "${!printed[@]}"; do
    if [ "${printed[$i]}" = "@thumbnails" ]; then
      printf 'any\t@thumbnails %s %s\n' "$egress?act=thumbnail_from_inode&sid=$alice_sid&imageID=$harbour_id&preferred_short_side_length=eq256" \
        "$egress?act=slide_from_inode&sid=$alice_sid&imageID=$birthday_id"
    else
      printf '%s\t%s\n' "${wanted[$i]}" "${printed[$i]}"
    fi
  done >"$lines_file.part"
  mv "$lines_file.part" "$lines_file"
  echo "demo: the printed lines and their answers are in $lines_file"
  wait "$server"
  exit 0
elif [ -n "${LUMARO_DEMO_CHECK:-}" ]; then
  check_printed_lines
  exit $?
fi
echo "Press Ctrl-C to stop the server."
wait "$server"
