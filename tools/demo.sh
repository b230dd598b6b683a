#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts a PostgreSQL cluster with the company
# directory and a demo company (kept in .demo/ and reused on the next run), starts our local
# order service with demo orders, and opens wKalvora ready to log in.
# With WK_DEMO_SHOTS=FOLDER it opens no window for a person: on fresh demo databases, under a
# virtual X server, a driver works the forms and writes the README's pictures into FOLDER.
#
#   bash tools/demo.sh [--fresh]
#
# --fresh starts the demo over: the demo's databases are made again, so every order is new and
# none imported (what was done in the demo before is gone).
set -euo pipefail
fresh=
for arg in "$@"; do
  case $arg in
    --fresh) fresh=1 ;;
    *) echo "Argument necunoscut pentru demo: foloseste --fresh sau nimic." >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WK_BUILD_DIR:-$root/build}
PGBIN=/usr/lib/postgresql/15/bin
shots=${WK_DEMO_SHOTS:-}
[ -z "$shots" ] || shots=$(mkdir -p "$shots" && cd "$shots" && pwd)

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target wKalvora wkalvora-sync wk-orderservice ${shots:+wk-docshots}

# The cluster's folder: .demo/ in the checkout, unless the server's user cannot reach it there.
demo=$root/.demo
mkdir -p "$demo"
if [ "$(id -u)" -eq 0 ]; then
  if ! runuser -u postgres -- test -x "$demo"; then
    demo=/var/lib/postgresql/wkalvora-demo
    mkdir -p "$demo"
  fi
  chown postgres "$demo"
  as_srv() { (cd / && runuser -u postgres -- "$@"); }
else
  as_srv() { (cd / && "$@"); }
fi
data=$demo/pgdata
port_file=$demo/port
pgpass=$root/.demo/pgpass

if [ ! -f "$data/PG_VERSION" ]; then
  echo "Creating the demo database cluster in $data"
  as_srv "$PGBIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust \
    --auth-host=scram-sha-256 >/dev/null
  as_srv openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=127.0.0.1" \
    -keyout "$data/server.key" -out "$data/server.crt" >/dev/null 2>&1
  as_srv chmod 0600 "$data/server.key"
  as_srv tee -a "$data/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$data'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
CONF
  as_srv tee "$data/pg_hba.conf" >/dev/null <<HBA
local      all  all                 trust
host       all  postgres 127.0.0.1/32 trust
hostssl    all  kyv      127.0.0.1/32 scram-sha-256
HBA
  rm -f "$port_file"
fi

port=$(cat "$port_file" 2>/dev/null || true)
if [ -z "$port" ]; then
  port=55432
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port" >"$port_file"
fi
if ! as_srv "$PGBIN/pg_ctl" -D "$data" status >/dev/null 2>&1; then
  # The port of the last run may have been taken since (a server, or a client's own end of a
  # connection): move on to the next one (the directory row and the password file follow below).
  for attempt in $(seq 1 20); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null \
       && as_srv "$PGBIN/pg_ctl" -D "$data" -l "$data/../server.log" -w -o "-p $port" start >/dev/null; then
      break
    fi
    [ "$attempt" -lt 20 ] || { echo "The demo cluster could not start: see $data/../server.log" >&2; exit 1; }
    port=$((port + 1))
  done
  echo "$port" >"$port_file"
fi
psql_admin() { PGPASSFILE=/nonexistent/pgpass psql -X -q -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1 "$@"; }

if [ ! -f "$pgpass" ]; then
  password=$(openssl rand -hex 16)
  umask 077
  echo "127.0.0.1:$port:*:kyv:$password" >"$pgpass"
  umask 022
fi
password=$(cut -d: -f5 "$pgpass")
sed -i "s/^127.0.0.1:[0-9]*:/127.0.0.1:$port:/" "$pgpass"

# The demo databases are ours: when the schema or the demo data changed since they were made,
# they are made again rather than run against a program that expects the new contract.
schema_sum=$(cat "$root/sql/directory.sql" "$root/sql/directory_sync.sql" "$root/sql/erp.sql" "$root/sql/erp_functions.sql" "$root/sql/demo.sql" "$root/sql/demo_directory.sql" | md5sum | cut -d' ' -f1)
schema_file=$demo/schema.md5
remake=
[ "$(cat "$schema_file" 2>/dev/null)" = "$schema_sum" ] || remake="The schema changed since the demo databases were made"
# The pictures show the demo as its first run does: no order fetched or imported yet.
[ -z "$shots" ] || remake="The pictures start from fresh demo databases"
[ -z "$fresh" ] || remake="--fresh asks for fresh demo databases"
if [ -n "$remake" ] \
   && [ "$(psql_admin -d postgres -Atc "select count(*) from pg_database where datname = 'kyv_demo'")" != 0 ]; then
  echo "$remake: making them again"
  psql_admin -d postgres -c "drop database if exists kyv_demo with (force)" -c "drop database if exists kyv_mob with (force)"
fi
if [ "$(psql_admin -d postgres -Atc "select count(*) from pg_database where datname = 'kyv_demo'")" = 0 ]; then
  echo "Loading the company directory and the demo company"
  psql_admin -d postgres -c "do \$\$ begin if not exists (select from pg_roles where rolname = 'kyv') then create role kyv login; end if; end \$\$"
  psql_admin -d postgres -c "alter role kyv password '$password'"
  psql_admin -d postgres -c "create database kyv_mob owner kyv" -c "create database kyv_demo owner kyv"
  for db in kyv_mob kyv_demo; do psql_admin -d "$db" -c "alter schema public owner to kyv"; done
  PGPASSFILE=$pgpass psql -X -q -h 127.0.0.1 -p "$port" -U kyv -d kyv_mob -v ON_ERROR_STOP=1 \
    -f "$root/sql/directory.sql" -v demo_port="$port" -v demo_db=kyv_demo -f "$root/sql/demo_directory.sql"
  PGPASSFILE=$pgpass psql -X -q -h 127.0.0.1 -p "$port" -U kyv -d kyv_demo -v ON_ERROR_STOP=1 \
    -f "$root/sql/erp.sql" -f "$root/sql/demo.sql"
  echo "$schema_sum" >"$schema_file"
  # The shop's clock for these databases: a service started again on a later run serves the same
  # orders, not a new set counted back from a new day.
  date +%s >"$demo/clock"
fi
[ -s "$demo/clock" ] || date +%s >"$demo/clock"
clock=$(cat "$demo/clock")
# The directory row follows the port, should it have changed.
PGPASSFILE=$pgpass psql -X -q -h 127.0.0.1 -p "$port" -U kyv -d kyv_mob -v ON_ERROR_STOP=1 \
  -v demo_port="$port" -v demo_db=kyv_demo -f "$root/sql/demo_directory.sql"

# Our order service, with a few hundred orders over the 28 days before the demo's clock: a first
# fetch asks for the last 30 days, so every demo order arrives. The shop changes 6 of the last
# week's orders and cancels 3 once it has served them, so that a re-check after the first fetch
# finds them; once orders were fetched, a service started again serves them as the shop left them.
changes_made=
[ "$(PGPASSFILE=$pgpass psql -X -q -h 127.0.0.1 -p "$port" -U kyv -d kyv_demo -Atc "select exists (select from log_kalvora)")" = f ] \
  || changes_made=1
token=demo-$(openssl rand -hex 8)
service_out=$(mktemp)
"$build/tools/orderservice/wk-orderservice" --port 0 --token "$token" --generate 400 --seed 2026 \
  --days-back 28 --same-second-share 0.05 --now "$clock" --changed 6 --cancelled 3 \
  ${changes_made:+--changes-after 0} >"$service_out" &
service_pid=$!
cleanup() {
  kill "$service_pid" 2>/dev/null || true
  rm -f "$service_out"
  # The cluster's data stays in place for the next run.
  as_srv "$PGBIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do grep -q "listening on" "$service_out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$service_out")
[ -n "$url" ] || { echo "The order service did not start" >&2; exit 1; }
PGPASSFILE=$pgpass psql -X -q -h 127.0.0.1 -p "$port" -U kyv -d kyv_demo -v ON_ERROR_STOP=1 \
  -c "update config_kalvora set base_url = '$url/api/', token = '$token'"

export PGHOST=127.0.0.1 PGPORT=$port PGPASSFILE=$pgpass
if [ -n "$shots" ]; then
  echo "Taking the README's pictures into $shots"
  # A screen larger than the import screen, so that no window is cut by its edge; the time
  # limit ends a driver that waits for something that never comes.
  QT_QPA_PLATFORM=xcb timeout 300 xvfb-run -a -s "-screen 0 1600x1200x24" \
    "$build/tools/docshots/wKalvora.docshots" "$shots"
  exit
fi

cat <<MSG

wKalvora is starting. Log in with
    Company:  DEMO
    UserName: demo
    Password: demo123
Then "Preluare comenzi", "Preia comenzi noi din Kalvora" to fetch the demo orders, and "Cauta".
The shop then changes 6 recent orders and cancels 3: import some orders of the last week
("Importa toate"), then "Reverifica comenzile" finds the changes; "Arata: Modificate" and
"Anulate" list them, and "Versiuni" shows what changed since the import.
(The company directory is on 127.0.0.1:$port; the order service at $url.)

While wKalvora is open, the unattended sync runs against the same demo from another terminal:
    PGHOST=127.0.0.1 PGPORT=$port PGPASSFILE=$pgpass WKALVORA_PASSWORD=demo123 \\
      $build/wkalvora-sync --company DEMO --user demo
(it fetches and imports as the screen does; --json for one JSON object, --help for the rest;
--all-companies instead of --company DEMO serves every company of the directory, one here).

MSG

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: wKalvora runs under a virtual X server (xvfb-run)."
  xvfb-run -a "$build/wKalvora"
else
  "$build/wKalvora"
fi
