#!/usr/bin/env bash
# Serves the CGI programs of a root through lighttpd on 127.0.0.1, in the foreground.
# Usage: scripts/serve.sh ROOT PORT [HTTPS_PORT] [BIN_DIR]
#   ROOT       the LUMARO_ROOT tree to serve, prepared with hostctl (prepare, accounts, shares)
#   PORT       plain HTTP port; HTTPS_PORT (default PORT+1) serves the same with HTTPS=on,
#              for the paths that build secure URLs
#   BIN_DIR    the built programs (default build/bin)
# A root whose catalogue was never set up is made ready first, as the demo does it: the catalogue
# and every account's first use (lumaro_setup), the maintenance event that opens the upgrade gate,
# and a first full synchronisation; each step runs only when it has not run yet. With
# LUMARO_SERVE_AS_IS=1 the root is served as it stands, set up or not (as an appliance serves the
# programs before its installer has run). LUMARO_SERVE_EGRESS_WORKERS=N starts N fcgiwrap workers
# for egress instead of eight; 0 starts none and refuses egress (403), for a caller that never asks it.
# The CGI programs answer under /apps/lumaro/cgi/<program>; the download program egress is served
# through FastCGI by fcgiwrap workers that lighttpd starts and stops, the others through CGI.
# Beside the server run the host's thumbnail worker and its file-event watcher, as on the appliance
# (LUMARO_SERVE_BARE=1 leaves both out, for a caller that runs its own), and a keeper that prints
# one line with the URL once lighttpd answers. The script becomes lighttpd (exec), so its process ID
# is the server's: stop it with SIGTERM to that ID. The fcgiwrap workers end with it; the worker
# and the watcher are told by the kernel when it ends, the keeper sees it within half a second, and
# then stops what the programs started under this root (the recognition daemon) and any fcgiwrap
# left behind.
set -euo pipefail
# A server starts with every test that crosses HTTP: what this script runs itself is done with the
# shell's own commands where they do the same, one program call where a batch of work is left.
# The absolute form of a folder, as "cd DIR && pwd" gives it, without a subshell.
absolute() {
  local back=$PWD
  CDPATH='' cd -- "$1" || return
  REPLY=$PWD
  CDPATH='' cd -- "$back"
}
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
absolute "$here/.."
top=$REPLY
. "$top/scripts/ports.sh"
if [ $# -lt 2 ]; then
  echo "usage: scripts/serve.sh ROOT PORT [HTTPS_PORT] [BIN_DIR]" >&2
  exit 2
fi
if [ ! -d "$1" ]; then
  echo "serve: no folder $1: make a root first with mkdir -p $1 && LUMARO_ROOT=\$(realpath $1) build/bin/hostctl prepare," >&2
  echo "serve: then add accounts and shares with hostctl (see the README)." >&2
  exit 2
fi
absolute "$1"
root=$REPLY
port=$2
https_port=${3:-$((port + 1))}
absolute "${4:-$top/build/bin}"
bin=$REPLY
pick="scripts/serve.sh $1 {port}"
for p in "$port" "$https_port"; do
  if ! [[ $p =~ ^[0-9]+$ ]] || [ "$p" -lt 1 ] || [ "$p" -gt 65535 ]; then
    echo "serve: $p is not a port number (1 to 65535)" >&2
    exit 2
  fi
done

users_conf=$root/etc/hostfix/users.conf
if [ ! -f "$users_conf" ]; then
  echo "serve: $root is not a prepared root: run LUMARO_ROOT=$root $bin/hostctl prepare," >&2
  echo "serve: then add accounts and shares with hostctl (see the README)." >&2
  exit 2
fi
require_free_ports "$port" "$https_port" "$pick"

install_root=$root/usr/local/Pkghub/lumaro
etc=$install_root/etc
export LUMARO_ROOT=$root
# The host's settings say where the system is served: share links name this port. hostctl records
# it unless the settings already name both ports, each once in [Basic] as hostctl writes them (a
# caller that records them itself, as the tests' server does, spares a program start).
ports_recorded() {
  local line section="" http=() https=()
  [ -f "$root/etc/nas.conf" ] || return 1
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^\[(.*)\]$ ]]; then
      section=${BASH_REMATCH[1]}
    elif [ "$section" = Basic ] && [[ $line =~ ^HttpPort\ =\ (.*)$ ]]; then
      http+=("${BASH_REMATCH[1]}")
    elif [ "$section" = Basic ] && [[ $line =~ ^HttpsPort\ =\ (.*)$ ]]; then
      https+=("${BASH_REMATCH[1]}")
    fi
  done <"$root/etc/nas.conf"
  [ ${#http[@]} -eq 1 ] && [ ${#https[@]} -eq 1 ] && [ "${http[0]}" = "$port" ] && [ "${https[0]}" = "$https_port" ]
}
if ! ports_recorded; then
  "$bin/hostctl" nas set HttpPort "$port" HttpsPort "$https_port" >/dev/null
fi
if [ -z "${LUMARO_SERVE_AS_IS:-}" ]; then
  if [ ! -f "$etc/lumaro.db" ]; then
    users=()
    while IFS= read -r line || [ -n "$line" ]; do
      if [[ $line =~ ^\[(.*)\]$ ]]; then users+=("${BASH_REMATCH[1]}"); fi
    done <"$users_conf"
    if [ ${#users[@]} -eq 0 ]; then
      echo "serve: $root has no accounts: add one with hostctl user add NAME --uid N --gid N" >&2
      exit 2
    fi
    echo "serve: setting up the catalogue for ${users[*]}"
    "$bin/lumaro_setup" "${users[@]}"
  fi
  # The gate's file read whole into $gate ("" when it cannot be read), as cat prints it.
  read_gate() {
    gate=""
    IFS= read -r -d '' gate <"$etc/db_upgrade.json" 2>/dev/null || true
    while [[ $gate == *$'\n' ]]; do gate=${gate%$'\n'}; done
  }
  if [ ! -f "$etc/db_upgrade.json" ]; then
    echo "serve: opening the upgrade gate (maintenance event)"
    "$bin/hostctl" event 35 / >/dev/null
    read_gate
    if [[ $gate != *'"complete"'* ]]; then
      echo "serve: the upgrade gate did not open: $gate" >&2
      exit 1
    fi
  else
    read_gate
    if [[ $gate != *'"complete"'* ]]; then
      # A state that an upgrade left is served as it is: the programs answer it.
      echo "serve: the upgrade gate is not open: $gate" >&2
    fi
  fi
  if [ ! -f "$etc/dbsync_status" ]; then
    echo "serve: first full synchronisation of the media sources"
    "$bin/hostctl" event 34 / >/dev/null
  fi
fi

cgi_dir=$install_root/cgi-bin
www=$install_root/www
run=$install_root/run
if [ ! -d "$cgi_dir" ] || [ ! -d "$www" ]; then mkdir -p "$cgi_dir" "$www"; fi
# The server's own folder (its logs and configuration) is made private as it is made.
made_run=""
if [ ! -d "$run" ]; then
  mkdir -m 700 "$run"
  made_run=1
fi
# Only the system's CGI programs are reachable over HTTP, never the tools beside them (a link left
# by an earlier version of this script goes too).
if [ -e "$cgi_dir/hostprobe" ] || [ -L "$cgi_dir/hostprobe" ]; then rm -f "$cgi_dir/hostprobe"; fi
# A link already leading to the program stays; the others are made by one ln.
links=()
for prog in lumaro egress intake linkgate vistaweb peopleweb portrait; do
  if [ -x "$bin/$prog" ] && ! { [ -L "$cgi_dir/$prog" ] && [ "$cgi_dir/$prog" -ef "$bin/$prog" ]; }; then
    links+=("$bin/$prog")
  fi
done
if [ ${#links[@]} -gt 0 ]; then ln -sfn -t "$cgi_dir" "${links[@]}"; fi
[ -f "$www/index.html" ] || echo '<!doctype html><title>Lumaro</title><p>Lumaro' > "$www/index.html"

# The server's logs are its owner's alone: lighttpd keeps the mode of a log file that exists. The
# access log records the path without the query string, which carries session tokens (sid=).
# Logs made in a folder made above are private by the mask they are made under (the script's own
# mask, read from /proc without a program start, is set back for lighttpd and its programs). A folder
# or log that was there may have any mode: one chmod, the folder becomes 700 and the logs 600 (after
# a-x, X gives search to the folder alone).
access_log=$run/lighttpd-$port.access.log
error_log=$run/lighttpd-$port.error.log
mask=""
if [ -n "$made_run" ]; then
  while IFS=$'\t' read -r key value; do
    if [ "$key" = Umask: ]; then mask=$value; fi
  done <"/proc/$$/status"
fi
if [[ $mask =~ ^[0-7]{4}$ ]]; then
  umask 077
  : >>"$access_log"
  : >>"$error_log"
  umask "$mask"
else
  : >>"$access_log"
  : >>"$error_log"
  chmod a-x,u=rwX,go= "$run" "$access_log" "$error_log"
fi

# lumaro reads at most HOST_CGI_MAX_BODY bytes of body (host/cgi.h); lighttpd refuses a larger one
# with 413 before the program starts.
# The product "A * B" of "#define NAME (A * B)" in a header, as $REPLY ("" when it is not there).
define_product() {
  local line
  REPLY=""
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^"#define $1 ("([0-9]*)" * "([0-9]*)")"$ ]]; then
      REPLY="${BASH_REMATCH[1]} * ${BASH_REMATCH[2]}"
    fi
  done <"$2"
}
define_product HOST_CGI_MAX_BODY "$top/host/cgi.h"
max_body=$REPLY
if [ -z "$max_body" ]; then
  echo "serve: HOST_CGI_MAX_BODY not found in host/cgi.h" >&2
  exit 1
fi
max_body_kb=$(( (max_body) / 1024 ))

# Files a CGI program may hand to the server with X-Sendfile: the storages (media and their
# thumbnail folders), nothing else. A zip is streamed by the program, so nothing is ever sent from
# the staging folders under etc/temp.
docroots=""
for v in "$root"/volume* "$root"/archive*; do
  [ -d "$v" ] && docroots+="\"$v/\", "
done
# The CGI route also sends the face-cover crops of the install root and the thumbnails of the
# query images in /volmain.
cgi_docroots="\"$install_root/face/\", \"$root/volmain/.@thumbnail/\", $docroots"

# egress's acts take their parameters and nothing more (LM_GATE_SMALL_BODY_BYTES of cgi/request_gate.h):
# lighttpd reads a body to egress whole, within that bound, before a worker is taken, so a client
# that sends its body slowly holds a connection, never one of the few workers.
define_product LM_GATE_SMALL_BODY_BYTES "$top/cgi/request_gate.h"
egress_body_kb=$REPLY
if [ -z "$egress_body_kb" ]; then
  echo "serve: LM_GATE_SMALL_BODY_BYTES not found in cgi/request_gate.h" >&2
  exit 1
fi
egress_body_kb=$(( (egress_body_kb) / 1024 ))

# egress runs behind fcgiwrap, one request at a time in each worker: a zip streaming to a slow client
# holds one worker, so there are enough of them for the thumbnails of a page meanwhile. All of them
# start with the server (without min-procs lighttpd starts four and adds the others under load).
# lighttpd makes one socket per worker (the name and "-N"), which must fit a socket address.
# fcgiwrap hands egress its own environment beneath each request's: the workers get the one the
# CGI programs see (bin-environment), and of this script's only LUMARO_ROOT, the same value (an
# empty bin-copy-environment would copy all of it).
# The workers, and so egress and its zip, are batch-scheduled (chrt execs fcgiwrap: the server still
# starts and stops them by their own IDs). An archive passes from zip through fcgiwrap and lighttpd
# to the client. On a busy core a normal worker, woken by each of zip's 16 kB writes, preempts zip
# and passes the data on through the others 8 kB at a time, and that switching costs more than half
# of what zip spends itself; a batch worker is not run before zip's time slice ends, and then moves
# what the pipe gathered meanwhile at once. On an idle core a request starts as soon as before.
# LUMARO_SERVE_EGRESS_WORKERS (0 to 64) starts fewer or more: a test or the demo's check holds a
# few at once, and every worker is a process started with each server. With none, egress's path is
# refused, so that it never reaches the CGI route or the static files.
fcgi_workers=${LUMARO_SERVE_EGRESS_WORKERS:-8}
if ! [[ $fcgi_workers =~ ^[0-9]+$ ]] || [ "$fcgi_workers" -gt 64 ]; then
  echo "serve: LUMARO_SERVE_EGRESS_WORKERS=$fcgi_workers is not a number of workers (0 to 64)" >&2
  exit 2
fi
fcgi_workers=$((10#$fcgi_workers))
fcgi_socket=$run/egress-$port.sock
if [ $(( ${#fcgi_socket} + 3 )) -ge 108 ]; then
  echo "serve: the socket path $fcgi_socket is too long for a socket address; serve a root of a shorter path" >&2
  exit 2
fi

# The CGI programs see only the environment named here; a TZ given to this script is passed on, so
# a server can run its programs in a chosen local zone.
cgi_env="\"LUMARO_ROOT\" => \"$root\", \"PATH\" => \"/usr/bin:/bin\""
if [ -n "${TZ:-}" ]; then cgi_env+=", \"TZ\" => \"$TZ\""; fi
# The LUMARO_* test settings given to this script (shortened waits) reach the programs too; a value
# that would need quoting in the configuration is left out. They are named in the output: a served
# root whose daemons wait less than the appliance's says so.
passed=()
for name in "${!LUMARO_@}"; do
  # Exported variables only (the script's own are not settings), sorted as compgen lists them.
  # The number of egress workers is this script's own setting.
  [[ $name != LUMARO_ROOT && $name != LUMARO_SERVE_EGRESS_WORKERS && ${!name@a} == *x* ]] || continue
  if [[ ${!name} =~ ^[A-Za-z0-9_.:/-]*$ ]]; then
    cgi_env+=", \"$name\" => \"${!name}\""
    passed+=("$name=${!name}")
  fi
done
if [ ${#passed[@]} -gt 0 ]; then echo "serve: the programs (and the daemons they start) run with ${passed[*]}"; fi

# Request bodies: a client that stops sending is dropped after server.max-read-idle seconds. The
# upload program streams its large bodies into the running program; lumaro's bodies are small, so
# lighttpd reads each one whole (within the bound) before it starts the program, and a client that
# announces a body and sends nothing holds a connection, never a process. Answers stream the same
# way: lighttpd reads a program's output only as fast as the client takes it, so a zip sent to a slow
# client is held back in zip itself, never gathered in a temporary file or in lighttpd's memory.
# lighttpd reads a program's output into chunks of server.chunkqueue-chunk-sz: at 64 kB (its default
# is 8 kB) one read takes what several of fcgiwrap's 8 kB writes left in the socket.
# lighttpd passes a request body larger than 64 kB through temporary files in server.upload-dirs,
# even when it streams the body: for an upload a new file for nearly every read from the client,
# written, handed to the program and removed at once. On the storage's file system each of those is
# an inode made and freed through the journal that several uploads at once share with their own
# writes and fsyncs; in memory (tmpfs) it costs little. What is held there stays small: a streamed
# body keeps a few such files at a time, and a body read whole is bounded by server.max-request-size
# (lumaro's, 1 MB). Where /dev/shm is no tmpfs the files go to the system volume's temporary folder.
upload_dirs=$root/volmain/.@tmp
# The file system holding /dev/shm is the one mounted last on its longest leading mount point
# (stat asked only when /dev/shm is a link).
shm_type() {
  local dev mnt type rest best=""
  REPLY=""
  if [ -L /dev/shm ]; then REPLY=$(stat -f -c %T /dev/shm); return; fi
  while read -r dev mnt type rest; do
    if [[ /dev/shm == "$mnt" || /dev/shm == "${mnt%/}"/* ]] && [ ${#mnt} -ge ${#best} ]; then
      best=$mnt
      REPLY=$type
    fi
  done </proc/self/mounts
}
if [ -d /dev/shm ] && [ -w /dev/shm ] && shm_type && [ "$REPLY" = tmpfs ]; then upload_dirs=/dev/shm; fi
conf=$run/lighttpd-$port.conf
if [ "$fcgi_workers" -gt 0 ]; then
  IFS= read -r -d '' egress_route <<ROUTE || true
  fastcgi.server = ("/" => ((
    "socket" => "$fcgi_socket",
    "bin-path" => "/usr/bin/chrt --batch 0 /usr/sbin/fcgiwrap",
    "bin-environment" => ($cgi_env),
    "bin-copy-environment" => ("LUMARO_ROOT"),
    "min-procs" => $fcgi_workers,
    "max-procs" => $fcgi_workers,
    "x-sendfile" => "enable",
    "x-sendfile-docroot" => ($docroots)
  )))
ROUTE
else
  egress_route='  url.access-deny = ("")'
fi
egress_route=${egress_route%$'\n'}
# The configuration is read whole by the shell and written by printf (no cat).
IFS= read -r -d '' conf_text <<CONF || true
server.modules = ("mod_access", "mod_alias", "mod_cgi", "mod_fastcgi", "mod_setenv", "mod_accesslog")
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$run/lighttpd-$port.pid"
server.errorlog = "$error_log"
accesslog.filename = "$access_log"
accesslog.format = "%h %t \"%m %U %H\" %>s %b"
server.upload-dirs = ("$upload_dirs")
server.max-read-idle = 20
server.stream-request-body = 2
server.stream-response-body = 2
server.chunkqueue-chunk-sz = 65536
server.max-request-size = 0
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", ".js" => "text/javascript", ".css" => "text/css",
                   ".json" => "application/json", "" => "application/octet-stream")
alias.url = ("/apps/lumaro/cgi/" => "$cgi_dir/", "/apps/lumaro" => "$www")
\$HTTP["url"] =~ "^/apps/lumaro/cgi/+egress(/|\$)" {
  server.max-request-size = $egress_body_kb
  server.stream-request-body = 0
$egress_route
}
else \$HTTP["url"] =~ "^/apps/lumaro/cgi/" {
  cgi.assign = ("" => "")
  cgi.x-sendfile = "enable"
  cgi.x-sendfile-docroot = ($cgi_docroots)
}
\$HTTP["url"] =~ "^/apps/lumaro/cgi/+lumaro(/|\$)" {
  server.max-request-size = $max_body_kb
  server.stream-request-body = 0
}
setenv.add-environment = ($cgi_env)
\$SERVER["socket"] == "127.0.0.1:$https_port" {
  setenv.add-environment = ($cgi_env, "HTTPS" => "on")
}
CONF
printf '%s' "$conf_text" >"$conf"
# The steps above may have taken a while: the ports are looked at again right before the bind.
require_free_ports "$port" "$https_port" "$pick"

# The worker and the watcher run with a parent-death signal: this process, once lighttpd, is their parent.
url=http://127.0.0.1:$port/apps/lumaro/cgi/lumaro
if [ -z "${LUMARO_SERVE_BARE:-}" ]; then
  setpriv --pdeathsig TERM "$bin/thumbnail" -daemon --interval 500 >"$run/thumbnail-$port.log" 2>&1 &
  setpriv --pdeathsig TERM "$bin/hostctl" watch >"$run/watch-$port.log" 2>&1 &
fi
# The keeper is a subshell of this script (a start of no program): it says when lighttpd answers,
# then looks twice a second whether lighttpd (this process once it execs) still runs, and when it
# has ended, or the keeper is told to stop, stops what the programs started under this root. Its
# waits read a pipe that nothing writes (a process substitution's, opened for reading and
# writing), so that no sleep program is started for them.
server=$$
(
  set +e
  # The recognition daemon holds its lock file from its start to its end (a killed one leaves it): with
  # no lock file and no egress workers, nothing of this root is left to stop, and no program starts.
  stop() {
    if [ "$fcgi_workers" -gt 0 ] || [ -e "$etc/fr/fr.lock" ]; then
      "$bin/hostctl" stop visagent fcgiwrap >/dev/null 2>&1
    fi
    exit 0
  }
  trap stop TERM INT HUP
  # Alive: its /proc entry is there and it is no zombie ("pid (comm) state ...").
  running() {
    local head rest
    { IFS= read -r head; } 2>/dev/null <"/proc/$server/stat" || return 1
    rest=${head##*) }
    [ "${rest%% *}" != Z ]
  }
  exec {never}<> <(:)
  for ((i = 0; i < 600; i++)); do
    if { : 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
      echo "serve: ready at $url (Ctrl-C or SIGTERM to process $server stops it)"
      break
    fi
    running || stop
    read -r -t 0.1 -u "$never"
  done
  while running; do read -r -t 0.5 -u "$never"; done
  stop
) &
exec /usr/sbin/lighttpd -D -f "$conf"
