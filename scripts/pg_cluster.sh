#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and the benchmarks, in a temporary directory.
#
#   bash scripts/pg_cluster.sh start LINK [--durable]   # prints the store URL
#   bash scripts/pg_cluster.sh stop LINK
#
# start makes a cluster in a fresh directory under /tmp, links LINK to it and starts it,
# listening on a socket in LINK/run only (no TCP port, so clusters of several worktrees never
# meet); its superuser is "om", trusted, and it holds the empty database "omtest". The store
# URL, postgresql://om@<LINK/run>/omtest, is printed and kept in LINK/url. The server refuses
# to run as root, so a root caller runs it as the user "postgres" (Debian's package makes it)
# or, without one, as a system user "ompg" made for it. The tests' cluster trades durability
# for speed (no fsync); --durable keeps PostgreSQL's defaults, for the benchmarks.
# stop stops the server (when it runs) and removes the directory and the link; it never fails
# for a cluster that is already gone.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
command="${1:-}"
link="${2:-}"
if [ -z "$command" ] || [ -z "$link" ]; then
  echo "usage: pg_cluster.sh start|stop LINK [--durable]" >&2
  exit 2
fi

# The command line of a program run as the cluster's owner.
as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u "$owner" -- "$@"
  else
    "$@"
  fi
}

owner="$(id -un)"
if [ "$(id -u)" = 0 ]; then
  if getent passwd postgres >/dev/null; then
    owner=postgres
  else
    if ! getent passwd ompg >/dev/null; then useradd --system --no-create-home --shell /usr/sbin/nologin ompg; fi
    owner=ompg
  fi
fi

stop_cluster() {
  local dir
  dir="$(readlink -f "$link" 2>/dev/null || true)"
  if [ -n "$dir" ] && [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -n "$dir" ] && [ -d "$dir" ] && [ "${dir#/tmp/om-pg.}" != "$dir" ]; then rm -rf "$dir"; fi
  rm -f "$link"
}

case "$command" in
  start)
    durable=0
    if [ "${3:-}" = "--durable" ]; then durable=1; fi
    stop_cluster
    mkdir -p "$(dirname "$link")"
    dir="$(mktemp -d /tmp/om-pg.XXXXXX)"
    chmod 755 "$dir"
    mkdir "$dir/run"
    chown "$owner" "$dir" "$dir/run"
    ln -s "$dir" "$link"
    if ! as_owner "$bin/initdb" -D "$dir/data" -U om --auth=trust -E UTF8 --locale=C -N >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    {
      echo "listen_addresses = ''"
      echo "unix_socket_directories = '$dir/run'"
      echo "max_connections = 400"
      echo "shared_buffers = 128MB"
      if [ "$durable" = 0 ]; then
        echo "fsync = off"
        echo "full_page_writes = off"
      fi
    } | as_owner tee -a "$dir/data/postgresql.conf" >/dev/null
    if ! as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null; then
      cat "$dir/server.log" >&2
      exit 1
    fi
    as_owner "$bin/psql" -q -h "$dir/run" -U om -d postgres -c "CREATE DATABASE omtest" >/dev/null
    url="postgresql://om@$(printf '%s' "$(readlink -f "$(dirname "$link")")/$(basename "$link")/run" | sed 's,/,%2F,g')/omtest"
    echo "$url" | tee "$dir/url"
    ;;
  stop)
    stop_cluster
    ;;
  *)
    echo "usage: pg_cluster.sh start|stop LINK [--durable]" >&2
    exit 2
    ;;
esac
