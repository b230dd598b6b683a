#!/usr/bin/env bash
# Three sessions import the same 200 orders at once, two in the same order
# and one in the opposite order, each call in its own transaction like the
# program's: every order gets exactly
# one document, the numbers run without gaps, every new buyer becomes one
# partner, and the history holds each session's attempt. Orders i and 201-i share a new buyer, so that the sessions going
# opposite ways meet that buyer at the same step. Run by run_sql_test.sh (connection settings in the environment).
set -euo pipefail

psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<'SQL'
INSERT INTO emitent (emitent) VALUES ('op1'), ('op2'), ('op3');
INSERT INTO articol (articol, um, cod_art) VALUES ('Art A', 'buc', 'A-1'), ('Transport', 'serv', 'TRANSPORT');
-- 200 orders of 100 new buyers.
SELECT o_kalvora_log_ins(json_build_object('status', 'SUCCESS', 'orders', json_agg(json_build_object(
           'order_id', 800000000000 + i, 'date_confirmed', 1719817200 + i, 'currency', 'RON',
           'delivery_price', 5,
           'buyer', json_build_object('company', 'Client ' || least(i, 201 - i),
                                      'vat_id', 'RO' || (1000 + least(i, 201 - i)),
                                      'email', 'c' || least(i, 201 - i) || '@example.com'),
           'products', json_build_array(json_build_object('sku', 'A-1', 'name', 'Art', 'quantity', 1,
                                                          'price_brutto', 10, 'tax_rate', 19)))))::text)
  FROM generate_series(1, 200) i;
SQL

gate_key=4242
source "$(dirname "$0")/gate.sh"
gate_close
import_all ASC op1 & a=$!
import_all DESC op2 & b=$!
import_all ASC op3 & c=$!
wait_at_gate 3
gate_open
wait "$a"
wait "$b"
wait "$c"

psql -X -q -v ON_ERROR_STOP=1 <<'SQL'
DO $$
BEGIN
    ASSERT (SELECT count(*) FROM doc) = 200, (SELECT count(*) FROM doc)::text;
    ASSERT (SELECT count(DISTINCT id_doc_kalvora) FROM doc) = 200;
    ASSERT (SELECT count(*) FROM view_log_kalvora WHERE kyv_nr_doc IS NULL) = 0;
    ASSERT (SELECT array_agg(nr_doc::text ORDER BY nr_doc::text) FROM doc)
         = (SELECT array_agg('KV' || n ORDER BY 'KV' || n) FROM generate_series(1, 200) n),
           (SELECT string_agg(nr_doc, ',' ORDER BY nr_doc) FROM doc);
    ASSERT (SELECT ultimul_nr FROM doc_numerotare WHERE tip_doc = 'CMDC') = 200;
    ASSERT (SELECT count(*) FROM partener) = 100, (SELECT count(*) FROM partener)::text;
    ASSERT (SELECT count(*) FROM doc_poz) = 400, (SELECT count(*) FROM doc_poz)::text;
    -- Every attempt is in the history: per order, the one that made the
    -- document and the two that found it.
    ASSERT (SELECT count(*) FROM log_kalvora_import) = 600, (SELECT count(*) FROM log_kalvora_import)::text;
    ASSERT (SELECT count(*) FROM (
                SELECT h.id_doc FROM log_kalvora_import h
                  JOIN doc d ON d.id_doc_kalvora = h.id_doc AND d.nr_doc = h.kyv_nr_doc
                 GROUP BY h.id_doc
                HAVING count(*) FILTER (WHERE h.rezultat = 'importat') = 1
                   AND count(*) FILTER (WHERE h.rezultat = 'existent') = 2) t) = 200;
END;
$$;
SQL
