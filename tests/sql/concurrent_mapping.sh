#!/usr/bin/env bash
# Shop codes mapped while other sessions work. Two sessions map the same new
# code at once: one mapping is kept and the other session is told the code is
# mapped already (a unique violation of articol_cod_kalvora_pk). Then three
# sessions that were waiting to import 100 orders of those codes (two going
# one way, one the other) start once the codes are mapped: every order gets
# exactly one document, on the mapped articles, with numbers without gaps, and
# its history holds one "importat" attempt and two "existent" ones.
# Run by run_sql_test.sh (connection settings in the environment).
set -euo pipefail

sql() { psql -X -q -A -t -v ON_ERROR_STOP=1 "$@"; }

sql -o /dev/null <<'SQL'
INSERT INTO emitent (emitent) VALUES ('op1'), ('op2'), ('op3');
INSERT INTO articol (articol, um, cod_art) VALUES
    ('Art Nou', 'buc', NULL), ('Art Alt', 'buc', NULL), ('Art Ean', 'buc', NULL), ('Transport', 'serv', 'TRANSPORT');
SELECT o_kalvora_log_ins(json_build_object('status', 'SUCCESS', 'orders', json_agg(json_build_object(
           'order_id', 900000000000 + i, 'date_confirmed', 1719817200 + i, 'currency', 'RON',
           'buyer', json_build_object('company', 'Client ' || i, 'vat_id', 'RO' || (5000 + i)),
           'products', json_build_array(
               json_build_object('sku', 'NOU-1', 'name', 'Nou', 'quantity', 1, 'price_brutto', 10, 'tax_rate', 19),
               json_build_object('sku', '', 'ean', '5949999999999', 'name', 'Ean', 'quantity', 2,
                                 'price_brutto', 5, 'tax_rate', 19)))))::text)
  FROM generate_series(1, 100) i;
SQL

gate_key=4343
source "$(dirname "$0")/gate.sh"
gate_close

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

map() {  # $1: article, $2: user, $3: output file
  psql -X -q -A -t -v ON_ERROR_STOP=1 >"$3" 2>&1 <<SQL || true
SELECT pg_advisory_lock_shared($gate_key);
SELECT pg_advisory_unlock_shared($gate_key);
SELECT o_kalvora_cod_ins('SKU', 'NOU-1', '$1', '$2');
SQL
}
map 'Art Nou' op1 "$out/map1" & m1=$!
map 'Art Alt' op2 "$out/map2" & m2=$!
wait_at_gate 2
gate_cycle
wait "$m1"
wait "$m2"

kept=$(sql -c "SELECT articol || ' ' || emitent FROM articol_cod_kalvora WHERE tip_cod = 'SKU' AND cod = 'NOU-1'")
case "$kept" in
  "Art Nou op1") refused=$out/map2 ;;
  "Art Alt op2") refused=$out/map1 ;;
  *) echo "mapping kept: '$kept'" >&2; exit 1 ;;
esac
grep -q "Codul SKU \"NOU-1\" este deja asociat articolului \"${kept% *}\"" "$refused" \
  || { echo "the second mapping was not refused as expected:" >&2; cat "$out/map1" "$out/map2" >&2; exit 1; }
[ "$(sql -c "SELECT count(*) FROM articol_cod_kalvora")" = 1 ] || { echo "more than one mapping" >&2; exit 1; }

import_all ASC op1 & a=$!
import_all DESC op2 & b=$!
import_all ASC op3 & c=$!
wait_at_gate 3
# The EAN is mapped while the importers wait: they see it without reconnecting.
sql -o /dev/null -c "SELECT o_kalvora_cod_ins('EAN', '5949999999999', 'Art Ean', 'op1')"
gate_open
wait "$a"
wait "$b"
wait "$c"

sql -v articol="${kept% *}" <<'SQL'
SELECT set_config('test.articol', :'articol', false) \g /dev/null
DO $$
BEGIN
    ASSERT (SELECT count(*) FROM doc) = 100, (SELECT count(*) FROM doc)::text;
    ASSERT (SELECT count(DISTINCT id_doc_kalvora) FROM doc) = 100;
    ASSERT (SELECT array_agg(nr_doc::text ORDER BY nr_doc::text) FROM doc)
         = (SELECT array_agg('KV' || n ORDER BY 'KV' || n) FROM generate_series(1, 100) n),
           (SELECT string_agg(nr_doc, ',' ORDER BY nr_doc) FROM doc);
    ASSERT (SELECT count(*) FROM doc_poz) = 200;
    ASSERT (SELECT count(*) FROM doc_poz WHERE scv = 1 AND articol = current_setting('test.articol')) = 100;
    ASSERT (SELECT count(*) FROM doc_poz WHERE scv = 2 AND articol = 'Art Ean') = 100;
    -- Each order: one attempt made its document, the two others found it.
    ASSERT (SELECT count(*) FROM (
                SELECT h.id_doc FROM log_kalvora_import h
                  JOIN doc d ON d.id_doc_kalvora = h.id_doc AND d.nr_doc = h.kyv_nr_doc AND d.data_doc = h.kyv_data_doc
                 GROUP BY h.id_doc
                HAVING count(*) FILTER (WHERE h.rezultat = 'importat') = 1
                   AND count(*) FILTER (WHERE h.rezultat = 'existent') = 2) t) = 100;
    ASSERT (SELECT count(*) FROM log_kalvora_import) = 300;
    ASSERT (SELECT count(*) FROM log_kalvora WHERE coalesce(err_la_import, '') <> '') = 0;
END;
$$;
SQL
