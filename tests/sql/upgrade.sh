# An ERP database as the first version left it (no data_confirmare_invalida, the
# start-of-fetch index over every row, the first functions), with orders in its
# log, is brought up to date by erp_upgrade.sql, keeps its rows, and can run
# the upgrade again.
set -euo pipefail
sql=$WK_TEST_DIR/../../sql
run() { psql -X -q -v ON_ERROR_STOP=1 -At "$@"; }

run -c "ALTER TABLE log_kalvora DROP COLUMN data_confirmare_invalida" \
    -c "DROP INDEX log_kalvora_data_log_ix" \
    -c "CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c)" \
    -c "INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c, err_la_import)
        VALUES (1, '{\"order_id\":1}', '2024-07-01 10:00', 'Articol lipsa'), (2, '{}', '3000-01-01', NULL)"

run -f "$sql/erp_upgrade.sql"
run -f "$sql/erp_upgrade.sql"

check() {
  local got
  got=$(run -c "$1")
  [ "$got" = "$2" ] || { echo "FAILED: $1 gave '$got', expected '$2'" >&2; exit 1; }
}
check "SELECT count(*) FROM log_kalvora WHERE NOT data_confirmare_invalida" 2
check "SELECT err_la_import FROM log_kalvora WHERE id_doc = 1" "Articol lipsa"
check "SELECT indexdef LIKE '%WHERE (NOT data_confirmare_invalida)' FROM pg_indexes WHERE indexname = 'log_kalvora_data_conf_ix'" t
check "SELECT count(*) FROM pg_indexes WHERE indexname = 'log_kalvora_data_log_ix'" 1
# the upgraded functions run: an implausible time is flagged, not refused
check "SELECT o_kalvora_log_ins('{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":3,\"date_confirmed\":32503680000}]}')" 1
check "SELECT data_confirmare_invalida FROM log_kalvora WHERE id_doc = 3" t
echo "upgrade ok"
