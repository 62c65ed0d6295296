#!/usr/bin/env bash
# Serves the CGI programs of a root through lighttpd on 127.0.0.1, in the foreground.
# Usage: scripts/serve.sh ROOT PORT [HTTPS_PORT] [BIN_DIR]
#   ROOT       the LUMARO_ROOT tree to serve (prepared with hostctl)
#   PORT       plain HTTP port; HTTPS_PORT (default PORT+1) serves the same with HTTPS=on,
#              for the paths that build secure URLs
#   BIN_DIR    the built programs (default build/bin)
# The CGI programs answer under /apps/lumaro/cgi/<program>. The script becomes lighttpd
# (exec), so its process ID is the server's: stop it with SIGTERM to that ID.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "${1:?root}" && pwd)
port=${2:?port}
https_port=${3:-$((port + 1))}
bin=$(cd "${4:-$top/build/bin}" && pwd)

install_root=$root/usr/local/Pkghub/lumaro
cgi_dir=$install_root/cgi-bin
www=$install_root/www
mkdir -p "$cgi_dir" "$www" "$install_root/run"
# Only the CGI programs are reachable over HTTP, never the tools beside them.
for prog in lumaro egress intake linkgate vistaweb peopleweb portrait hostprobe; do
  if [ -x "$bin/$prog" ]; then ln -sfn "$bin/$prog" "$cgi_dir/$prog"; fi
done
[ -f "$www/index.html" ] || echo '<!doctype html><title>Lumaro</title><p>Lumaro' > "$www/index.html"

# Files a CGI program may hand to the server with X-Sendfile: the volumes (media and their
# thumbnail folders) and the download staging folders, nothing else.
docroots=""
for v in "$root"/volume* "$root"/archive* "$install_root/etc/temp"; do
  [ -d "$v" ] && docroots+="\"$v/\", "
done

# The CGI programs see only the environment named here; a TZ given to this script is passed on, so
# a server can run its programs in a chosen local zone.
cgi_env="\"LUMARO_ROOT\" => \"$root\", \"PATH\" => \"/usr/bin:/bin\""
if [ -n "${TZ:-}" ]; then cgi_env+=", \"TZ\" => \"$TZ\""; fi

conf=$install_root/run/lighttpd-$port.conf
cat > "$conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_setenv", "mod_accesslog")
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$install_root/run/lighttpd-$port.pid"
server.errorlog = "$install_root/run/lighttpd-$port.error.log"
accesslog.filename = "$install_root/run/lighttpd-$port.access.log"
server.upload-dirs = ("$root/volmain/.@tmp")
server.stream-request-body = 2
server.stream-response-body = 2
server.max-request-size = 0
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", ".js" => "text/javascript", ".css" => "text/css",
                   ".json" => "application/json", "" => "application/octet-stream")
alias.url = ("/apps/lumaro/cgi/" => "$cgi_dir/", "/apps/lumaro" => "$www")
\$HTTP["url"] =~ "^/apps/lumaro/cgi/" {
  cgi.assign = ("" => "")
  cgi.x-sendfile = "enable"
  cgi.x-sendfile-docroot = ($docroots)
}
setenv.add-environment = ($cgi_env)
\$SERVER["socket"] == "127.0.0.1:$https_port" {
  setenv.add-environment = ($cgi_env, "HTTPS" => "on")
}
CONF
exec /usr/sbin/lighttpd -D -f "$conf"
