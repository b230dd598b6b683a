# An ERP database as the first version left it (no data_confirmare_invalida, the
# start-of-fetch index over every row, the first functions, no code mapping, no
# import history, no limit for the menu's fetch warning, no order versions and
# no re-check settings), with orders in its log (one of them imported) and a role that writes the log by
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
     WHERE c.relname IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa',
                         'log_kalvora', 'log_kalvora_versiune', 'log_kalvora_reverificare')
    UNION ALL
    SELECT conrelid::regclass || ' con ' || conname || ' ' || pg_get_constraintdef(oid)
      FROM pg_constraint WHERE conrelid::regclass::text IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa',
                                                            'log_kalvora', 'log_kalvora_versiune', 'log_kalvora_reverificare')
    UNION ALL
    SELECT tablename || ' ix ' || indexdef FROM pg_indexes WHERE tablename IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa',
                                                                               'log_kalvora', 'log_kalvora_versiune', 'log_kalvora_reverificare')
    UNION ALL
    SELECT relname || ' comment ' || coalesce(obj_description(oid, 'pg_class'), '')
      FROM pg_class WHERE relname IN ('log_kalvora_import', 'articol_cod_kalvora', 'log_kalvora_preluare', 'config_kalvora', 'log_kalvora_respinsa',
                                      'log_kalvora', 'log_kalvora_versiune', 'log_kalvora_reverificare')) t;
SQL
}
as_made=$(describe)
grep -q 'articol_cod_kalvora_articol_fk FOREIGN KEY (articol) REFERENCES articol(articol) ON UPDATE CASCADE ON DELETE RESTRICT' <<<"$as_made" \
  && grep -q 'log_kalvora_import ix CREATE INDEX log_kalvora_import_id_doc_ix .*(id_doc, data_incercare)' <<<"$as_made" \
  && grep -q 'log_kalvora_preluare ix CREATE INDEX log_kalvora_preluare_data_start_ix .*(data_start)' <<<"$as_made" \
  && grep -q 'config_kalvora con config_kalvora_alerta_preluare_minute_ck CHECK ((alerta_preluare_minute > 0))' <<<"$as_made" \
  && grep -q 'config_kalvora col reverificare_zile integer true 14 ' <<<"$as_made" \
  && grep -q 'log_kalvora_versiune con log_kalvora_versiune_pk PRIMARY KEY (id_doc, versiune)' <<<"$as_made" \
  && grep -q 'log_kalvora col modificare_dupa_import character varying(30) false' <<<"$as_made" \
  && grep -q 'log_kalvora_reverificare ix CREATE INDEX log_kalvora_reverificare_data_start_ix .*(data_start)' <<<"$as_made" \
  || { echo "the new tables are not described: $as_made" >&2; exit 1; }

run -c "DROP FUNCTION o_kalvora_reincercabile(bigint[], text[]), o_kalvora_produse_necunoscute(bigint),
                      o_kalvora_cod_ins(text, text, text, text), o_kalvora_import_esuat(bigint, text, text, text),
                      o_kalvora_respinse_ins(bigint[], text[], text[], numeric[]),
                      f_kalvora_produse(text), f_kalvora_articol(text, text),
                      o_kalvora_modificare_vazuta(bigint, text, integer), o_kalvora_versiuni(bigint),
                      f_kalvora_modificari(jsonb, jsonb), f_kalvora_produse_grupate(jsonb), f_kalvora_anulata(jsonb),
                      f_kalvora_la_fel(text, timestamp, text, jsonb, timestamp), f_kalvora_jsonb(text)" \
    -c "DROP VIEW view_log_kalvora" \
    -c "DROP TABLE log_kalvora_import, articol_cod_kalvora, log_kalvora_preluare, log_kalvora_respinsa, log_kalvora_versiune,
                   log_kalvora_reverificare" \
    -c "ALTER TABLE log_kalvora DROP COLUMN data_confirmare_invalida, DROP COLUMN versiune, DROP COLUMN anulata,
                                DROP COLUMN versiune_importata, DROP COLUMN modificare_dupa_import" \
    -c "ALTER TABLE config_kalvora DROP COLUMN alerta_preluare_minute, DROP COLUMN reverificare_zile,
                                   DROP COLUMN reverificare_interval_minute" \
    -c "CREATE VIEW view_log_kalvora AS
        SELECT l.id_doc, l.data_confirmare_cmd_c, l.err_la_import, l.data_log, l.data_creare,
               d.data_doc AS kyv_data_doc, d.tip_doc AS kyv_tip_doc, d.nr_doc AS kyv_nr_doc, d.partener AS kyv_partener,
               l.id_doc_extern, l.sursa_cmd
          FROM log_kalvora l LEFT JOIN doc d ON d.id_doc_kalvora = l.id_doc" \
    -c "INSERT INTO config_kalvora (base_url, token) VALUES ('http://127.0.0.1:1/', 't')" \
    -c "DROP INDEX log_kalvora_data_log_ix" \
    -c "CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c)" \
    -c "INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c, err_la_import)
        VALUES (1, '{\"order_id\":1}', '2024-07-01 10:00', 'Articol lipsa'), (2, '{}', '3000-01-01', NULL)" \
    -c "INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c, data_log)
        VALUES (5, '{\"order_id\":5,\"date_confirmed\":1719817200,\"buyer\":{\"name\":\"Ana\"}}', '2024-07-01 10:00', '2024-07-01 11:00')" \
    -c "INSERT INTO emitent (emitent) VALUES ('op0')" -c "INSERT INTO partener (partener) VALUES ('Ana')" \
    -c "INSERT INTO doc (data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora)
        VALUES ('2024-07-02', 'CMDC', 'V1', 'Ana', 'op0', 5)" \
    -c "GRANT SELECT, INSERT, UPDATE ON log_kalvora TO $writer" \
    -c "GRANT SELECT ON log_kalvora TO $reader"

run -f "$sql/erp_upgrade.sql"

check() {
  local got
  got=$(run -c "$1")
  [ "$got" = "$2" ] || { echo "FAILED: $1 gave '$got', expected '$2'" >&2; exit 1; }
}

# 1.4: what the log held is each order's first version, logged when the order was; the
# imported order was imported from it; the company gets the re-check's defaults.
check "SELECT string_agg(concat_ws(' ', v.id_doc, v.versiune, v.data_versiune = l.data_log, v.cmd_c_json = l.cmd_c_json,
                                   l.versiune, coalesce(w.versiune_importata::text, '-')), ', ' ORDER BY v.id_doc)
         FROM log_kalvora_versiune v JOIN log_kalvora l USING (id_doc) JOIN view_log_kalvora w USING (id_doc)" \
      "1 1 t t 1 -, 2 1 t t 1 -, 5 1 t t 1 1"
check "SELECT reverificare_zile || ' ' || reverificare_interval_minute FROM config_kalvora" "14 60"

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

check "SELECT count(*) FROM log_kalvora WHERE NOT data_confirmare_invalida" 4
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
# the versions survive the second run unchanged; the import done between the runs kept its version
check "SELECT string_agg(id_doc || ':' || versiune, ',' ORDER BY id_doc, versiune) FROM log_kalvora_versiune" "1:1,2:1,3:1,4:1,5:1"
check "SELECT string_agg(rezultat || ' ' || coalesce(versiune::text, '-'), ',' ORDER BY id) FROM log_kalvora_import" \
      "importat 1,esuat 1"
# the order imported before the upgrade, changed after it: flagged, its document kept
check "SELECT o_kalvora_log_ins('{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":5,\"date_confirmed\":1719817200,
          \"buyer\":{\"name\":\"Ana\"},\"order_status\":\"cancelled\"}]}')" 1
check "SELECT concat_ws(' ', versiune, versiune_importata, anulata, modificare_dupa_import, kyv_nr_doc)
         FROM view_log_kalvora WHERE id_doc = 5" "2 1 t anulata dupa import V1"
# the log's writer may use the new tables and the history's sequence; its reader may read them
for t in log_kalvora_import articol_cod_kalvora log_kalvora_preluare log_kalvora_respinsa log_kalvora_versiune \
         log_kalvora_reverificare; do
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
check "SELECT has_sequence_privilege('$writer', 'log_kalvora_reverificare_id_seq', 'USAGE')" t
check "SELECT has_sequence_privilege('$reader', 'log_kalvora_reverificare_id_seq', 'USAGE')" f
echo "upgrade ok"
