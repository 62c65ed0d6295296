# Port checks shared by serve.sh and demo.sh (sourced, not run): a server is not started on a
# port of 127.0.0.1 that another program already listens on.

# True when something accepts connections on 127.0.0.1:PORT (the connection is the no-op command's
# redirection, closed when it ends: no subshell).
port_taken() {
  { : 3<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null
}

# The first port from FROM on (in steps of two) that is free together with its successor.
free_port_pair() {
  local p=$1
  while [ "$p" -lt 65535 ]; do
    if ! port_taken "$p" && ! port_taken "$((p + 1))"; then
      echo "$p"
      return 0
    fi
    p=$((p + 2))
  done
  return 1
}

# Fails with a message naming the taken port when PORT or HTTPS_PORT is not free; HOW names the
# command that picks another port, with {port} where the port goes.
require_free_ports() {
  local port=$1 https_port=$2 how=$3 p suggestion
  for p in "$port" "$https_port"; do
    if port_taken "$p"; then
      suggestion=$(free_port_pair "$((port + 2))" || true)
      echo "${0##*/}: port $p of 127.0.0.1 is taken by another program (the server needs $port and $https_port)." >&2
      if [ -n "$suggestion" ]; then
        echo "${0##*/}: pick another port, e.g. ${how//\{port\}/$suggestion}" >&2
      else
        echo "${0##*/}: pick another port: ${how}" >&2
      fi
      return 1
    fi
  done
}
