#!/usr/bin/env bash
# Installs the packages, builds the programs the demo serves, makes a demo root and serves it through lighttpd.
# Usage: scripts/demo.sh [ROOT]   (default: ./demo-root; a demo root is made anew on every run)
#   LUMARO_DEMO_PORT   HTTP port on 127.0.0.1 (default 8080; the next port serves with HTTPS=on)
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

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DLUMARO_WERROR=ON >/dev/null
# Only what the demo runs: the host tool, the stand-ins of the host programs, the library the host's
# event service loads, the install tool, the checksum daemon, the users' first use and the CGI
# programs (lumaro, the share-link entry, the download and the upload program).
cmake --build "$top/build" -j "$(nproc)" --target hostctl thumbnail_tool ffmpeg-mini magick visara caretaker \
  digester lumaro_setup lumaro lumaro_metadata linkgate egress intake visagent
bin=$top/build/bin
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

# A handful of photos with different capture dates, and a home with a photo and a video.
photos=$root/volume1/Photos
home=$root/volume1/home/alice/ZeDuzov
mkdir -p "$photos/2019" "$photos/2023/trip" "$home"
make_photo() { # file colour date   (drawn without text: a bare machine has no fonts for it)
  convert -size 640x480 "gradient:$2-white" -fill white -draw "circle 320,240 320,140" "$1"
  exiftool -q -overwrite_original "-DateTimeOriginal=$3" "-Make=Lumaro Demo" "$1"
}
make_photo "$photos/2019/christmas.jpg" firebrick "2019:12:25 10:00:00"
make_photo "$photos/2019/new-year.jpg" navy "2019:12:31 23:30:00"
make_photo "$photos/2023/spring.jpg" seagreen "2023:04:02 09:15:00"
make_photo "$photos/2023/trip/beach.jpg" goldenrod "2023:08:14 16:40:00"
make_photo "$photos/2023/trip/sunset.jpg" darkorange "2023:08:14 20:05:00"
make_photo "$home/garden.jpg" olive "2021:06:01 12:00:00"
# The same spring photo again, byte for byte, in another folder: a duplicate group once checksummed.
cp "$photos/2023/spring.jpg" "$photos/2019/spring-again.jpg"
# Two at the top of Photos for the edit acts: a JPEG whose orientation tag says 1 (rotateMedia turns
# it by the tag) and a PNG of 400 x 300 (turned pixel by pixel).
make_photo "$photos/harbour.jpg" steelblue "2024:06:21 18:30:00"
exiftool -q -overwrite_original "-Orientation#=1" "$photos/harbour.jpg"
convert -size 400x300 "gradient:purple-white" "$photos/map.png"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 -pix_fmt yuv420p \
  -metadata creation_time=2022-05-05T12:00:00Z "$home/birthday.mp4"
chmod -R a+rX "$photos"
# alice's background music: each file has a link named by its inode number, as the upload program
# makes them.
music=$root/volume1/home/alice/.@lm3_music
mkdir -p "$music"
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 "$music/tune.mp3"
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
# event that opens the upgrade gate, a full synchronisation), then becomes lighttpd, stopped by its
# process ID when this script ends.
"$top/scripts/serve.sh" "$root" "$port" "$((port + 1))" "$bin" &
server=$!
# The thumbnail service's worker makes the thumbnails, slide images and transcodes that the download
# program hands out; it ends with the demo.
"$bin/thumbnail" -daemon --interval 500 >"$root/thumbnail.log" 2>&1 &
worker=$!
# The host's file events: what an upload stores is catalogued by its event.
"$bin/hostctl" watch >"$root/watch.log" 2>&1 &
watcher=$!
trap 'kill "$server" "$worker" "$digester" "$watcher" 2>/dev/null; wait "$server" "$worker" "$digester" "$watcher" 2>/dev/null' EXIT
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
photos_id=$(curl -s -b "NAS_SID=$alice_sid" "$cgi?act=listSourceFolder" |
  grep -o '"id": "[^"]*", "name": "Photos"' | sed 's/"id": "\([^"]*\)".*/\1/')
echo
# The ID of a media at the top of Photos, from lumaro's own folder listing.
media_id() {
  curl -s -b "NAS_SID=$alice_sid" "$cgi?act=listFolderItem&folderId=$photos_id&folderOrder=name" |
    sed 's/}, {/}\n{/g' | grep "\"name\": \"$1\"" | grep -o '"id": "[^"]*"' | tail -1 | cut -d'"' -f4
}
# The ID of a media in a folder below Photos, walking the folder names: media_id_in FOLDER_ID NAME... FILE
media_id_in() {
  local folder=$1; shift
  while [ $# -gt 1 ]; do
    folder=$(curl -s -b "NAS_SID=$alice_sid" "$cgi?act=listFolderItem&folderId=$folder&folderOrder=name" |
      sed 's/}, {/}\n{/g' | grep "\"name\": \"$1\"" | grep -o '"id": "[^"]*"' | head -1 | cut -d'"' -f4)
    shift
  done
  curl -s -b "NAS_SID=$alice_sid" "$cgi?act=listFolderItem&folderId=$folder&folderOrder=name" |
    sed 's/}, {/}\n{/g' | grep "\"name\": \"$1\"" | grep -o '"id": "[^"]*"' | tail -1 | cut -d'"' -f4
}
harbour_id=$(media_id harbour.jpg)
map_id=$(media_id map.png)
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
beach_id=$(media_id_in "$photos_id" 2023 trip beach.jpg)
sunset_id=$(media_id_in "$photos_id" 2023 trip sunset.jpg)
spring_id=$(media_id_in "$photos_id" 2023 spring.jpg)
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
# Album IDs are creation seconds: a second album within Summer's second would be refused.
sleep 1
harbour_album=$(curl -s -b "NAS_SID=$alice_sid" "$cgi" --data-urlencode act=createShare --data-urlencode albumName=Harbour \
  --data-urlencode "albumMediaList=[\"$harbour_id\"]" --data-urlencode type=password \
  --data-urlencode "password=$link_password" | grep -o '"album_id": "[^"]*"' | cut -d'"' -f4 || true)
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

echo "lighttpd (PID $server) serves $cgi (HTTPS=on variant on port $((port + 1)))"
echo "Session tokens: alice $alice_sid"
echo "                bob   $bob_sid"
echo
echo "Version:"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=cgi_version'"
echo "Timeline:"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=timelineSpan&timeMode=3'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=timelineShowlist&timeMode=3&showlist=[\"2023\",\"2019\"]&showNumber=[10,10]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=timelineOverview&timeMode=3&showlist=2023&showNumber=10'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=timelineSpan&timeMode=2&timezone=GMT-05:00'"
echo "Folders:"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listSourceFolder'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listSubfolders&folderId=$photos_id&showNumber=800'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listFolderItem&folderId=$photos_id&folderOrder=name'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=folderInfoFromName&folderId=$photos_id&name=2023'"
echo "Media edits (alice writes Photos, bob only reads it; harbour.jpg $harbour_id, map.png $map_id):"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=getTaglist&mediaId=[\"$harbour_id\",\"$map_id\"]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setMediaDesc --data-urlencode mediaId=$harbour_id --data-urlencode 'mediaDesc=Harbour at dusk'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi' --data-urlencode act=setMediaDesc --data-urlencode mediaId=$harbour_id --data-urlencode 'mediaDesc=bob may not'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addMediaGeneralTag --data-urlencode 'mediaId=[\"$map_id\"]' --data-urlencode 'mediaTag=[\"maps\"]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMediaGeneralTag --data-urlencode 'mediaId=[\"$map_id\"]' --data-urlencode 'mediaTagId=[$family_tag]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setFavorite --data-urlencode 'mediaId=[\"$map_id\"]' --data-urlencode set=true"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=rotateMedia --data-urlencode 'mediaId=[\"$harbour_id\",\"$map_id\"]' --data-urlencode degree=90"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setFileTime --data-urlencode mediaId=$map_id --data-urlencode time=2024:05:03:09:00:00 --data-urlencode timezone=GMT+08:00"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setMultiFileTime --data-urlencode 'mediaId=[\"$harbour_id\",\"$map_id\"]' --data-urlencode time=2024:07:01:10:00:00 --data-urlencode timezone=GMT+00:00 --data-urlencode mode=2"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=timelineShowlist&timeMode=3&showlist=[\"2024\"]&showNumber=[10]'   # favorite, description"
echo "Search (alice's search $search_id for \"beach\"):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=searchResult&searchID=$search_id&searchRange=7&showNumber=20'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=searchSpan&searchID=$search_id&timeMode=3'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=searchShowlist&searchID=$search_id&timeMode=3&showlist=[\"2024\",\"2023\"]&showNumber=[10,10]'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=searchResult&searchID=$search_id'   # not bob's search: 5025"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=searchClear&searchID=$search_id'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=search&type=image&startTime=2023:01:01&endTime=2023:12:31'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=search&searchKey=[\"50%25\",\"harbour\"]&searchRange=1'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=search&searchKey=[\"\"]'   # 5302 \"empty keyword string\""
echo "Media information (harbour.jpg $harbour_id, map.png $map_id, spring.jpg $spring_id, birthday.mp4 $birthday_id):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getMediaInfo&mediaId=$harbour_id'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=getMediaInfo&mediaId=$map_id&timezone=GMT%2B08:00'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getMediaInfo&mediaId=$birthday_id'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=getMediaInfo&mediaId=$birthday_id'   # alice's home: 5025"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=pathFromID&mediaId=$spring_id'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=pathFromID&mediaId=$birthday_id'   # 5025 \"has no privilege\""
echo "Albums (alice's \"Summer\" $summer of four photos; the place $place; the duplicate group $group):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listAlbum&albumOrder=name'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listSubalbum&albumType=location'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listSubalbum&albumType=duplicate'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=albumTimespan&albumId=$summer&timeMode=2'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=listAlbumMedia&albumId=$summer&timeMode=3&showlist=[\"2024\",\"2023\"]&showNumber=[10,10]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listDuplicate&albumId=$group'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -g '$cgi?act=listMultiDuplicate&albumId=[\"$group\"]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getCover&albumId=$summer'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getCover&albumId=DE:location'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setCover --data-urlencode albumId=$summer --data-urlencode mediaId=$beach_id"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=albumSetName --data-urlencode albumId=$summer --data-urlencode 'albumName=Summer 2023'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=albumSetMediaOrder --data-urlencode albumId=$summer --data-urlencode order_ascending=true"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=checkName --data-urlencode albumName=Summer"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addGeneral --data-urlencode albumName=Spring --data-urlencode 'albumMediaList=[\"$spring_id\"]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=inviteMedia --data-urlencode albumId=$summer --data-urlencode 'albumMediaList=[\"$spring_id\"]'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=kickMedia --data-urlencode albumId=$summer --data-urlencode 'albumMediaList=[\"$map_id\"]'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=albumTimespan&albumId=$summer&timeMode=2'   # not shared with bob: 5025"
echo "Sharing (Summer by a public link, Harbour $harbour_album by a password link, password $link_password):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listShare'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getShareSetting&albumId=$summer'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=shareAlbum --data-urlencode albumId=$summer --data-urlencode type=login --data-urlencode 'share_to=[\"bob\"]'"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=listAlbum'   # Summer under share_to_me"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=editShareStatus --data-urlencode albumId=$summer --data-urlencode type=login --data-urlencode shareEnable=false"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getUsers'"
echo "A visitor of the public link (cookie jar $jar):"
echo "  curl -s -c '$jar' '$gate?act=get_type&albumId=$summer'"
echo "  curl -s -b '$jar' '$cgi?act=albumTimespan&albumId=$summer&timeMode=3&shareAlbumId=$summer'"
echo "  curl -s -b '$jar' -g '$cgi?act=listAlbumMedia&albumId=$summer&shareAlbumId=$summer&timeMode=3&showlist=[\"2024\",\"2023\"]&showNumber=[10,10]'"
echo "  curl -s -b '$jar' '$cgi?act=getMediaInfo&mediaId=$beach_id&shareAlbumId=$summer'"
echo "  curl -s -b '$jar' '$cgi?act=getMediaInfo&mediaId=$spring_id&shareAlbumId=$summer'   # not in Summer: 5025"
echo "A visitor of the password link (the password goes in a POST body, out of the access log):"
echo "  curl -s -c '$jar' '$gate?act=get_type&albumId=$harbour_album'"
echo "  curl -s -c '$jar' '$gate' --data-urlencode act=check_password --data-urlencode albumId=$harbour_album --data-urlencode password=$link_password"
echo "  curl -s -b '$jar' '$cgi?act=albumTimespan&albumId=$harbour_album&timeMode=3&shareAlbumId=$harbour_album'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=removeShare --data-urlencode albumId=$summer --data-urlencode showInAlbumStatus=true"
egress=http://127.0.0.1:$port/apps/lumaro/cgi/egress
echo "Downloads through $egress (the session as sid; thumbnails are made by the worker a moment after the start):"
echo "  curl -s -o harbour-256.jpg '$egress?act=thumbnail_from_inode&sid=$alice_sid&imageID=$harbour_id&preferred_short_side_length=eq256'"
echo "  curl -s '$egress?act=thumbnail_from_inode&sid=$alice_sid&imageID=$harbour_id&preferred_short_side_length=eq300'   # 5302"
echo "  curl -s -o birthday-slide.jpg '$egress?act=slide_from_inode&sid=$alice_sid&imageID=$birthday_id'"
echo "  curl -s -o garden-1080.jpg '$egress?act=thumbnail_immediate&sid=$alice_sid&imageID=$garden_id&wait_timeout=30&preferred_short_side_length=eq1080'"
echo "  curl -s -OJ '$egress?act=download_single_file&sid=$alice_sid&imageID=$harbour_id'"
echo "  curl -s -D - -H 'Range: bytes=100-199' -o part.bin '$egress?act=download_single_file&sid=$alice_sid&imageID=$harbour_id'   # 206, 100 bytes"
echo "  curl -s -o summer.zip '$egress?act=download_multiple_files&sid=$alice_sid' --data-urlencode 'imageID=[\"$beach_id\",\"$sunset_id\"]' --data-urlencode zip_name=summer && unzip -l summer.zip"
echo "  curl -s '$egress?act=download_multiple_files&sid=$alice_sid' --data-urlencode 'imageID=[\"$beach_id\"]' --data-urlencode zip_name=a/b   # 5302"
echo "  curl -s '$egress?act=get_transcode_status&sid=$alice_sid&imageID=$birthday_id'   # 5008 until the worker has transcoded it"
echo "  curl -s -o birthday.mp4 '$egress?act=preview_video&sid=$alice_sid&imageID=$birthday_id&wait_timeout=30'"
echo "  curl -s -o tune.mp3 '$egress?act=download_BGM&sid=$alice_sid&id=$tune_id'"
echo "  curl -s '$egress?act=thumbnail_from_inode&sid=$bob_sid&imageID=$birthday_id&preferred_short_side_length=eq256'   # alice's home: 5025"
echo "  curl -s '$egress'   # no act: 5000"
echo "  curl -s -c '$jar' '$gate?act=get_type&albumId=$summer'; curl -s -b '$jar' -o beach.jpg '$egress?act=thumbnail_from_inode&shareAlbumId=$summer&imageID=$beach_id&preferred_short_side_length=eq256'   # a visitor of Summer"
echo "Long jobs (the answer names the worker's pid; its progress is asked with it, PID below):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=thumbnailSchedule'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=thumbnailProgress&pid=PID'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMedia --data-urlencode 'mediaId=[\"$newyear_id\"]'   # into Photos/@Recycle"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=delProgress&pid=PID'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=removeDuplicate'   # the redundant spring photo goes to the bin"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=delProgress&pid=abc'   # 5302 \"pid\""
echo "Settings, guide and view (each user's own; the recognition switches are an administrator's):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getSetting'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setSetting --data-urlencode slideshow_duration=7"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setSetting --data-urlencode quality=high --data-urlencode upload=bad   # 5302 \"upload\", quality stays high"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setViewMode --data-urlencode zoom=1.125 --data-urlencode view_mode=4"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setViewMode --data-urlencode zoom=1.10 --data-urlencode view_mode=4   # 5302 \"bad zoom value\""
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setGuideStatus --data-urlencode type=first_time_folder"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=getGuideStatus'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setFRstatus&mode=true'   # starts the recognition daemon: cat $root/usr/local/Pkghub/lumaro/etc/fr/fr.lock"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setFRstatus&mode=false'  # the last switch off stops it"
echo "  curl -s -b 'NAS_SID=$bob_sid' '$cgi?act=setSRstatus&mode=true'    # not an administrator: 5025"
echo "Media sources (the share Family is not one of alice's sources yet):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listMediaSource'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addMediaSource --data-urlencode 'source=[\"family\"]'   # stored as Family"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=addMediaSource --data-urlencode 'source=[\"Photos\",\"home\"]'   # 5019, nothing added"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setUploadSource --data-urlencode is_upload_to_shared_space=false --data-urlencode source=Family"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMediaSource --data-urlencode 'source=[\"Family\"]'   # the upload destination: 5401 \"default source\""
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=setUploadSource --data-urlencode is_upload_to_shared_space=false --data-urlencode source=Home"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delMediaSource --data-urlencode 'source=[\"Family\"]'"
echo "Web-module resources and alice's background music (tune $tune_id):"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=resourceProvider&module=photo&type=script&name=viewer'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=resourceProvider&module=photo&type=css&name=theme'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=resourceProvider&module=..%2Fetc&type=script&name=passwd'   # 5302 \"get module error.\""
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=listBGM'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setBGM&id=$tune_id'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=setBGM&id=99'   # 5028 \"bad file id\""
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi?act=deleteBGM&id=$tune_id'   # the file and its link go"
up=http://127.0.0.1:$port/apps/lumaro/cgi/intake
src=$photos/2023/trip/beach.jpg
echo "Uploads through $up (request bodies are streamed; the watcher $watcher catalogues what arrives):"
echo "  curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=upload.jpg' '$up?act=uploadFile&fileName=upload.jpg&folderId=$photos_id&size=$(stat -c %s "$src")&mtime=1700000000&timezone=GMT%2B08:00'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=upload.jpg' '$up?act=uploadFile&fileName=upload.jpg&folderId=$photos_id&size=1'   # 5019 \"size not matched!\", nothing stored"
echo "  curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=../../evil.jpg' '$up?act=uploadFile&fileName=evil.jpg&folderId=$photos_id'   # 5302 \"filename\""
echo "  curl -s -b 'NAS_SID=$bob_sid' -F 'file=@$src;filename=bob.jpg' '$up?act=uploadFile&fileName=bob.jpg&folderId=$photos_id'   # read-only: 5025 \"lacked_acl.\""
echo "  curl -s -b 'NAS_SID=$alice_sid' '$up?act=createDir&name=trip&folderId=$photos_id'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$src;filename=beach.jpg' '$up?act=autoUploadFile&fileName=beach.jpg&device=D1&device_name=Phone&file_uuid=u1'   # home/alice/ZeDuzov/SmartUpload/Phone/2023/08"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$up?act=removeFromPool&device=D1&file_uuid=%5B%22u1%22%5D'"
echo "  curl -s -b 'NAS_SID=$alice_sid' -F 'file=@$root/song.mp3;filename=song.mp3' '$up?act=uploadBGM&fileName=song.mp3'   # then listBGM"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$up?act=event'"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$up?act=progress'   # files still waiting for checksums and places"
echo "Maintenance (the checksum daemon $digester runs; the install tool's other runs):"
echo "  LUMARO_ROOT=$root $bin/caretaker upgrade"
echo "  LUMARO_ROOT=$root $bin/caretaker start_sync"
echo "Last, as it ends the album:"
echo "  curl -s -b 'NAS_SID=$alice_sid' '$cgi' --data-urlencode act=delAlbum --data-urlencode 'albumId=[\"$summer\"]'"
echo
echo "Press Ctrl-C to stop the server."
wait "$server"
