-- The demo company (demo.sql, loaded with the psql variables kalvora_url and
-- kalvora_token) lets the demo user log in, and its articles take demo
-- orders: by SKU, by EAN (in cod_ean or cod_bare), with delivery; an unknown
-- SKU fails.

SET TimeZone = 'Europe/Bucharest';
SELECT set_config('test.kalvora_url', :'kalvora_url', false),
       set_config('test.kalvora_token', :'kalvora_token', false) \g /dev/null

DO $$
DECLARE
    r record;
BEGIN
    -- The login's checks, with the password's SHA-256 in lower-case hex.
    ASSERT (SELECT count(*) FROM emitent
             WHERE emitent = 'demo' AND operator_parola = 'd3ad9315b7be5dd53b31a273b3b3aba5defe700808305aa16a3062b76658a791') = 1;
    ASSERT (SELECT eu_punct_lucru IS NOT NULL FROM emitent WHERE emitent = 'demo');
    ASSERT (SELECT count(*) FROM aplicatie_mob WHERE lower(aplicatie_mob) = lower('wKalvora') AND activ) = 1;
    ASSERT (SELECT rol FROM aplicatie_mob_emitent WHERE emitent = 'demo' AND lower(aplicatie_mob) = 'wkalvora') = 'operator';
    ASSERT (SELECT count(*) FROM eu WHERE jas_ip <> '') = 1;
    ASSERT (SELECT array_agg(base_url || '|' || token) FROM config_kalvora)
           = ARRAY[current_setting('test.kalvora_url') || '|' || current_setting('test.kalvora_token')];

    -- The catalogue: SKU-0001 .. SKU-0040, each with a valid EAN-13.
    ASSERT (SELECT array_agg(cod_art ORDER BY cod_art) FROM articol WHERE cod_art LIKE 'SKU-%')
           = (SELECT array_agg(format('SKU-%s', lpad(n::text, 4, '0'))::varchar ORDER BY n) FROM generate_series(1, 40) n);
    FOR r IN SELECT articol, coalesce(cod_ean, cod_bare) AS ean FROM articol WHERE cod_art LIKE 'SKU-%' LOOP
        ASSERT r.ean ~ '^[0-9]{13}$', r::text;
        ASSERT (SELECT sum(substr(r.ean, i, 1)::int * CASE WHEN i % 2 = 0 THEN 3 ELSE 1 END) FROM generate_series(1, 13) i) % 10 = 0,
               format('bad EAN check digit: %s', r);
    END LOOP;
    ASSERT (SELECT count(DISTINCT coalesce(cod_ean, cod_bare)) FROM articol WHERE cod_art LIKE 'SKU-%') = 40;
    ASSERT (SELECT count(*) FROM articol WHERE cod_art = 'TRANSPORT' AND NOT da_nu_stocabil) = 1;
END;
$$;

DO $$
DECLARE
    ean_bare text := (SELECT cod_bare FROM articol WHERE cod_art = 'SKU-0035');
    err text;
BEGIN
    PERFORM o_kalvora_log_ins(pg_temp.pagina(
        pg_temp.comanda(1, now(), jsonb_build_array(pg_temp.produs('SKU-0001', NULL, 'Cana'),
                                                    pg_temp.produs('SKU-0040', NULL, 'Lanterna', 2, 45, 19))),
        pg_temp.comanda(2, now(), jsonb_build_array(pg_temp.produs(NULL, ean_bare, 'Folie')),
                        '{"delivery_price": 14.99, "buyer": {"company": "Alfa Distributie SRL", "vat_id": "16896210"}}'),
        pg_temp.comanda(3, now(), jsonb_build_array(pg_temp.produs('SKU-9999', '5940000009999', 'Produs necunoscut')))));

    ASSERT (SELECT kyv_nr_doc FROM o_kalvora_doc_cmd_c_ins(1, 'demo')) IS NOT NULL;
    ASSERT (SELECT kyv_partener FROM o_kalvora_doc_cmd_c_ins(2, 'demo')) = 'Alfa Distributie SRL';
    ASSERT (SELECT string_agg(articol, ', ' ORDER BY scv) FROM doc_poz JOIN doc USING (data_doc, tip_doc, nr_doc)
             WHERE id_doc_kalvora = 2) = 'Demo Folie alimentara 30 m, Transport';
    err := pg_temp.eroare('SELECT * FROM o_kalvora_doc_cmd_c_ins(3, ''demo'')');
    ASSERT err LIKE '%SKU "SKU-9999", EAN "5940000009999", denumire "Produs necunoscut"%', err;
    ASSERT (SELECT count(*) FROM view_log_kalvora WHERE kyv_nr_doc IS NOT NULL) = 2;
END;
$$;
