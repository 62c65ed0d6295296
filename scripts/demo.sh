#!/usr/bin/env bash
# Installs the packages, builds, and runs the system on a demo catalogue under a local root.
# Usage: scripts/demo.sh [ROOT]   (default: ./demo-root, made anew on every run)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$top/demo-root}
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DLUMARO_WERROR=ON >/dev/null
cmake --build "$top/build" -j "$(nproc)"
bin=$top/build/bin

rm -rf "$root"
mkdir -p "$root"
export LUMARO_ROOT=$root
"$bin/hostctl" prepare
"$bin/hostctl" user add alice --uid 2001 --gid 100 --admin
"$bin/hostctl" user add bob --uid 2002 --gid 100
"$bin/hostctl" share add Photos --volume 1
"$bin/hostctl" share privilege Photos alice 2
"$bin/hostctl" share privilege Photos bob 1

# A handful of photos with different capture dates.
photos=$root/volume1/Photos
mkdir -p "$photos/2019" "$photos/2023/trip"
make_photo() { # file colour date
  convert -size 640x480 "xc:$2" -fill white -pointsize 40 -gravity center -annotate 0 "$3" "$1"
  exiftool -q -overwrite_original "-DateTimeOriginal=$3" "-Make=Lumaro Demo" "$1"
}
make_photo "$photos/2019/christmas.jpg" firebrick "2019:12:25 10:00:00"
make_photo "$photos/2019/new-year.jpg" navy "2019:12:31 23:30:00"
make_photo "$photos/2023/spring.jpg" seagreen "2023:04:02 09:15:00"
make_photo "$photos/2023/trip/beach.jpg" goldenrod "2023:08:14 16:40:00"
make_photo "$photos/2023/trip/sunset.jpg" darkorange "2023:08:14 20:05:00"
chmod -R a+rX "$photos"

echo
echo "Demo root: $root (LUMARO_ROOT)"
echo "Users: alice (administrator, read-write on Photos), bob (read-only on Photos)"
echo "Share Photos at /volume1/Photos with $(find "$photos" -name '*.jpg' | wc -l) photos:"
(cd "$photos" && find . -name '*.jpg' | sort | sed 's/^\.\//  /')
echo "Session tokens: alice $("$bin/hostctl" login alice), bob $("$bin/hostctl" login bob)"
