#!/usr/bin/env bash
# Tries README.md's "Running it for real" layout on this machine, step by step: a throwaway
# PostgreSQL cluster (scripts/pg_cluster.sh), the demo site in it, two `omserver serve` on it,
# each with its metrics listener, and nginx in front with docs/nginx-omserver.conf (its ports
# replaced by free ones). Then: visitors' GetInfo conversations through nginx, answered by
# both servers; /readyz and /metrics of each; a SIGHUP; a SIGTERM of the first server while
# requests go on through nginx (every one answered, the server ends with status 0); the
# second server alone behind nginx. Everything listens on the loopback address and is
# removed at the end, whatever happens. Needs the normal build (cmake --preset default).
#   bash scripts/try_two_servers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

OM_NO_BROWSER=1 OM_NO_WINDOWS=1 bash scripts/deps.sh nginx-light >/dev/null
omserver=build/default/bin/omserver
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
scratch="$(mktemp -d)"
pids=()
nginx_pid=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  bash scripts/pg_cluster.sh stop "$scratch/pg" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

source scripts/ports.sh
step() { echo "== $*"; }

step "a PostgreSQL cluster, and the demo site in it"
url=$(bash scripts/pg_cluster.sh start "$scratch/pg")
echo "store: $url"
mkdir -p "$scratch/site"
"$omserver" init-db --demo --store "$url" --data "$scratch/site"

step "two page servers on the one site, each with its metrics listener"
ports=() metrics=()
for n in 1 2; do
  ports+=("$(free_port)")
  metrics+=("$(free_port)")
  "$omserver" serve --store "$url" --data "$scratch/site" --listen "127.0.0.1:${ports[-1]}" --threads 4 \
    --metrics-listen "127.0.0.1:${metrics[-1]}" --drain-seconds 10 --trusted-proxy 127.0.0.1 >"$scratch/server$n.out" 2>"$scratch/server$n.log" &
  pids+=($!)
  wait_for_port "${ports[-1]}"
  cat "$scratch/server$n.out"
done

step "nginx in front (docs/nginx-omserver.conf)"
front=$(free_port)
mkdir -p "$scratch/nginx"
sed -e "s/127.0.0.1:8080/127.0.0.1:$front/" -e "s/127.0.0.1:8081/127.0.0.1:${ports[0]}/" \
    -e "s/127.0.0.1:8082/127.0.0.1:${ports[1]}/" docs/nginx-omserver.conf >"$scratch/nginx/orbitmere.conf"
cat >"$scratch/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log $scratch/nginx/access.log;
  client_body_temp_path $scratch/nginx/body;
  proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fastcgi;
  uwsgi_temp_path $scratch/nginx/uwsgi;
  scgi_temp_path $scratch/nginx/scgi;
  include $scratch/nginx/orbitmere.conf;
}
EOF
"$nginx_bin" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" &
nginx_pid=$!
wait_for_port "$front"
echo "nginx on 127.0.0.1:$front, upstream 127.0.0.1:${ports[0]} and 127.0.0.1:${ports[1]}"

# One visitor's GetInfo conversation through nginx, as a browser with its own OMSITE cookie:
# the relay (a session is made), then the work request with the session cookie. Prints the
# two statuses.
login="OMV=1001; OMI=1; OMD=1; CHAR=Fox"
form="success=/s.htm&failure=/f.htm&msgbase=m&relay=/r.htm&action=GetInfo"
conversation() {
  local browser="OMSITE=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  local relay session work
  relay=$(curl -s -o /dev/null -D - -H "Cookie: $login; $browser" --data "$form" "http://127.0.0.1:$front/OMAccount")
  session=$(sed -n 's/^Set-Cookie: OMACCOUNTSESSIONTAG=\([^;]*\).*/\1/p' <<<"$relay" | tr -d '\r')
  work=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Cookie: $login; $browser; OMACCOUNTSESSIONTAG=$session" \
         "http://127.0.0.1:$front/OMAccount")
  echo "$(head -1 <<<"$relay" | cut -d' ' -f2) $work"
}

step "twenty visitors' conversations through nginx"
results=$(for _ in $(seq 1 20); do conversation; done | sort | uniq -c)
echo "$results"
for n in 1 2; do
  echo "server $n answered: $(grep -c 'POST /OMAccount 200 RELAY' "$scratch/server$n.log") relays," \
       "$(grep -c 'POST /OMAccount 302 SUCCESS' "$scratch/server$n.log") work requests"
done

step "/readyz, /healthz and /metrics of each server"
for n in 1 2; do
  m=${metrics[$((n - 1))]}
  echo "server $n: readyz $(curl -s -w ' %{http_code}' "http://127.0.0.1:$m/readyz" | tr '\n' ' ')," \
       "healthz $(curl -s -w ' %{http_code}' "http://127.0.0.1:$m/healthz" | tr '\n' ' ')"
  curl -s "http://127.0.0.1:$m/metrics" |
    grep -E '^omserver_(requests_total\{page="OMAccount",reply="(relay|success)"\}|http_connections_open|sessions_stored\{kind="browser"\}|store_connections_idle\{database="host"\}) '
done

step "SIGHUP to server 1: the site's files and settings read again"
kill -HUP "${pids[0]}"
sleep 0.5
grep 'reloaded\|reload failed' "$scratch/server1.log"

step "SIGTERM to server 1 while requests go on through nginx"
launch="/OMPrepare?URL=/next.htm&GT=7"
( end=$((SECONDS + 4))
  while [ $SECONDS -lt $end ]; do
    curl -s -o /dev/null -w '%{http_code}\n' -H "Cookie: OMSITE=$RANDOM$RANDOM" "http://127.0.0.1:$front$launch"
  done ) >"$scratch/during-stop" &
flood=$!
sleep 1
kill -TERM "${pids[0]}"
status=0
wait "${pids[0]}" || status=$?
pids=("${pids[1]}")
wait "$flood"
echo "server 1 ended with status $status: $(grep -E '^stopping|^stopped' "$scratch/server1.log" | tr '\n' ' ')"
echo "answers through nginx meanwhile: $(sort "$scratch/during-stop" | uniq -c | tr '\n' ' ')"

step "server 2 alone behind nginx"
results=$(for _ in $(seq 1 5); do conversation; done | sort | uniq -c)
echo "$results"
kill -TERM "${pids[0]}"
status=0
wait "${pids[0]}" || status=$?
pids=()
echo "server 2 ended with status $status"
