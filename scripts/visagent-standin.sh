#!/bin/sh
# Stand-in of the recognition program for a root without the real one. "-daemon" runs the daemon's
# life without its work: one at a time under the lock file, SIGHUP harmless, SIGTERM ends it, and
# the signals of synchronisations and deletions (SIGUSR1 pause, SIGUSR2 resume, SIGRTMIN removed
# files) noted in the host action log as "visagent received signal N".
# "-rotate_bbox ID DEGREE" notes its command line in the host action log (it keeps no face boxes to
# turn). Other modes end at once with 0.
# Install it at $LUMARO_ROOT/usr/local/Pkghub/lumaro/bin/visagent (a prepared root links it there).
# Processes are found by name, and every process of this script carries it: the daemon forks only
# in the foreground before it writes its pid, so once the pid is in the lock file it is the one
# "visagent -daemon" of its root. Its lock is an flock, which names no holder, so the signals of a
# synchronisation find it through that pid (see Signal_Daemon).
root=${LUMARO_ROOT:-}
log="$root/var/log/host_actions.log"

# One line of the host action log ("<seconds.micro> <pid> <text>"), written whole under the log's
# lock on descriptor 7 (the daemon's lock file holds 9).
# The folder is made and the mode set only when missing (a log made elsewhere is made 666 there).
log_action() {
  [ -d "${log%/*}" ] || mkdir -p "${log%/*}"
  made=
  [ -e "$log" ] || made=1
  exec 7>>"$log"
  flock -x 7
  printf '%s %s %s\n' "$(date +%s.%6N)" "$$" "$1" >&7
  if [ -n "$made" ]; then chmod 666 "$log" 2>/dev/null || true; fi
  exec 7>&-
}

daemon() {
  lock="$root/usr/local/Pkghub/lumaro/etc/fr/fr.lock"
  trap 'exit 0' TERM
  umask 027
  exec 9<>"$lock" || exit 1
  # Another daemon holds the lock: end at once, its lock file untouched.
  flock -xn 9 || exit 0
  trap 'rm -f "$lock"; exit 0' TERM
  # Ignored, not trapped: a trap's handler runs between two reads, and a SIGTERM that arrives while
  # it runs would be noted only after the next read had blocked, leaving the daemon up.
  trap '' HUP
  # SIGRTMIN is 34 under glibc, which the programs that send it are built with.
  trap 'log_action "visagent received signal 10"' USR1
  trap 'log_action "visagent received signal 12"' USR2
  trap 'log_action "visagent received signal 34"' 34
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

# SIGTERM (the stop of every "visagent" by name) is held while the line is written, then obeyed:
# the rewrite is never cut in half. The write stays in this shell (a subshell would drop the trap).
stop=
trap 'stop=1' TERM
log_action "visagent -rotate_bbox $id $degree"
if [ -n "$stop" ]; then
  trap - TERM
  kill -TERM $$
fi
printf 'Update %s done. (0)\n' "$id"
exit 0
