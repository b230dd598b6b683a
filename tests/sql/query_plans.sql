-- The order log's queries find their rows through indexes instead of reading
-- (and parsing) the whole log.

SET TimeZone = 'Europe/Bucharest';

-- 3,000 orders, one every 5 hours back from now, three products each.
DO $$
BEGIN
    FOR p IN 0 .. 29 LOOP
        PERFORM o_kalvora_log_ins((
            SELECT pg_temp.pagina(VARIADIC array_agg(
                       pg_temp.comanda(7000000000 + i, now() - i * interval '5 hours',
                                       jsonb_build_array(pg_temp.produs('A' || i, '1' || i, 'Produs A ' || i, 1, 10, 19),
                                                         pg_temp.produs('B' || i, '2' || i, 'Produs B ' || i, 2, 20, 9),
                                                         pg_temp.produs('C' || i, '3' || i, 'Produs C ' || i, 3, 30, 5)),
                                       jsonb_build_object('delivery_price', CASE WHEN i % 2 = 0 THEN to_jsonb(15.5) ELSE to_jsonb(''::text) END))
                       ORDER BY i))
              FROM generate_series(p * 100, p * 100 + 99) i));
    END LOOP;
END;
$$;
ANALYZE log_kalvora;

-- The program's queries, as it sends them (parameters bound).
PREPARE pozitii(bigint) AS
select * from ( select cast(cmd_c_json::json->>'order_id' as bigint) as order_id, json_array_elements(cmd_c_json::json->'products')::json->>'name' as name, cast(json_array_elements(cmd_c_json::json->'products')::json->>'quantity' as double precision) as quantity, cast(json_array_elements(cmd_c_json::json->'products')::json->>'price_brutto' as double precision) as price_brutto, cast(json_array_elements(cmd_c_json::json->'products')::json->>'tax_rate' as double precision) as tax_rate, json_array_elements(cmd_c_json::json->'products')::json->>'ean' as ean, json_array_elements(cmd_c_json::json->'products')::json->>'sku' as sku, cast(nullif(cmd_c_json::json->>'delivery_price', '') as double precision) as delivery_price, cmd_c_json::json->>'currency' as currency from log_kalvora ) as a where a.order_id = $1 ;
PREPARE lista(date) AS
select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, kyv_tip_doc, kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd from view_log_kalvora where cast(data_confirmare_cmd_c as date) between $1 and current_date order by id_doc desc ;
PREPARE ultima AS
select max(data_confirmare_cmd_c) as data_confirmare_cmd_c_max from log_kalvora where not data_confirmare_invalida and data_confirmare_cmd_c between timestamp '2000-01-01' and localtimestamp + interval '1 day' ;
PREPARE adaugate(timestamp, text) AS
with noi as materialized (select id_doc, err_la_import from log_kalvora where data_log >= $1::timestamp) select (select count(*) from noi), n.id_doc, n.err_la_import from (select) unu left join lateral (select id_doc, err_la_import from noi where starts_with(err_la_import, $2) order by id_doc limit 11) n on true;

DO $$
DECLARE
    c record;
    plan text;
BEGIN
    -- Custom and generic plans alike (the program re-runs these with new values).
    FOR c IN SELECT * FROM (VALUES
        ('auto',                'EXECUTE pozitii(7000001234)', 'log_kalvora_order_id_ix'),
        ('force_generic_plan',  'EXECUTE pozitii(7000001234)', 'log_kalvora_order_id_ix'),
        ('auto',                'EXECUTE lista(current_date - 10)', 'log_kalvora_data_conf_zi_ix'),
        ('force_generic_plan',  'EXECUTE lista(current_date - 10)', 'log_kalvora_data_conf_zi_ix'),
        ('auto',                'EXECUTE ultima', 'log_kalvora_data_conf_ix'),
        -- a fetch's own rows are a few of the log: its statement runs once, with its value
        ('auto',                $q$EXECUTE adaugate(localtimestamp + interval '1 minute', 'La preluare: ')$q$, 'log_kalvora_data_log_ix')
    ) AS t (mod, stmt, index_asteptat) LOOP
        PERFORM set_config('plan_cache_mode', c.mod, true);
        plan := pg_temp.plan(c.stmt);
        ASSERT plan LIKE '%' || c.index_asteptat || '%', format('%s (%s) does not use %s:%s%s',
               c.stmt, c.mod, c.index_asteptat, E'\n', plan);
        ASSERT plan NOT LIKE '%Seq Scan on log_kalvora%', format('%s (%s) reads the whole log:%s%s', c.stmt, c.mod, E'\n', plan);
    END LOOP;
    PERFORM set_config('plan_cache_mode', 'auto', true);
END;
$$;

-- And they return what the program shows.
DO $$
DECLARE
    r record;
    n integer := 0;
BEGIN
    FOR r IN EXECUTE 'EXECUTE pozitii(7000001234)' LOOP
        n := n + 1;
        ASSERT r.order_id = 7000001234;
        ASSERT (r.name, r.sku, r.ean, r.quantity, r.price_brutto, r.tax_rate)
               = ((ARRAY['Produs A 1234', 'Produs B 1234', 'Produs C 1234'])[n],
                  (ARRAY['A1234', 'B1234', 'C1234'])[n], (ARRAY['11234', '21234', '31234'])[n],
                  n::float8, (n * 10)::float8, (ARRAY[19, 9, 5])[n]::float8),
               format('item %s: %s', n, r);
        ASSERT r.delivery_price = 15.5 AND r.currency = 'RON', r::text;
    END LOOP;
    ASSERT n = 3, format('%s items', n);
    -- An empty delivery price shows as null, not 0.
    FOR r IN EXECUTE 'EXECUTE pozitii(7000001235)' LOOP
        ASSERT r.delivery_price IS NULL, r::text;
    END LOOP;

    -- Orders of the last 10 days (5-hourly: 48 or 49 of them, newest first).
    n := 0;
    FOR r IN EXECUTE 'EXECUTE lista(current_date - 10)' LOOP
        n := n + 1;
        ASSERT r.data_confirmare_cmd_c::date BETWEEN current_date - 10 AND current_date, r::text;
        ASSERT r.kyv_nr_doc IS NULL;
    END LOOP;
    ASSERT n = (SELECT count(*) FROM log_kalvora
                 WHERE data_confirmare_cmd_c >= (current_date - 10)::timestamp
                   AND data_confirmare_cmd_c < (current_date + 1)::timestamp), n::text;
    ASSERT n BETWEEN 45 AND 60, n::text;
END;
$$;
