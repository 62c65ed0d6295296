#!/bin/sh
# Stand-in of the recognition utility for a root without the real one: answers "-rotate_bbox ID DEGREE"
# by noting its command line in the host action log; it keeps no face boxes to turn.
# Install it at $LUMARO_ROOT/usr/local/Pkghub/lumaro/bin/visagent. Other modes end at once with 0.
# The log line has the host's form, "<seconds>.<microseconds> <pid> <action>", written under an
# exclusive lock on the log itself, as host/processes.cpp writes it.
log="${LUMARO_ROOT:-}/var/log/host_actions.log"

[ "${1:-}" = "-rotate_bbox" ] || exit 0
id=${2:-}
degree=${3:-}

# A whole number within the int range; anything else is refused as the real program refuses it.
case "$degree" in
  '' | - | *[!0-9-]* | ?*-*) printf 'Invalid degree! %s\n' "$degree"; exit 255 ;;
esac
digits=${degree#-}
digits=${digits#"${digits%%[!0]*}"}
limit=2147483647
[ "$degree" != "${degree#-}" ] && limit=2147483648
if [ ${#digits} -gt 10 ] || { [ ${#digits} -eq 10 ] && [ "$digits" \> "$limit" ]; }; then
  printf 'Invalid degree! %s\n' "$degree"
  exit 255
fi

mkdir -p "$(dirname "$log")"
now=$(date +%s.%6N)
(
  flock -x 9
  printf '%s %s %s\n' "$now" "$$" "visagent -rotate_bbox $id $degree" >&9
  chmod 666 "$log" 2>/dev/null || true
) 9>>"$log"
printf 'Update %s done. (0)\n' "$id"
exit 0
