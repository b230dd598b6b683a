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
        -- what PostgreSQL cannot keep as text, and members named twice
        ('{"status":"SUCCESS","orders":[' || buna || ',{"order_id":904,"date_confirmed":1,"x":"a\u0000"}]}', 'contine o secventa \\u0000 sau un surogat'),
        ('{"status":"SUCCESS","orders":[' || buna || ',{"order_id":905,"date_confirmed":1,"x":"\ud800"}]}', 'contine o secventa \\u0000 sau un surogat'),
        ('{"status":"SUCCESS","orders":[' || buna || '],"orders":[]}', 'contine de doua ori campul "orders"'),
        ('{"status":"SUCCESS","orders":[' || buna || ',{"order_id":906,"order_id":907,"date_confirmed":1}]}', 'Comanda nr. 2 .* de doua ori campul "order_id"')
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

-- A time outside 2000-01-01 .. a day after the server's clock, or unreadable,
-- never sets the start of a fetch and never stops the page: the order is
-- logged at the time it was logged, flagged, with a note for the operator.
DO $$
DECLARE
    c record;
    r log_kalvora%ROWTYPE;
    acum bigint := floor(extract(epoch FROM now()));
BEGIN
    DELETE FROM log_kalvora;
    FOR c IN SELECT * FROM (VALUES
        (1, '32503680000',    'date_confirmed 32503680000 \(3000-01-01 00:00:00 UTC\) nu este o data plauzibila'),
        (2, '253402300800',   'date_confirmed 253402300800 \(10000-01-01'),
        (3, '1e+15',          'date_confirmed 1e\+15 nu este'),
        (4, '-62167219200',   'date_confirmed -62167219200 \(0001-01-01 00:00:00 BC UTC\)'),
        (5, '946684799',      'date_confirmed 946684799 \(1999-12-31 23:59:59 UTC\)'),
        (6, '"ieri"',         'date_confirmed ieri nu este'),
        (7, 'null',           'date_confirmed \(lipsa\) nu este'),
        (8, (acum + 90000)::text, 'date_confirmed [0-9]+ \(.* UTC\) nu este o data plauzibila')
    ) AS t (id, valoare, nota) LOOP
        ASSERT o_kalvora_log_ins(format('{"status":"SUCCESS","orders":[{"order_id":%s,"date_confirmed":%s,"x":1}]}',
                                        c.id, c.valoare)) = 1;
        SELECT * INTO r FROM log_kalvora WHERE id_doc = c.id;
        ASSERT r.data_confirmare_invalida, c.valoare;
        ASSERT r.data_confirmare_cmd_c = localtimestamp, c.valoare || ' ' || r.data_confirmare_cmd_c;
        ASSERT r.err_la_import ~ ('^La preluare: ' || c.nota), r.err_la_import;
        ASSERT r.cmd_c_json::jsonb = format('{"order_id":%s,"date_confirmed":%s,"x":1}', c.id, c.valoare)::jsonb;
    END LOOP;
    -- the bounds themselves are plausible
    PERFORM o_kalvora_log_ins(format('{"status":"SUCCESS","orders":[{"order_id":20,"date_confirmed":946684800},'
                                     '{"order_id":21,"date_confirmed":%s,"date_created":-5}]}', acum + 86000));
    ASSERT (SELECT NOT data_confirmare_invalida AND err_la_import IS NULL FROM log_kalvora WHERE id_doc = 20);
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 21;
    ASSERT NOT r.data_confirmare_invalida AND r.data_creare IS NULL, r::text;
    ASSERT r.err_la_import ~ '^La preluare: date_created -5 \(1969-12-31 23:59:55 UTC\) nu este o data plauzibila', r.err_la_import;

    -- The start of the next fetch ignores flagged rows and rows an older version
    -- logged with an absurd time.
    INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c) VALUES
        (30, '{}', '3000-01-01'), (31, '{}', '10000-01-01'), (32, '{}', '0044-03-15 BC');
    ASSERT (SELECT max(data_confirmare_cmd_c) FROM log_kalvora
             WHERE NOT data_confirmare_invalida
               AND data_confirmare_cmd_c BETWEEN timestamp '2000-01-01' AND localtimestamp + interval '1 day')
           = to_timestamp(acum + 86000)::timestamp;

    -- Sent again with a plausible time, a flagged order takes it and loses flag and note;
    -- an import error is kept, and sent again absurd, a listed order keeps its time.
    PERFORM o_kalvora_log_ins('{"status":"SUCCESS","orders":[{"order_id":1,"date_confirmed":1719817200}]}');
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 1;
    ASSERT NOT r.data_confirmare_invalida AND r.err_la_import IS NULL
           AND r.data_confirmare_cmd_c = '2024-07-01 10:00:00', r::text;
    UPDATE log_kalvora SET err_la_import = 'Articol lipsa' WHERE id_doc = 1;
    PERFORM o_kalvora_log_ins('{"status":"SUCCESS","orders":[{"order_id":1,"date_confirmed":1719817201}]}');
    ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 1) = 'Articol lipsa';
    PERFORM o_kalvora_log_ins('{"status":"SUCCESS","orders":[{"order_id":1,"date_confirmed":32503680000}]}');
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 1;
    ASSERT NOT r.data_confirmare_invalida AND r.data_confirmare_cmd_c = '2024-07-01 10:00:01', r::text;
    ASSERT r.err_la_import ~ '^La preluare: date_confirmed 32503680000', r.err_la_import;
END;
$$;
