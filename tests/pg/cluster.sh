#!/usr/bin/env bash
# Throw-away PostgreSQL 15 clusters for the test suite.
#
#   cluster.sh start   STATE_DIR SQL_DIR [ssl-only]
#   cluster.sh stop    STATE_DIR
#   cluster.sh restart STATE_DIR [both|down|up] [fast|immediate|smart]
#
# start brings up two clusters in a fresh folder under /tmp:
#   - the main one, ssl=on (self-signed certificate), holding the template
#     databases tpl_dir (SQL_DIR/directory.sql) and tpl_erp (SQL_DIR/erp.sql);
#   - a small plain one, ssl=off, for the sslmode require/prefer cases
#     (left out with "ssl-only").
# Both listen on 127.0.0.1 only. The superuser `postgres` gets in over TCP
# without a password (tests create and drop databases with it); the login role
# `kyv` needs its generated password (scram-sha-256), kept in STATE_DIR/pgpass.
# Everything the tests need to know is written to STATE_DIR/env.
#
# restart shuts the main cluster down the way an administrator's restart does
# and starts it again on the same port and data: "fast" (the default) ends
# every session with FATAL 57P01, "immediate" drops them with only a warning.
# "smart" (only with "down") returns at once and leaves the server shutting
# down until its last session ends: meanwhile it refuses new connections with
# FATAL 57P03. A later "down" with "fast" waits for the stop.
# "down" stops it and leaves it stopped, "up" starts it again (nothing when it
# runs), for a server that stays away for a while; "both" is the default.
# Tests that restart a cluster use a state folder of their own, so that tests
# running beside them keep their server.
#
# Run as root, the servers run as the `postgres` system user; run as anyone
# else, they run as that user.
set -euo pipefail

PGBIN=${WK_PGBIN:-/usr/lib/postgresql/15/bin}

die() { echo "cluster.sh: $*" >&2; exit 1; }

usage() {
  echo "usage: $0 start STATE_DIR SQL_DIR [ssl-only] | stop STATE_DIR | restart STATE_DIR [both|down|up] [fast|immediate|smart]" >&2
  exit 2
}

if [ "$(id -u)" -eq 0 ]; then
  SRV_USER=postgres
else
  SRV_USER=$(id -un)
fi

# Runs a server tool as the server's user, from a folder that user can read.
as_srv() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u "$SRV_USER" -- "$@")
  else
    (cd / && "$@")
  fi
}

# Prints a TCP port on 127.0.0.1 nobody listens on (best effort: the caller
# retries when the server cannot bind it after all).
free_port() {
  local p i
  for i in $(seq 1 200); do
    p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  die "no free TCP port found"
}

# stop_state STATE_DIR: stops the clusters recorded in STATE_DIR and removes them.
stop_state() {
  local state=$1 tmp d
  [ -f "$state/tmpdir" ] || return 0
  tmp=$(cat "$state/tmpdir")
  case "$tmp" in
    /tmp/wkpg.*) ;;
    *) echo "cluster.sh: ignoring unexpected cluster folder '$tmp'" >&2; rm -f "$state/tmpdir"; return 0 ;;
  esac
  for d in "$tmp/ssl" "$tmp/plain"; do
    if [ -f "$d/postmaster.pid" ]; then
      as_srv "$PGBIN/pg_ctl" -D "$d" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  rm -rf "$tmp"
  rm -f "$state/tmpdir" "$state/env" "$state/pgpass"
}

# init_cluster DATADIR SSL(on|off)
init_cluster() {
  local data=$1 ssl=$2
  as_srv "$PGBIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$data.initdb.log" 2>&1 \
    || { cat "$data.initdb.log" >&2; die "initdb failed for $data"; }
  as_srv mkdir -p "$data/sock"
  if [ "$ssl" = on ]; then
    as_srv openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
      -subj "/CN=127.0.0.1" -keyout "$data/server.key" -out "$data/server.crt" \
      >/dev/null 2>&1 || die "openssl could not make the certificate"
    as_srv chmod 0600 "$data/server.key"
  fi
  as_srv tee -a "$data/postgresql.conf" >/dev/null <<EOF

# --- test cluster settings ---
listen_addresses = '127.0.0.1'
unix_socket_directories = '$data/sock'
ssl = $ssl
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
EOF
  if [ "$ssl" = on ]; then
    as_srv tee -a "$data/postgresql.conf" >/dev/null <<EOF
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
EOF
  fi
  as_srv tee "$data/pg_hba.conf" >/dev/null <<EOF
# TYPE     DATABASE  USER      ADDRESS        METHOD
local      all       all                      trust
host       all       postgres  127.0.0.1/32   trust
hostssl    all       kyv       127.0.0.1/32   scram-sha-256
hostnossl  all       kyv       127.0.0.1/32   scram-sha-256
EOF
}

# start_cluster DATADIR -> prints the port it listens on
start_cluster() {
  local data=$1 port attempt
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    if as_srv "$PGBIN/pg_ctl" -D "$data" -l "$data.log" -w -t 60 -o "-p $port" start >/dev/null 2>&1; then
      echo "$port"
      return 0
    fi
    # Most likely the port was taken in between: try another one.
    as_srv "$PGBIN/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  done
  cat "$data.log" >&2 || true
  die "could not start the cluster in $data"
}

# admin_psql PORT DB args... : psql as the superuser over TCP
admin_psql() {
  local port=$1 db=$2
  shift 2
  PGPASSFILE=/nonexistent/pgpass psql -X -h 127.0.0.1 -p "$port" -U postgres -d "$db" -v ON_ERROR_STOP=1 -q "$@"
}

# load_template PORT NAME SQLFILE: creates database NAME owned by kyv, runs
# SQLFILE in it as kyv (so kyv owns the schema and every object in it) and
# marks it as a template.
load_template() {
  local port=$1 name=$2 file=$3
  [ -r "$file" ] || die "cannot read $file"
  admin_psql "$port" postgres -c "CREATE DATABASE $name OWNER kyv"
  # Databases copied from the template belong to whoever copies them (the
  # superuser): give kyv the schema itself, so it keeps creating and
  # replacing objects there.
  admin_psql "$port" "$name" -c "ALTER SCHEMA public OWNER TO kyv"
  admin_psql "$port" "$name" -c "SET ROLE kyv" -f "$file" \
    || die "loading $file into $name failed"
  admin_psql "$port" postgres -c "ALTER DATABASE $name IS_TEMPLATE true"
}

cmd_start() {
  local state=$1 sqldir=$2 plain=${3:-} tmp pass port plain_port=
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  sqldir=$(cd "$sqldir" && pwd)
  stop_state "$state"

  tmp=$(mktemp -d /tmp/wkpg.XXXXXX)
  echo "$tmp" >"$state/tmpdir"
  chmod 0700 "$tmp"
  if [ "$(id -u)" -eq 0 ]; then chown "$SRV_USER:" "$tmp"; fi
  # A start that fails half-way leaves nothing running behind it.
  trap 'stop_state "$state"' EXIT

  pass=$(openssl rand -hex 18)

  init_cluster "$tmp/ssl" on
  port=$(start_cluster "$tmp/ssl")
  if [ "$plain" != ssl-only ]; then
    init_cluster "$tmp/plain" off
    plain_port=$(start_cluster "$tmp/plain")
  fi

  for p in "$port" $plain_port; do
    admin_psql "$p" postgres -c "CREATE ROLE kyv LOGIN PASSWORD '$pass'"
  done

  load_template "$port" tpl_dir "$sqldir/directory.sql"
  load_template "$port" tpl_erp "$sqldir/erp.sql"

  local pgpass="$state/pgpass"
  (umask 077 && : >"$pgpass")
  chmod 0600 "$pgpass"
  for p in "$port" $plain_port; do
    echo "127.0.0.1:$p:*:kyv:$pass" >>"$pgpass"
    echo "localhost:$p:*:kyv:$pass" >>"$pgpass"
  done

  cat >"$state/env.new" <<EOF
WK_PG_HOST=127.0.0.1
WK_PG_PORT=$port
WK_PG_PLAIN_PORT=$plain_port
WK_PG_SOCKDIR=$tmp/ssl/sock
WK_PG_DATADIR=$tmp/ssl
WK_PG_PLAIN_DATADIR=$tmp/plain
WK_PG_PASSFILE=$pgpass
WK_PG_USER=kyv
WK_PG_ADMIN=postgres
WK_PG_CLUSTER_SCRIPT=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
EOF
  mv "$state/env.new" "$state/env"
  trap - EXIT
  echo "clusters up: ssl port $port, plain port ${plain_port:-none} (state in $state)"
}

# env_value STATE_DIR KEY: a value the start recorded.
env_value() {
  sed -n "s/^$2=//p" "$1/env"
}

cmd_restart() {
  local state=$1 phase=${2:-both} mode=${3:-fast} data port
  [ -f "$state/env" ] || die "no cluster recorded in $state"
  case "$phase" in both|down|up) ;; *) usage ;; esac
  case "$mode" in fast|immediate) ;; smart) [ "$phase" = down ] || usage ;; *) usage ;; esac
  data=$(env_value "$state" WK_PG_DATADIR)
  port=$(env_value "$state" WK_PG_PORT)
  case "$data" in
    /tmp/wkpg.*/ssl) ;;
    *) die "unexpected cluster folder '$data'" ;;
  esac
  if [ "$phase" != up ] && as_srv "$PGBIN/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    # The test clusters commit without waiting for the disk (synchronous_commit
    # off): a checkpoint first keeps every commit, as a production server's
    # immediate shutdown does.
    if [ "$mode" = immediate ]; then
      admin_psql "$port" postgres -c CHECKPOINT || die "the cluster in $data did not take a checkpoint"
    fi
    if [ "$mode" = smart ]; then
      as_srv "$PGBIN/pg_ctl" -D "$data" -m smart -W stop >/dev/null \
        || die "the cluster in $data did not take the smart shutdown"
    else
      # A server ending a smart shutdown may stop between the status and the stop.
      as_srv "$PGBIN/pg_ctl" -D "$data" -m "$mode" -w -t 60 stop >/dev/null 2>&1 \
        || ! as_srv "$PGBIN/pg_ctl" -D "$data" status >/dev/null 2>&1 \
        || die "the cluster in $data did not stop"
    fi
  fi
  if [ "$phase" != down ] && ! as_srv "$PGBIN/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    as_srv "$PGBIN/pg_ctl" -D "$data" -l "$data.log" -w -t 60 -o "-p $port" start >/dev/null \
      || { tail -n 20 "$data.log" >&2 || true; die "the cluster in $data did not start again on port $port"; }
  fi
}

cmd_stop() {
  local state=$1
  [ -d "$state" ] || return 0
  stop_state "$state"
}

[ $# -ge 1 ] || usage
case "$1" in
  start) { [ $# -eq 3 ] || { [ $# -eq 4 ] && [ "$4" = ssl-only ]; }; } || usage; cmd_start "$2" "$3" "${4:-}" ;;
  stop)  [ $# -eq 2 ] || usage; cmd_stop "$2" ;;
  restart) { [ $# -ge 2 ] && [ $# -le 4 ]; } || usage; cmd_restart "$2" "${3:-}" "${4:-}" ;;
  *) usage ;;
esac
