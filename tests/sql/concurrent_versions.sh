#!/usr/bin/env bash
# Two sessions log the same pages at once, as two fetches or a fetch and a
# re-check that overlap would: 200 new orders, then the same 200 with every
# one changed (half of them imported before, so that the change flags them),
# then the same again. Each order ends with exactly one version per content
# it had, one flag for the imported ones, and the ERP documents untouched.
# Run by run_sql_test.sh (connection settings in the environment).
set -euo pipefail

psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<'SQL'
INSERT INTO emitent (emitent) VALUES ('op1');
INSERT INTO articol (articol, um, cod_art) VALUES ('Art A', 'buc', 'A-1');
-- Page p of the 200 orders: version 1 with quantity 1, version 2 with quantity 2.
CREATE TABLE pagina_test (versiune integer PRIMARY KEY, text text NOT NULL);
INSERT INTO pagina_test
SELECT v, json_build_object('status', 'SUCCESS', 'orders', json_agg(json_build_object(
           'order_id', 700000000000 + i, 'date_confirmed', 1719817200 + i, 'currency', 'RON',
           'buyer', json_build_object('name', 'Client ' || i),
           'products', json_build_array(json_build_object('sku', 'A-1', 'name', 'Art', 'quantity', v,
                                                          'price_brutto', 10, 'tax_rate', 19))) ORDER BY i))::text
  FROM generate_series(1, 200) i, generate_series(1, 2) v
 GROUP BY v;
SQL

gate_key=4343
source "$(dirname "$0")/gate.sh"

# log_page V: behind the gate, logs version V of the page in one call, as the fetch does.
log_page() {
  psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<SQL
SELECT pg_advisory_lock_shared($gate_key);
SELECT pg_advisory_unlock_shared($gate_key);
SELECT o_kalvora_log_ins(text) FROM pagina_test WHERE versiune = $1;
SQL
}

both_log() {
  gate_close
  log_page "$1" & a=$!
  log_page "$1" & b=$!
  wait_at_gate 2
  gate_open
  wait "$a"
  wait "$b"
  unset GATE_PID
}

both_log 1
psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<'SQL'
SELECT d.* FROM generate_series(1, 200, 2) i, LATERAL o_kalvora_doc_cmd_c_ins(700000000000 + i, 'op1') d;
CREATE TABLE erp_inainte AS SELECT md5(string_agg(p::text, '|' ORDER BY p.nr_doc, p.scv)) AS suma FROM doc_poz p;
SQL
both_log 2
both_log 2

psql -X -q -v ON_ERROR_STOP=1 <<'SQL'
DO $$
BEGIN
    ASSERT (SELECT count(*) FROM log_kalvora) = 200;
    ASSERT (SELECT count(*) FROM log_kalvora_versiune) = 400, (SELECT count(*) FROM log_kalvora_versiune)::text;
    ASSERT (SELECT count(*) FROM (SELECT id_doc FROM log_kalvora_versiune GROUP BY id_doc
                                   HAVING array_agg(versiune ORDER BY versiune) = '{1,2}'
                                      AND array_agg(array_to_string(modificari, ',') ORDER BY versiune) = '{NULL,cantitati}') t) = 200;
    ASSERT (SELECT count(*) FROM log_kalvora WHERE versiune = 2
               AND (cmd_c_json::json -> 'products' -> 0 ->> 'quantity') = '2') = 200;
    ASSERT (SELECT count(*) FROM log_kalvora WHERE modificare_dupa_import = 'modificata dupa import'
               AND versiune_importata = 1 AND id_doc % 2 = 1) = 100,
           (SELECT count(*) FROM log_kalvora WHERE modificare_dupa_import IS NOT NULL)::text;
    ASSERT (SELECT count(*) FROM log_kalvora WHERE modificare_dupa_import IS NOT NULL) = 100;
    ASSERT (SELECT count(*) FROM doc) = 100;
    ASSERT (SELECT md5(string_agg(p::text, '|' ORDER BY p.nr_doc, p.scv)) FROM doc_poz p) = (SELECT suma FROM erp_inainte);
END;
$$;
SQL
