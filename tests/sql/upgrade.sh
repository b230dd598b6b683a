# An ERP database as the first version left it (no data_confirmare_invalida, the
# start-of-fetch index over every row, the first functions, no code mapping, no
# import history and no limit for the menu's fetch warning), with orders in its log and a role that writes the log by
# grant, is brought up to date by erp_upgrade.sql: it keeps its rows, gets the
# new tables as erp.sql makes them, with the log's writer allowed to use them,
# and can run the upgrade again without losing what was done in between.
set -euo pipefail
sql=$WK_TEST_DIR/../../sql
run() { psql -X -q -v ON_ERROR_STOP=1 -At "$@"; }
admin() {
  PGPASSFILE=/nonexistent psql -X -q -h "$WK_PG_HOST" -p "$WK_PG_PORT" -U "$WK_PG_ADMIN" -d "$PGDATABASE" \
    -v ON_ERROR_STOP=1 -At "$@"
}

# Roles are the cluster's, shared with the tests running beside this one: named for this run.
writer=wk_upgrade_scrie_$$
reader=wk_upgrade_citeste_$$
admin -c "CREATE ROLE $writer NOLOGIN" -c "CREATE ROLE $reader NOLOGIN"
trap 'admin -c "DROP OWNED BY $writer, $reader" -c "DROP ROLE $writer" -c "DROP ROLE $reader" >/dev/null 2>&1 || true' EXIT

# The new tables as erp.sql makes them: columns, defaults, constraints, indexes, comments.
describe() {
  run <<'SQL'
SELECT string_agg(x, E'\n' ORDER BY x) FROM (
    SELECT c.relname || ' col ' || a.attname || ' ' || format_type(a.atttypid, a.atttypmod) || ' '
           || a.attnotnull || ' ' || coalesce(pg_get_expr(d.adbin, d.adrelid), '') || ' '
           || coalesce(col_description(c.oid, a.attnum), '') AS x
      FROM pg_class c
      JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
      LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
     WHERE c.relname IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa')
    UNION ALL
    SELECT conrelid::regclass || ' con ' || conname || ' ' || pg_get_constraintdef(oid)
      FROM pg_constraint WHERE conrelid::regclass::text IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa')
    UNION ALL
    SELECT tablename || ' ix ' || indexdef FROM pg_indexes WHERE tablename IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa')
    UNION ALL
    SELECT relname || ' comment ' || coalesce(obj_description(oid, 'pg_class'), '')
      FROM pg_class WHERE relname IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa')) t;
SQL
}
as_made=$(describe)
grep -q 'articol_cod_kalvora_articol_fk FOREIGN KEY (articol) REFERENCES articol(articol) ON UPDATE CASCADE ON DELETE RESTRICT' <<<"$as_made" \
  && grep -q 'log_kalvora_import ix CREATE INDEX log_kalvora_import_id_doc_ix .*(id_doc, data_incercare)' <<<"$as_made" \
  && grep -q 'log_kalvora_preluare ix CREATE INDEX log_kalvora_preluare_data_start_ix .*(data_start)' <<<"$as_made" \
  && grep -q 'config_kalvora con config_kalvora_alerta_preluare_minute_ck CHECK ((alerta_preluare_minute > 0))' <<<"$as_made" \
  || { echo "the new tables are not described: $as_made" >&2; exit 1; }

run -c "DROP FUNCTION o_kalvora_reincercabile(bigint[], text[]), o_kalvora_produse_necunoscute(bigint),
                      o_kalvora_cod_ins(text, text, text, text), o_kalvora_import_esuat(bigint, text, text, text),
                      o_kalvora_respinse_ins(bigint[], text[], text[], numeric[]),
                      f_kalvora_produse(text), f_kalvora_articol(text, text)" \
    -c "DROP TABLE log_kalvora_import, articol_cod_kalvora, log_kalvora_preluare, log_kalvora_respinsa" \
    -c "ALTER TABLE log_kalvora DROP COLUMN data_confirmare_invalida" \
    -c "ALTER TABLE config_kalvora DROP COLUMN alerta_preluare_minute" \
    -c "DROP INDEX log_kalvora_data_log_ix" \
    -c "CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c)" \
    -c "INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c, err_la_import)
        VALUES (1, '{\"order_id\":1}', '2024-07-01 10:00', 'Articol lipsa'), (2, '{}', '3000-01-01', NULL)" \
    -c "GRANT SELECT, INSERT, UPDATE ON log_kalvora TO $writer" \
    -c "GRANT SELECT ON log_kalvora TO $reader"

run -f "$sql/erp_upgrade.sql"

check() {
  local got
  got=$(run -c "$1")
  [ "$got" = "$2" ] || { echo "FAILED: $1 gave '$got', expected '$2'" >&2; exit 1; }
}

# Work done between two upgrades: a mapped code, an import through it.
run -c "INSERT INTO emitent (emitent) VALUES ('op1')" \
    -c "INSERT INTO articol (articol, um) VALUES ('Art Mapat', 'buc')" \
    -c "SELECT o_kalvora_cod_ins('SKU', 'M-1', 'Art Mapat', 'op1')" \
    -c "SELECT o_kalvora_log_ins('{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":4,\"date_confirmed\":1719817200,
          \"buyer\":{\"name\":\"Ion Pop\"},
          \"products\":[{\"sku\":\"M-1\",\"name\":\"Mapat\",\"quantity\":1,\"price_brutto\":10,\"tax_rate\":19}]}]}')" \
    -c "SET application_name = 'wKalvora'" \
    -c "SELECT kyv_nr_doc FROM o_kalvora_doc_cmd_c_ins(4, 'op1')" \
    -c "SELECT o_kalvora_import_esuat(1, 'op1', 'Articol lipsa')" >/dev/null
# 1.2 recorded a failure with three arguments; the upgrade leaves one form, which takes both calls
run -c "CREATE FUNCTION o_kalvora_import_esuat(piddoc bigint, pemitent text, perr text) RETURNS bigint
          LANGUAGE sql AS 'SELECT 0::bigint'" >/dev/null

run -f "$sql/erp_upgrade.sql"

check "SELECT count(*) FROM pg_proc WHERE proname = 'o_kalvora_import_esuat'" 1

check "SELECT count(*) FROM log_kalvora WHERE NOT data_confirmare_invalida" 3
check "SELECT err_la_import FROM log_kalvora WHERE id_doc = 1" "Articol lipsa"
check "SELECT indexdef LIKE '%WHERE (NOT data_confirmare_invalida)' FROM pg_indexes WHERE indexname = 'log_kalvora_data_conf_ix'" t
check "SELECT count(*) FROM pg_indexes WHERE indexname = 'log_kalvora_data_log_ix'" 1
# the upgraded functions run: an implausible time is flagged, not refused
check "SELECT o_kalvora_log_ins('{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":3,\"date_confirmed\":32503680000}]}')" 1
check "SELECT data_confirmare_invalida FROM log_kalvora WHERE id_doc = 3" t

# 1.2 and 1.3: the tables as erp.sql makes them (config_kalvora with its limit), what was done between the runs kept
[ "$(describe)" = "$as_made" ] \
  || { echo "FAILED: the upgraded tables differ from erp.sql's:"; diff <(echo "$as_made") <(describe); exit 1; } >&2
check "SELECT string_agg(tip_cod || ' ' || cod || ' ' || articol, ',') FROM articol_cod_kalvora" "SKU M-1 Art Mapat"
check "SELECT string_agg(concat_ws(' ', id_doc, rezultat, sursa, kyv_nr_doc), ',' ORDER BY id) FROM log_kalvora_import" \
      "4 importat wKalvora KV1,1 esuat wKalvora"
check "SELECT articol FROM doc_poz" "Art Mapat"
# the log's writer may use the new tables and the history's sequence; its reader may read them
for t in log_kalvora_import articol_cod_kalvora log_kalvora_preluare log_kalvora_respinsa; do
  check "SELECT has_table_privilege('$writer', '$t', 'SELECT, INSERT, UPDATE, DELETE')
                AND has_table_privilege('$writer', '$t', 'SELECT')
                AND has_table_privilege('$writer', '$t', 'INSERT')
                AND has_table_privilege('$writer', '$t', 'DELETE')" t
  check "SELECT has_table_privilege('$reader', '$t', 'SELECT')" t
  check "SELECT has_table_privilege('$reader', '$t', 'INSERT, UPDATE, DELETE')" f
done
check "SELECT has_sequence_privilege('$writer', 'log_kalvora_import_id_seq', 'USAGE')" t
check "SELECT has_sequence_privilege('$reader', 'log_kalvora_import_id_seq', 'USAGE')" f
check "SELECT has_sequence_privilege('$writer', 'log_kalvora_preluare_id_seq', 'USAGE')" t
echo "upgrade ok"
