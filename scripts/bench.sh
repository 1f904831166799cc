#!/usr/bin/env bash
# Reproduces the figures of docs/performance.md: builds the Windows and the normal build,
# runs every benchmark of bench/ (requests through the stand-in host and against the memory
# host, the same through the bridge with the DLL, allocations per request inside Body, the
# deepest stack of a request), then the HTTP
# figures of `omserver serve` under wrk, side by side with nginx answering the same redirect:
#   1. OMPrepare's redirect, wrk -t1 -c16 -d10s, nginx and omserver (--threads 2) in turn,
#      three rounds, the ratio of each round and their median;
#   2. the two-request OMAccount GetInfo conversation with two request threads;
#   3. 60 s of cookie-less load on /OMPrepare and on OMAccount's relay request: requests/s
#      of the first and the last 10 s, resident memory and host.sqlite before and after, and
#      a conversation started before the flood finished after it;
#   4. the GetInfo conversation on SQLite, on PostgreSQL with one server and with two servers
#      on one site, in one run (a throwaway PostgreSQL cluster with its default durability,
#      scripts/pg_cluster.sh --durable, on the same machine);
#   5. every conversation above under `omserver serve --durability full` and `fast` in turn,
#      on SQLite and on PostgreSQL (one server), three rounds: the median of each and the
#      cost of full (1 - full/fast);
#   6. the cost of the metrics: the GetInfo conversation without and with --metrics-listen
#      (scraped every second meanwhile) in turn, three rounds, each round's ratio and their
#      median.
# --large instead: a site of a real size (1,000,000 generated accounts; OM_LARGE_ACCOUNTS
# others) on SQLite and on PostgreSQL (a throwaway cluster, scripts/pg_cluster.sh --durable):
# the time and size of its generation; om_bench's site/... rows (every work request, for one
# account and for a random one each time) on a small generated site and on the large one, and
# their ratios; the GetInfo conversation under wrk for Alice and for a random account on the
# large site, on both engines. OM_LARGE_SITE=DIR keeps the SQLite site in DIR/sqlite between
# runs (generated once); OM_LARGE_STORE=URL (an empty PostgreSQL database, or one a previous
# run generated with the same OM_LARGE_SITE) does the same for PostgreSQL, its files in
# DIR/postgresql.
#   bash scripts/bench.sh               # everything
#   bash scripts/bench.sh --no-http     # the benchmarks only
#   bash scripts/bench.sh --http        # the HTTP figures only
#   bash scripts/bench.sh --postgresql  # figures 4 and 5 only
#   bash scripts/bench.sh --durability  # figure 5 only
#   bash scripts/bench.sh --metrics     # figure 6 only
#   bash scripts/bench.sh --large       # the large site's figures only
# Everything listens on the loopback address only; nginx runs as the current user from a
# temporary prefix of its own and is stopped at the end, whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

http=1
benchmarks=1
postgresql_only=0
durability_only=0
metrics_only=0
if [ "${1:-}" = "--no-http" ]; then http=0; fi
if [ "${1:-}" = "--http" ]; then benchmarks=0; fi
if [ "${1:-}" = "--postgresql" ]; then benchmarks=0; postgresql_only=1; fi
if [ "${1:-}" = "--durability" ]; then benchmarks=0; postgresql_only=1; durability_only=1; fi
if [ "${1:-}" = "--metrics" ]; then benchmarks=0; metrics_only=1; fi
large=0
if [ "${1:-}" = "--large" ]; then benchmarks=0; large=1; fi

OM_NO_BROWSER=1 bash scripts/deps.sh wrk nginx-light
# The Windows build first: the dll/... rows of the benchmarks run its OMAccount.dll through
# the bridge.
if [ "$benchmarks" = 1 ]; then
  cmake --preset win32 >/dev/null
  cmake --build --preset win32
fi
cmake --preset default >/dev/null
if [ "$large" = 1 ]; then
  cmake --build --preset default --target om_bench omserver
else
  cmake --build --preset default
fi
end_wine() { WINEPREFIX="$PWD/build/win32/wine-prefix" wineserver -k 2>/dev/null || true; }
trap end_wine EXIT

echo "== machine =="
echo "nproc: $(nproc)"
grep -m1 'model name' /proc/cpuinfo || true
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$benchmarks" = 1 ]; then
  echo "== benchmarks =="
  # The prefix's Wine server and its system processes start before the measuring, as in the
  # test command, so that the dll/... rows measure requests, not Wine starting up.
  WINEPREFIX="$PWD/build/win32/wine-prefix" wineserver -p
  build/win32/wine-run wineboot </dev/null >/dev/null 2>&1
  build/default/bin/om_bench --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
if [ "$http" = 0 ]; then exit 0; fi

omserver=build/default/bin/omserver
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
scratch="$(mktemp -d)"
server=""
nginx_pid=""
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}
stop_nginx() {
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  nginx_pid=""
}
pg_link=""
second=""
trap 'stop_server; stop_nginx; [ -n "$second" ] && kill "$second" 2>/dev/null; [ -n "$pg_link" ] && bash scripts/pg_cluster.sh stop "$pg_link"; rm -rf "$scratch"; end_wine' EXIT

source scripts/ports.sh

# start_omserver DATA THREADS [SERVE-OPTION...]: `omserver serve` on the demo service of DATA's
# site (its SQLite files, or those of OM_STORE when set; the demo goes in the first time),
# port in $port.
start_omserver() {
  stop_server
  local data="$1" threads="$2"
  shift 2
  mkdir -p "$data"
  if [ ! -f "$data/demo.made" ]; then
    "$omserver" init-db --data "$data" --demo >/dev/null
    touch "$data/demo.made"
  fi
  port=$(free_port)
  "$omserver" serve --data "$data" --listen "127.0.0.1:$port" --threads "$threads" "$@" \
    >"$data/serve.out" 2>"$data/serve.log" &
  server=$!
  wait_for_port "$port"
}

start_nginx() {
  stop_nginx
  local prefix="$scratch/nginx"
  mkdir -p "$prefix"
  nginx_port=$(free_port)
  sed -e "s|@PREFIX@|$prefix|g" -e "s|@PORT@|$nginx_port|g" bench/nginx/redirect.conf.in >"$prefix/nginx.conf"
  "$nginx_bin" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  nginx_pid=$!
  wait_for_port "$nginx_port"
}

# requests/s of one wrk run: rps URL WRK-OPTIONS...
rps() {
  local url="$1"; shift
  wrk "$@" "$url" | awk '/Requests\/sec/ {print $2}'
}
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

if [ "$large" = 1 ]; then
accounts="${OM_LARGE_ACCOUNTS:-1000000}"
kept="${OM_LARGE_SITE:-$scratch/large}"
bench_rows=(build/default/bin/om_bench --benchmark_filter='^site/' --benchmark_min_time=0.5 --benchmark_repetitions=3
            --benchmark_report_aggregates_only=true --benchmark_out_format=csv)
# generate DIR [--store URL]: the demo and $accounts accounts into DIR's site, unless DIR/generated
# says it holds them already; prints the time it took.
generate() {
  local dir="$1"; shift
  if [ "$(cat "$dir/generated" 2>/dev/null)" = "$accounts" ]; then
    echo "generation: reusing the site of $dir ($accounts accounts)"
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local start end
  start=$(date +%s.%N)
  "$omserver" init-db --data "$dir" "$@" --demo --accounts "$accounts" >"$dir/init-db.out"
  end=$(date +%s.%N)
  echo "$accounts" >"$dir/generated"
  echo "generation: $accounts accounts in $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}') s" \
       "($(tail -1 "$dir/init-db.out"))"
}
# The medians of om_bench's site/... rows from its CSV file: "NAME TIME" a row, in µs.
medians() { awk -F, '$1 ~ /_median"?$/ {gsub(/"/, "", $1); sub(/_median$/, "", $1); print $1, $3}' "$1"; }
# ratios SMALL.csv LARGE.csv: per work request, the large site's random row over the small
# site's one row (target at most 1.2), beside the rows behind it.
ratios() {
  awk 'FNR == NR {small[$1] = $2; next} {large[$1] = $2; names[++n] = $1}
       END {
         printf "%-24s %12s %12s %12s %12s %14s %12s\n", "request", "small one", "small random", "large one",
                "large random", "large random/", "random/one"
         printf "%-24s %12s %12s %12s %12s %14s %12s\n", "", "us", "us", "us", "us", "small one", "(large)"
         for (i = 1; i <= n; ++i) {
           name = names[i]
           if (name !~ /\/one$/) continue
           request = substr(name, 6, length(name) - 9)
           random = "site/" request "/random"
           printf "%-24s %12.1f %12.1f %12.1f %12.1f %14.3f %12.3f\n", request, small[name], small[random], large[name],
                  large[random], large[random] / small[name], large[random] / large[name]
         }
       }' <(medians "$1") <(medians "$2")
}
# conversation_rate PORT SCRIPT [ARGUMENT]: conversations/s of one wrk -t2 -c2 -d10s run of the
# GetInfo conversation; the script's count of replies goes to $scratch/replies.
conversation_rate() {
  local out
  out=$(wrk -t2 -c2 -d10s -s "$2" "http://127.0.0.1:$1/OMAccount" ${3:+-- "$3"})
  grep '^replies:' <<<"$out" >"$scratch/replies" || true
  awk '/^conversations:/ {print $2}' <<<"$out"
}
# conversations_on DATA [SERVE-OPTION...]: the GetInfo conversation for Alice and for a random
# account in turn on `omserver serve` of DATA's site, three rounds (the order alternates);
# prints each round and the medians, which it leaves in $one_rate and $random_rate.
conversations_on() {
  local data="$1"; shift
  stop_server
  port=$(free_port)
  "$omserver" serve --data "$data" --listen "127.0.0.1:$port" --threads 2 "$@" >"$data/serve.out" 2>"$data/serve.log" &
  server=$!
  wait_for_port "$port"
  local ones=() randoms=() round kind order
  for round in 1 2 3; do
    if [ "$round" = 2 ]; then order="random one"; else order="one random"; fi
    for kind in $order; do
      if [ "$kind" = one ]; then
        ones+=("$(conversation_rate "$port" bench/http/account_conversation.lua)")
      else
        randoms+=("$(conversation_rate "$port" bench/http/random_account_conversation.lua "$accounts")")
        echo "   random, round $round: $(cat "$scratch/replies")"
      fi
    done
    echo "round $round: one account ${ones[-1]}, random accounts ${randoms[-1]} conversations/s"
  done
  stop_server
  one_rate=$(median3 "${ones[@]}")
  random_rate=$(median3 "${randoms[@]}")
  echo "medians: one account $one_rate, random accounts $random_rate conversations/s," \
       "random/one $(awk -v a="$random_rate" -v b="$one_rate" 'BEGIN {printf "%.3f", a / b}') (target at least 0.9)"
}

echo "== large 1: the site of $accounts generated accounts on SQLite =="
sqlite_site="$kept/sqlite"
generate "$sqlite_site"
du -b "$sqlite_site"/*.sqlite | sed 's/^/  /'
total=$(du -cb "$sqlite_site"/*.sqlite* | tail -1 | cut -f1)
echo "SQLite files with their logs: $total bytes ($(awk -v b="$total" 'BEGIN {printf "%.0f", b / 1048576}') MiB)"

echo "== large 2: the site of $accounts generated accounts on PostgreSQL =="
if [ -n "${OM_LARGE_STORE:-}" ]; then
  large_url="$OM_LARGE_STORE"
  pg_site="$kept/postgresql"
else
  pg_link="$scratch/pg"
  pg_url=$(bash scripts/pg_cluster.sh start "$pg_link" --durable)
  psql -q -c 'CREATE DATABASE omlarge' "$pg_url"
  large_url="${pg_url%/*}/omlarge"
  pg_site="$scratch/large-postgresql"
fi
echo "PostgreSQL $(psql -Atc 'show server_version' "$large_url"), fsync $(psql -Atc 'show fsync' "$large_url")"
generate "$pg_site" --store "$large_url"
echo "pg_database_size: $(psql -Atc 'select pg_database_size(current_database()),
  pg_size_pretty(pg_database_size(current_database()))' "$large_url" | sed 's/|/ bytes, /')"
# The small site of the rows on PostgreSQL: an empty database of the same server each run.
small_url="${large_url%/*}/omsmall"
PGOPTIONS='-c client_min_messages=warning' psql -q -c 'DROP DATABASE IF EXISTS omsmall' "$large_url"
psql -q -c 'CREATE DATABASE omsmall' "$large_url"

echo "== large 3: om_bench's site/... rows on a small generated site (1,000 accounts) and on the large one," \
     "the median of 3 =="
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for engine in sqlite postgresql; do
  if [ "$engine" = sqlite ]; then
    small_store=""; large_store=""; large_site="$sqlite_site"
  else
    small_store="$small_url"; large_store="$large_url"; large_site="$pg_site"
  fi
  OM_STORE="$small_store" "${bench_rows[@]}" --benchmark_out="$scratch/$engine-small.csv" >"$scratch/$engine-small.out" 2>&1
  OM_STORE="$large_store" OM_BENCH_SITE="$large_site" OM_BENCH_ACCOUNTS="$accounts" \
    "${bench_rows[@]}" --benchmark_out="$scratch/$engine-large.csv" >"$scratch/$engine-large.out" 2>&1
  echo "-- $engine (large random / small one: target at most 1.2)"
  grep -h 'error_occurred\|ERROR' "$scratch/$engine"-*.out || true
  ratios "$scratch/$engine-small.csv" "$scratch/$engine-large.csv"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== large 4: the GetInfo conversation on the large site for Alice and for a random account in turn," \
     "omserver serve --threads 2, wrk -t2 -c2 -d10s, three rounds =="
echo "-- SQLite"
conversations_on "$sqlite_site"
sqlite_random=$random_rate
echo "-- PostgreSQL (one server)"
conversations_on "$pg_site" --store "$large_url"
echo "PostgreSQL random / SQLite random: $random_rate / $sqlite_random =" \
     "$(awk -v a="$random_rate" -v b="$sqlite_random" 'BEGIN {printf "%.3f", a / b}') (target at least 0.5)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit 0
fi

redirect="/OMPrepare?URL=/next.htm&GT=7"
if [ "$postgresql_only" = 0 ] && [ "$metrics_only" = 0 ]; then
echo "== http 1: OMPrepare's redirect, nginx and omserver serve --threads 2 in turn, wrk -t1 -c16 -d10s =="
start_nginx
start_omserver "$scratch/redirect" 2
echo "nginx: $(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$nginx_port$redirect")," \
     "omserver: $(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$port$redirect")"
ratios=()
for round in 1 2 3; do
  ngx=$(rps "http://127.0.0.1:$nginx_port$redirect" -t1 -c16 -d10s)
  om=$(rps "http://127.0.0.1:$port$redirect" -t1 -c16 -d10s)
  ratio=$(awk -v a="$om" -v b="$ngx" 'BEGIN {printf "%.3f", a / b}')
  ratios+=("$ratio")
  echo "round $round: nginx $ngx req/s, omserver $om req/s, ratio $ratio"
done
echo "median ratio: $(median3 "${ratios[@]}")"
stop_nginx

echo "== http 2: OMAccount GetInfo conversation, omserver serve --threads 2, wrk -d10s =="
start_omserver "$scratch/conversation" 2
for clients in 2 4; do
  echo "-- wrk -t$clients -c$clients (each wrk thread alternates the two requests on one connection)"
  wrk -t"$clients" -c"$clients" -d10s -s bench/http/account_conversation.lua "http://127.0.0.1:$port/OMAccount" |
    grep -E "Requests/sec|Latency|conversations"
done
echo "replies: $(grep -c 'POST /OMAccount 200 RELAY ' "$scratch/conversation/serve.log") relays," \
     "$(grep -c 'POST /OMAccount 302 SUCCESS ' "$scratch/conversation/serve.log") work requests"

echo "== http 3: 60 s of cookie-less load, six wrk -t1 -c16 -d10s runs back to back, omserver serve --threads 2 =="
login="OMV=1001; OMI=1; OMD=1; CHAR=Fox"
form="success=/s.htm&failure=/f.htm&msgbase=m&relay=/r.htm&action=GetInfo"
for flood in prepare relay; do
  data="$scratch/flood-$flood"
  start_omserver "$data" 2
  # A conversation started before the flood: its relay now, its work request after.
  session=$(curl -s -o /dev/null -D - -H "Cookie: $login" --data "$form" "http://127.0.0.1:$port/OMAccount" |
            sed -n 's/^Set-Cookie: OMACCOUNTSESSIONTAG=\([^;]*\).*/\1/p' | tr -d '\r')
  rss_before=$(rss_kib "$server")
  sqlite_before=$(stat -c %s "$data/host.sqlite")
  slices=()
  for slice in 1 2 3 4 5 6; do
    if [ "$flood" = prepare ]; then
      slices+=("$(rps "http://127.0.0.1:$port$redirect" -t1 -c16 -d10s)")
    else
      slices+=("$(rps "http://127.0.0.1:$port/OMAccount" -t1 -c16 -d10s -s bench/http/account_relay.lua)")
    fi
  done
  rss_after=$(rss_kib "$server")
  sqlite_after=$(du -b -c "$data"/host.sqlite* | tail -1 | cut -f1)
  finish=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H "Cookie: $login; OMACCOUNTSESSIONTAG=$session" \
           -X POST "http://127.0.0.1:$port/OMAccount")
  if [ "$flood" = prepare ]; then echo "-- GET $redirect"; else echo "-- POST /OMAccount (GetInfo relay, login cookies, no session)"; fi
  echo "req/s per 10 s: ${slices[*]}; last/first: $(awk -v a="${slices[5]}" -v b="${slices[0]}" 'BEGIN {printf "%.3f", a / b}')"
  echo "resident memory: $rss_before KiB -> $rss_after KiB ($(( (rss_after - rss_before) / 1024 )) MiB more)"
  echo "host.sqlite (with its log): $sqlite_before -> $sqlite_after bytes"
  echo "conversation started before the flood, finished after it: $finish"
done
fi

# conversations/s of one wrk run of the GetInfo conversation: conversations PORT WRK-OPTIONS...
conversations() {
  local port="$1"; shift
  wrk "$@" -d10s -s bench/http/account_conversation.lua "http://127.0.0.1:$port/OMAccount" |
    awk '/^conversations:/ {print $2}'
}

if [ "$metrics_only" = 0 ]; then
pg_link="$scratch/pg"
pg_url=$(bash scripts/pg_cluster.sh start "$pg_link" --durable)
if [ "$durability_only" = 0 ]; then
echo "== http 4: the GetInfo conversation on SQLite and on PostgreSQL (one server, two servers), wrk -d10s =="
echo "PostgreSQL: $(psql -Atc 'show server_version' "$pg_url"), $pg_url (fsync on; the servers' durability full, the default)"
start_omserver "$scratch/sqlite" 2
sqlite=$(conversations "$port" -t2 -c2)
stop_server
echo "SQLite, one server (--threads 2), wrk -t2 -c2: $sqlite conversations/s"
"$omserver" init-db --data "$scratch/site" --demo --store "$pg_url" >/dev/null
port=$(free_port)
"$omserver" serve --data "$scratch/site" --store "$pg_url" --listen "127.0.0.1:$port" --threads 2 \
  >"$scratch/site/first.out" 2>"$scratch/site/first.log" &
server=$!
wait_for_port "$port"
one=$(conversations "$port" -t2 -c2)
echo "PostgreSQL, one server (--threads 2), wrk -t2 -c2: $one conversations/s"
port2=$(free_port)
"$omserver" serve --data "$scratch/site" --store "$pg_url" --listen "127.0.0.1:$port2" --threads 2 \
  >"$scratch/site/second.out" 2>"$scratch/site/second.log" &
second=$!
wait_for_port "$port2"
for clients in 1 2; do
  conversations "$port" -t"$clients" -c"$clients" >"$scratch/first.rate" &
  waiter=$!
  other=$(conversations "$port2" -t"$clients" -c"$clients")
  wait "$waiter"
  first=$(cat "$scratch/first.rate")
  echo "PostgreSQL, two servers (--threads 2 each), wrk -t$clients -c$clients on each at once: $first + $other =" \
       "$(awk -v a="$first" -v b="$other" 'BEGIN {printf "%.0f", a + b}') conversations/s"
done
echo "work requests answered 302: first server $(grep -c 'POST /OMAccount 302 SUCCESS ' "$scratch/site/first.log")," \
     "second $(grep -c 'POST /OMAccount 302 SUCCESS ' "$scratch/site/second.log")"
stop_server
kill "$second" 2>/dev/null || true
wait "$second" 2>/dev/null || true
second=""
fi

# The figure of one wrk run of a conversation: rate PORT WRK-OPTIONS PATH [WRK-SCRIPT]; the
# conversations per second its script counts, else requests per second.
rate() {
  local out
  # shellcheck disable=SC2086  # the wrk options are words of their own
  out=$(wrk $2 -d10s ${4:+-s "$4"} "http://127.0.0.1:$1$3")
  if grep -q '^conversations:' <<<"$out"; then
    awk '/^conversations:/ {print $2}' <<<"$out"
  else
    awk '/Requests\/sec/ {print $2}' <<<"$out"
  fi
}

echo "== http 5: --durability full and fast in turn, SQLite and PostgreSQL (one server, --threads 2), three rounds, wrk -d10s =="
# One row per conversation: its name, wrk's options, the path and the wrk script (none: GET).
durability_rows=(
  "GetInfo conversation|-t2 -c2|/OMAccount|bench/http/account_conversation.lua"
  "GetInfo relay without cookies|-t1 -c16|/OMAccount|bench/http/account_relay.lua"
  "OMPrepare's redirect|-t1 -c16|$redirect|"
)
for engine in sqlite postgresql; do
  store=""
  if [ "$engine" = postgresql ]; then store="$pg_url"; fi
  for row in "${durability_rows[@]}"; do
    IFS='|' read -r name options path script <<<"$row"
    full=()
    fast=()
    for round in 1 2 3; do
      for setting in full fast; do
        OM_STORE="$store" start_omserver "$scratch/durability-$engine" 2 --durability "$setting"
        figure=$(rate "$port" "$options" "$path" "$script")
        if [ "$setting" = full ]; then full+=("$figure"); else fast+=("$figure"); fi
      done
    done
    stop_server
    median_full=$(median3 "${full[@]}")
    median_fast=$(median3 "${fast[@]}")
    echo "$engine, $name (wrk $options): full ${full[*]}, fast ${fast[*]}; medians $median_full and $median_fast," \
         "full/fast $(awk -v a="$median_full" -v b="$median_fast" 'BEGIN {printf "%.3f", a / b}')," \
         "cost of full $(awk -v a="$median_full" -v b="$median_fast" 'BEGIN {printf "%.1f %%", 100 * (1 - a / b)}')"
  done
done
fi

if [ "$postgresql_only" = 0 ]; then
echo "== http 6: the cost of the metrics on the GetInfo conversation, omserver serve --threads 2 without and with" \
     "--metrics-listen (/metrics scraped every second), wrk -t2 -c2 -d10s, in turn, three rounds =="
data="$scratch/metrics"
# measure_conversations with|without: one wrk run on a fresh start of the server, in $rate.
measure_conversations() {
  if [ "$1" = with ]; then
    local metrics_port
    metrics_port=$(free_port)
    start_omserver "$data" 2 --metrics-listen "127.0.0.1:$metrics_port"
    ( while kill -0 "$server" 2>/dev/null; do curl -s -o /dev/null "http://127.0.0.1:$metrics_port/metrics"; sleep 1; done ) &
    local scraper=$!
    rate=$(conversations "$port" -t2 -c2)
    curl -s "http://127.0.0.1:$metrics_port/metrics" >"$data/last-scrape"
    kill "$scraper" 2>/dev/null || true
    wait "$scraper" 2>/dev/null || true
  else
    start_omserver "$data" 2
    rate=$(conversations "$port" -t2 -c2)
  fi
  stop_server
}
ratios=()
for round in 1 2 3; do
  # Which goes first alternates, so that a drift of the machine favours neither.
  if [ "$round" = 2 ]; then order="with without"; else order="without with"; fi
  for kind in $order; do
    measure_conversations "$kind"
    if [ "$kind" = with ]; then with=$rate; else without=$rate; fi
  done
  ratio=$(awk -v a="$with" -v b="$without" 'BEGIN {printf "%.3f", a / b}')
  ratios+=("$ratio")
  echo "round $round: without $without, with $with conversations/s, with/without $ratio"
done
echo "median with/without: $(median3 "${ratios[@]}")"
echo "the last scrape counted: $(grep -E '^omserver_requests_total\{page="OMAccount",reply="(relay|success)"\}' "$data/last-scrape" |
  tr '\n' ' ')"
fi
