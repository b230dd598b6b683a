#!/usr/bin/env bash
# Runs one SQL test file in a fresh database of the test cluster.
#
#   run_sql_test.sh [--template tpl_erp|tpl_dir] [--setup FILE [-v NAME=VALUE]...] TEST.sql
#
# The cluster comes from WK_PGTEST_STATE (the folder the pg fixture wrote its
# env file to). A database is copied from the template as the superuser, the
# setup files and then lib.sql + TEST.sql run in it as the application role
# kyv (psql, ON_ERROR_STOP), and the database is dropped again.
# A failing ASSERT or RAISE in the test fails the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
template=tpl_erp
setup=()
vars=()
while [ $# -gt 1 ]; do
  case "$1" in
    --template) template=$2; shift 2 ;;
    --setup) setup+=("$2"); shift 2 ;;
    -v) vars+=(-v "$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--template T] [--setup FILE [-v N=V]...] TEST.sql" >&2; exit 2; }
test_file=$1

state=${WK_PGTEST_STATE:?WK_PGTEST_STATE is not set}
[ -f "$state/env" ] || { echo "no cluster: $state/env missing" >&2; exit 1; }
while IFS='=' read -r key value; do
  case "$key" in WK_PG_*) export "$key=$value" ;; esac
done <"$state/env"

name=$(basename "$test_file"); db="t_${name%.*}_$$"
admin() {
  PGPASSFILE=/nonexistent psql -X -q -h "$WK_PG_HOST" -p "$WK_PG_PORT" -U "$WK_PG_ADMIN" -d postgres \
    -v ON_ERROR_STOP=1 "$@"
}
cleanup() { admin -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true; }
trap cleanup EXIT

admin -c "CREATE DATABASE $db TEMPLATE $template"

# Settings and connection details for every psql below (and for tests that
# start their own psql sessions).
export PGHOST=$WK_PG_HOST PGPORT=$WK_PG_PORT PGUSER=$WK_PG_USER PGDATABASE=$db
export PGPASSFILE=$WK_PG_PASSFILE PGSSLMODE=require PGCONNECT_TIMEOUT=10
export WK_TEST_DB=$db WK_TEST_DIR=$here

for f in "${setup[@]}"; do
  psql -X -q -v ON_ERROR_STOP=1 "${vars[@]}" -f "$f"
done

case "$test_file" in
  *.sql) psql -X -q -v ON_ERROR_STOP=1 "${vars[@]}" -f "$here/lib.sql" -f "$test_file" ;;
  *.sh)  bash "$test_file" ;;
  *) echo "unknown test kind: $test_file" >&2; exit 2 ;;
esac
echo "ok: $(basename "$test_file")"
