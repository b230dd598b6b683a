-- The history of import attempts (log_kalvora_import): the import records a
-- good attempt itself, in its own commit; the program records a failed one
-- with o_kalvora_import_esuat, which also stores the order's err_la_import;
-- an attempt that finds the document made already is recorded as such; the
-- client program comes from the connection's application_name.

SET TimeZone = 'Europe/Bucharest';

INSERT INTO eu (denumire, moneda_nationala) VALUES ('Firma Test SRL', 'RON');
INSERT INTO emitent (emitent, este_operator) VALUES ('op1', true), ('op2', true);
INSERT INTO articol (articol, um, cod_art) VALUES ('Art A', 'buc', 'A-1'), ('Art N', 'buc', NULL);

SELECT o_kalvora_log_ins(pg_temp.pagina(
    pg_temp.comanda(801, '2024-07-01 07:00:00Z', jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana'))),
    pg_temp.comanda(802, '2024-07-01 07:00:00Z', jsonb_build_array(pg_temp.produs('N-1', NULL, 'Nou'))),
    pg_temp.comanda(803, '2024-07-01 07:00:00Z', jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana'))),
    pg_temp.comanda(804, '2024-07-01 07:00:00Z', jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana')))))
\g /dev/null

-- An order's history as one text: "rezultat emitent sursa doc err; ...", oldest first.
CREATE FUNCTION pg_temp.istoric(pid bigint) RETURNS text LANGUAGE sql AS $$
    SELECT string_agg(concat_ws(' ', rezultat, emitent, sursa,
                                coalesce(kyv_tip_doc || '/' || kyv_nr_doc || '/' || (kyv_data_doc = current_date), '-'),
                                coalesce(err, '-')),
                      '; ' ORDER BY data_incercare, id)
      FROM log_kalvora_import WHERE id_doc = pid;
$$;

-- Each attempt, from each client program: one row with what it did.
DO $$
DECLARE
    c record;
    inceput timestamp := clock_timestamp()::timestamp;
    err text;
    id_rand bigint;
BEGIN
    FOR c IN SELECT * FROM (VALUES ('wKalvora'), ('wkalvora-sync')) AS t (sursa) LOOP
        PERFORM set_config('application_name', c.sursa, false);
        DELETE FROM log_kalvora_import;
        DELETE FROM doc;
        UPDATE log_kalvora SET err_la_import = NULL;

        -- A good attempt: one row, written by the import, with the document.
        PERFORM o_kalvora_doc_cmd_c_ins(801, 'op1');
        ASSERT pg_temp.istoric(801) = format('importat op1 %s CMDC/%s/true -', c.sursa,
                                            (SELECT nr_doc FROM doc WHERE id_doc_kalvora = 801)),
               pg_temp.istoric(801);
        ASSERT (SELECT data_incercare BETWEEN inceput AND clock_timestamp()::timestamp
                  FROM log_kalvora_import WHERE id_doc = 801);

        -- A failed attempt leaves no row of its own (all of it is rolled back);
        -- the failure record stores the error and one row, in one call.
        err := pg_temp.eroare($q$SELECT * FROM o_kalvora_doc_cmd_c_ins(802, 'op2')$q$);
        ASSERT err LIKE '%SKU "N-1"%', err;
        ASSERT pg_temp.istoric(802) IS NULL;
        id_rand := o_kalvora_import_esuat(802, 'op2', err);
        ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 802) = err;
        ASSERT (SELECT err_la_import FROM view_log_kalvora WHERE id_doc = 802) = err;
        ASSERT pg_temp.istoric(802) = format('esuat op2 %s - %s', c.sursa, err), pg_temp.istoric(802);
        ASSERT (SELECT id FROM log_kalvora_import WHERE id_doc = 802) = id_rand;

        -- Failing again adds a row and replaces the text.
        PERFORM o_kalvora_import_esuat(802, 'op1', 'Conexiunea la baza de date s-a pierdut');
        ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 802) = 'Conexiunea la baza de date s-a pierdut';
        ASSERT (SELECT count(*) FROM log_kalvora_import WHERE id_doc = 802 AND rezultat = 'esuat') = 2;

        -- The document exists already (another workstation made it): a row
        -- that says so, with that document, and no second document.
        PERFORM o_kalvora_doc_cmd_c_ins(801, 'op2');
        ASSERT pg_temp.istoric(801) = format('importat op1 %1$s CMDC/%2$s/true -; existent op2 %1$s CMDC/%2$s/true -',
                                            c.sursa, (SELECT nr_doc FROM doc WHERE id_doc_kalvora = 801)),
               pg_temp.istoric(801);
        ASSERT (SELECT count(*) FROM doc WHERE id_doc_kalvora = 801) = 1;

        -- Mended, the order imports: its error goes, its history keeps the failures.
        UPDATE articol SET cod_art = 'N-1' WHERE articol = 'Art N';
        PERFORM o_kalvora_doc_cmd_c_ins(802, 'op1');
        UPDATE articol SET cod_art = NULL WHERE articol = 'Art N';
        ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 802) = '';
        ASSERT (SELECT string_agg(rezultat, ',' ORDER BY data_incercare, id) FROM log_kalvora_import WHERE id_doc = 802)
               = 'esuat,esuat,importat';
        ASSERT (SELECT count(*) FROM log_kalvora_import) = 5;
    END LOOP;
END;
$$;

-- Refused: a failure record for an order that is not logged, and rows that
-- contradict their result. Nothing is written.
DO $$
DECLARE
    n bigint := (SELECT count(*) FROM log_kalvora_import);
    c record;
    err text;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ($q$SELECT o_kalvora_import_esuat(999, 'op1', 'x')$q$,
         'Comanda Kalvora 999 nu exista in log_kalvora. Preluati din nou comenzile din Kalvora.'),
        ($q$SELECT o_kalvora_import_esuat(NULL, 'op1', 'x')$q$,
         'Nu s-a indicat comanda Kalvora a carei eroare de import se inregistreaza.'),
        ($q$INSERT INTO log_kalvora_import (id_doc, rezultat) VALUES (803, 'esuat')$q$,
         '%log_kalvora_import_rezultat_ck%'),
        ($q$INSERT INTO log_kalvora_import (id_doc, rezultat, err) VALUES (803, 'importat', 'x')$q$,
         '%log_kalvora_import_rezultat_ck%'),
        ($q$INSERT INTO log_kalvora_import (id_doc, rezultat, kyv_nr_doc) VALUES (803, 'altceva', 'KV1')$q$,
         '%log_kalvora_import_rezultat_ck%')
    ) AS t (stmt, mesaj) LOOP
        err := pg_temp.eroare(c.stmt);
        ASSERT err LIKE c.mesaj, format('%s: %s', c.stmt, coalesce(err, '(no error)'));
    END LOOP;
    ASSERT (SELECT count(*) FROM log_kalvora_import) = n;
END;
$$;

-- A connection that names no program records an empty source; a history
-- goes with its order.
DO $$
BEGIN
    PERFORM set_config('application_name', '', false);
    PERFORM o_kalvora_doc_cmd_c_ins(803, 'op1');
    ASSERT (SELECT sursa FROM log_kalvora_import WHERE id_doc = 803) = '';
    PERFORM o_kalvora_import_esuat(804, 'op1', 'Eroare');
    DELETE FROM log_kalvora WHERE id_doc = 804;
    ASSERT NOT EXISTS (SELECT 1 FROM log_kalvora_import WHERE id_doc = 804);
END;
$$;

-- The whole rows, as the program will list an order's attempts.
CREATE TEMP VIEW q_istoric AS
SELECT id, id_doc, data_incercare, emitent, sursa, rezultat, kyv_data_doc, kyv_tip_doc, kyv_nr_doc, err
  FROM log_kalvora_import WHERE id_doc = NULL::bigint ORDER BY data_incercare;
DO $$
BEGIN
    ASSERT pg_temp.coloane('q_istoric')
         = 'id bigint, id_doc bigint, data_incercare timestamp without time zone, emitent character varying(100), '
           'sursa character varying(64), rezultat character varying(10), kyv_data_doc date, '
           'kyv_tip_doc character varying(7), kyv_nr_doc character varying(15), err text',
           pg_temp.coloane('q_istoric');
END;
$$;
