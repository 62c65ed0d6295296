#!/bin/sh
# Stand-in of the recognition program for a root without the real one. "-daemon" runs the daemon's
# life without its work: one at a time under the lock file, SIGHUP harmless, SIGTERM ends it.
# "-rotate_bbox ID DEGREE" notes its command line in the host action log (it keeps no face boxes to
# turn). Other modes end at once with 0.
# Install it at $LUMARO_ROOT/usr/local/Pkghub/lumaro/bin/visagent (a prepared root links it there).
# Processes are found by name, and every process of this script carries it: the daemon forks only
# in the foreground before it writes its pid, so once the pid is in the lock file it is the one
# "visagent -daemon" of its root.
root=${LUMARO_ROOT:-}
log="$root/var/log/host_actions.log"

daemon() {
  lock="$root/usr/local/Pkghub/lumaro/etc/fr/fr.lock"
  trap 'exit 0' TERM
  umask 027
  exec 9<>"$lock" || exit 1
  # Another daemon holds the lock: end at once, its lock file untouched.
  flock -xn 9 || exit 0
  trap 'rm -f "$lock"; exit 0' TERM
  trap ':' HUP
  exec </dev/null >/dev/null 2>&1
  # A FIFO opened for reading and writing and unlinked: a read that blocks until a signal, with
  # no child process to wait on.
  fifo="$lock.$$.wait"
  rm -f "$fifo"
  mkfifo -m 0600 "$fifo" || exit 1
  exec 8<>"$fifo"
  rm -f "$fifo"
  printf '%s\n' "$$" >"$lock"
  while :; do
    read -r _ <&8
  done
}

[ "${1:-}" = "-daemon" ] && daemon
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
# SIGTERM (the stop of every "visagent" by name) is held while the line is written, then obeyed:
# the rewrite is never cut in half. The write stays in this shell (a subshell would drop the trap).
stop=
trap 'stop=1' TERM
exec 9>>"$log"
flock -x 9
printf '%s %s %s\n' "$now" "$$" "visagent -rotate_bbox $id $degree" >&9
chmod 666 "$log" 2>/dev/null || true
exec 9>&-
if [ -n "$stop" ]; then
  trap - TERM
  kill -TERM $$
fi
printf 'Update %s done. (0)\n' "$id"
exit 0
