-- o_kalvora_log_ins: logging pages of the order service's getOrders answer.

SET TimeZone = 'Europe/Bucharest';

-- A page of orders is logged: one row per order, the count returned, ids of
-- 64 bits kept exactly, the columns of the list filled from the JSON.
DO $$
DECLARE
    n integer;
    r log_kalvora%ROWTYPE;
    o jsonb := pg_temp.comanda(9007199254740993, '2024-07-01 07:00:00Z',
                               jsonb_build_array(pg_temp.produs('S1', '111', 'Cana')));
BEGIN
    n := o_kalvora_log_ins(pg_temp.pagina(
            pg_temp.comanda(101, '2024-07-01 07:00:00Z', jsonb_build_array(pg_temp.produs('S1', '111', 'Cana'))),
            o,
            pg_temp.comanda(9223372036854775807, '2024-07-01 07:00:01Z', '[]')));
    ASSERT n = 3, format('count %s', n);
    ASSERT (SELECT count(*) FROM log_kalvora) = 3;
    ASSERT (SELECT array_agg(id_doc ORDER BY id_doc) FROM log_kalvora)
           = ARRAY[101, 9007199254740993, 9223372036854775807]::bigint[];

    SELECT * INTO r FROM log_kalvora WHERE id_doc = 9007199254740993;
    ASSERT r.cmd_c_json::jsonb = o, r.cmd_c_json;
    ASSERT r.cmd_c_json::json ->> 'order_id' = '9007199254740993', r.cmd_c_json;
    ASSERT r.data_confirmare_cmd_c = '2024-07-01 10:00:00', r.data_confirmare_cmd_c::text;
    ASSERT r.data_creare = '2024-07-01', r.data_creare::text;
    ASSERT r.id_doc_extern = 'EXT-9007199254740993' AND r.sursa_cmd = 'shop', r.id_doc_extern || r.sursa_cmd;
    ASSERT r.err_la_import IS NULL;
    ASSERT r.data_log = localtimestamp, r.data_log::text;

    -- A full page counts 100; an empty one 0.
    ASSERT o_kalvora_log_ins((SELECT pg_temp.pagina(VARIADIC array_agg(
               pg_temp.comanda(1000 + i, '2024-07-02 07:00:00Z', '[]')))
               FROM generate_series(1, 100) i)) = 100;
    ASSERT o_kalvora_log_ins('{"status":"SUCCESS","orders":[]}') = 0;
    ASSERT (SELECT count(*) FROM log_kalvora) = 103;
    -- The same order twice on one page: counted twice, logged once.
    ASSERT o_kalvora_log_ins(pg_temp.pagina(
               pg_temp.comanda(5, '2024-07-03 07:00:00Z', '[]'),
               pg_temp.comanda(5, '2024-07-03 07:00:00Z', '[]'))) = 2;
    ASSERT (SELECT count(*) FROM log_kalvora WHERE id_doc = 5) = 1;
    -- Ids and times sent as strings are accepted as well.
    ASSERT o_kalvora_log_ins('{"status":"SUCCESS","orders":[{"order_id":"77","date_confirmed":"1719817200","date_created":""}]}') = 1;
    ASSERT (SELECT data_confirmare_cmd_c FROM log_kalvora WHERE id_doc = 77) = '2024-07-01 10:00:00';
    ASSERT (SELECT data_creare IS NULL AND id_doc_extern IS NULL FROM log_kalvora WHERE id_doc = 77);
END;
$$;

-- Confirmation and creation times are stored as local time of the session's
-- zone, whatever the zone and the daylight-saving period.
DO $$
DECLARE
    c record;
    i integer := 0;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('Europe/Bucharest', '2024-01-15 08:00:00Z'::timestamptz, '2024-01-15 10:00:00'::timestamp),
        ('Europe/Bucharest', '2024-07-15 08:00:00Z', '2024-07-15 11:00:00'),
        ('Europe/Bucharest', '2024-10-27 00:30:00Z', '2024-10-27 03:30:00'),  -- first 03:30 (summer time)
        ('Europe/Bucharest', '2024-10-27 01:30:00Z', '2024-10-27 03:30:00'),  -- second 03:30 (winter time)
        ('Europe/Bucharest', '2024-03-31 22:30:00Z', '2024-04-01 01:30:00'),  -- local date after the UTC date
        ('UTC',              '2024-07-15 08:00:00Z', '2024-07-15 08:00:00'),
        ('America/New_York', '2024-07-15 08:00:00Z', '2024-07-15 04:00:00')
    ) AS t (zona, moment, local_asteptat) LOOP
        i := i + 1;
        PERFORM set_config('TimeZone', c.zona, true);
        PERFORM o_kalvora_log_ins(pg_temp.pagina(
            pg_temp.comanda(500 + i, c.moment, '[]',
                            jsonb_build_object('date_created', floor(extract(epoch FROM c.moment))::bigint))));
        ASSERT (SELECT data_confirmare_cmd_c FROM log_kalvora WHERE id_doc = 500 + i) = c.local_asteptat,
               format('%s %s: %s', c.zona, c.moment,
                      (SELECT data_confirmare_cmd_c FROM log_kalvora WHERE id_doc = 500 + i));
        ASSERT (SELECT data_creare FROM log_kalvora WHERE id_doc = 500 + i) = c.local_asteptat::date;
    END LOOP;
    PERFORM set_config('TimeZone', 'Europe/Bucharest', true);
END;
$$;

-- An order fetched again gets its new JSON and confirmation time and keeps
-- its import error and the time it was first logged.
DO $$
DECLARE
    inainte log_kalvora%ROWTYPE;
    dupa log_kalvora%ROWTYPE;
    o jsonb;
BEGIN
    UPDATE log_kalvora SET err_la_import = 'Articol lipsa', data_log = '2024-07-01 12:00:00' WHERE id_doc = 101;
    SELECT * INTO inainte FROM log_kalvora WHERE id_doc = 101;
    o := pg_temp.comanda(101, '2024-07-01 07:05:00Z', jsonb_build_array(pg_temp.produs('S2', '222', 'Farfurie')),
                         '{"currency":"EUR","source":"marketplace","external_id":"M-9"}');
    ASSERT o_kalvora_log_ins(pg_temp.pagina(o)) = 1;
    SELECT * INTO dupa FROM log_kalvora WHERE id_doc = 101;
    ASSERT dupa.cmd_c_json::jsonb = o, dupa.cmd_c_json;
    ASSERT dupa.data_confirmare_cmd_c = '2024-07-01 10:05:00', dupa.data_confirmare_cmd_c::text;
    ASSERT dupa.sursa_cmd = 'marketplace' AND dupa.id_doc_extern = 'M-9';
    ASSERT dupa.err_la_import = 'Articol lipsa', dupa.err_la_import;
    ASSERT dupa.data_log = inainte.data_log, dupa.data_log::text;
    ASSERT (SELECT count(*) FROM log_kalvora WHERE id_doc = 101) = 1;
END;
$$;

-- A refused or malformed page raises a clear error and logs nothing of it,
-- not even its good orders.
DO $$
DECLARE
    c record;
    inainte text;
    err text;
    buna text := pg_temp.comanda(900, '2024-07-01 07:00:00Z', '[]')::text;
BEGIN
    SELECT string_agg(id_doc || ':' || md5(cmd_c_json) || ':' || data_confirmare_cmd_c, ',' ORDER BY id_doc)
      INTO inainte FROM log_kalvora;
    FOR c IN SELECT * FROM (VALUES
        -- the service's own error text, exactly
        ('{"status":"ERROR","error_message":"Token invalid sau expirat"}', '^Token invalid sau expirat$'),
        ('{"status":"FAIL","error_message":"Prea multe cereri","orders":[' || buna || ']}', '^Prea multe cereri$'),
        ('{"status":"ERROR"}', 'status "ERROR" fara mesaj de eroare'),
        ('{"orders":[' || buna || ']}', 'status "" fara mesaj de eroare'),
        ('', 'este gol'),
        ('nu este json', 'nu este JSON valid'),
        ('{"status":"SUCCESS","orders":[' || buna || ']', 'nu este JSON valid'),
        ('[' || buna || ']', 'nu este un obiect JSON \(este array\)'),
        ('{"status":"SUCCESS"}', 'nu contine lista de comenzi "orders"'),
        ('{"status":"SUCCESS","orders":{"order_id":1}}', 'nu contine lista de comenzi "orders"'),
        ('{"status":"SUCCESS","orders":[' || buna || ',7]}', 'Comanda nr. 2 .* nu este un obiect JSON'),
        ('{"status":"SUCCESS","orders":[' || buna || ',{"date_confirmed":1}]}', 'Comanda nr. 2 .* order_id valid: \(lipsa\)'),
        ('{"status":"SUCCESS","orders":[{"order_id":"abc","date_confirmed":1}]}', 'order_id valid: abc'),
        ('{"status":"SUCCESS","orders":[{"order_id":1.5,"date_confirmed":1}]}', 'order_id valid: 1.5'),
        ('{"status":"SUCCESS","orders":[{"order_id":-3,"date_confirmed":1}]}', 'order_id valid: -3'),
        ('{"status":"SUCCESS","orders":[{"order_id":9223372036854775808,"date_confirmed":1}]}', 'order_id prea mare'),
        ('{"status":"SUCCESS","orders":[' || buna || ',{"order_id":901}]}', 'Comanda 901 .* date_confirmed valid: \(lipsa\)'),
        ('{"status":"SUCCESS","orders":[{"order_id":902,"date_confirmed":"ieri"}]}', 'date_confirmed valid: ieri'),
        ('{"status":"SUCCESS","orders":[{"order_id":903,"date_confirmed":1,"date_created":"x"}]}', 'date_created valid: x')
    ) AS t (pagina, mesaj) LOOP
        err := pg_temp.eroare(format('SELECT o_kalvora_log_ins(%L)', c.pagina));
        ASSERT err ~ c.mesaj, format('page %s: error %s, expected %s', c.pagina, coalesce(err, '(none)'), c.mesaj);
        ASSERT (SELECT string_agg(id_doc || ':' || md5(cmd_c_json) || ':' || data_confirmare_cmd_c, ',' ORDER BY id_doc)
                  FROM log_kalvora) = inainte,
               format('page %s changed the log', c.pagina);
    END LOOP;
    ASSERT pg_temp.eroare('SELECT o_kalvora_log_ins(NULL)') ~ 'este gol';
END;
$$;
