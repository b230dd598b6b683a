-- Orders that change after they were logged: o_kalvora_log_ins keeps every
-- content an order had as a version, writes nothing for an order sent again
-- unchanged, flags a change or a cancellation after the import and never
-- touches the ERP document; the import takes the current version and refuses
-- a cancelled order; an operator marks a change as seen.

SET TimeZone = 'Europe/Bucharest';

INSERT INTO eu (denumire, moneda_nationala) VALUES ('Firma Test SRL', 'RON');
INSERT INTO emitent (emitent, este_operator) VALUES ('op1', true), ('op2', true);
INSERT INTO articol (articol, um, cod_art) VALUES ('Art A', 'buc', 'A-1'), ('Art B', 'buc', 'B-2'),
                                                   ('Transport', 'serv', 'TRANSPORT');

-- Order pid as first sent: one product A-1, quantity 2 at 10 lei, delivery 15 lei.
CREATE FUNCTION pg_temp.originala(pid bigint) RETURNS jsonb LANGUAGE sql AS $$
    SELECT pg_temp.comanda(pid, '2024-07-01 07:00:00Z',
                           jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana', 2, 10)),
                           '{"delivery_price": 15}');
$$;

-- Logs one page of the given orders, as the fetch does.
CREATE FUNCTION pg_temp.logheaza(VARIADIC pcomenzi jsonb[]) RETURNS integer LANGUAGE sql AS $$
    SELECT o_kalvora_log_ins(pg_temp.pagina(VARIADIC pcomenzi));
$$;

-- An order's versions as one text: "versiune:modificari:anulata:dupa_import", oldest first.
CREATE FUNCTION pg_temp.versiuni(pid bigint) RETURNS text LANGUAGE sql AS $$
    SELECT string_agg(concat_ws(':', versiune, coalesce(array_to_string(modificari, ','), '-'), anulata::text, dupa_import::text),
                      ' ' ORDER BY versiune)
      FROM log_kalvora_versiune WHERE id_doc = pid;
$$;

-- Everything the ERP holds of documents and partners, as one checksum.
CREATE FUNCTION pg_temp.erp() RETURNS text LANGUAGE sql AS $$
    SELECT md5(concat((SELECT string_agg(d::text, '|' ORDER BY d.nr_doc) FROM doc d),
                      (SELECT string_agg(p::text, '|' ORDER BY p.nr_doc, p.scv) FROM doc_poz p),
                      (SELECT string_agg(p::text, '|' ORDER BY p.partener) FROM partener p),
                      (SELECT string_agg(n::text, '|' ORDER BY n.tip_doc) FROM doc_numerotare n)));
$$;

-- ---------------------------------------------------------------------------
-- Sent again unchanged: no version, and the row is not written, not even
-- locked (its tuple keeps its place, its inserting transaction, and the xmax
-- its own version's foreign key left; a later update or lock would set it to
-- its own transaction). Each statement below is a transaction of its own, as
-- the fetch's calls are.
-- ---------------------------------------------------------------------------

SELECT pg_temp.logheaza(pg_temp.originala(1), pg_temp.originala(2), pg_temp.originala(3)) \g /dev/null
CREATE TEMP TABLE randuri AS
    SELECT id_doc, ctid::text AS loc, xmin::text AS scris, xmax::text AS blocat FROM log_kalvora;

-- The same orders again: the page end asked again, a re-check; and the same
-- JSON written another way (members in another order, blanks), as a service may.
SELECT pg_temp.logheaza(pg_temp.originala(1), pg_temp.originala(2), pg_temp.originala(3)) \g /dev/null
SELECT o_kalvora_log_ins('{"status":"SUCCESS","orders":[' || (
           SELECT string_agg(format('{%s}', string_agg), ',')
             FROM (SELECT string_agg(format('%s :  %s', to_json(k), v), ' , ' ORDER BY k DESC)
                     FROM generate_series(1, 3) i, jsonb_each(pg_temp.originala(i)) AS e (k, v)
                    GROUP BY i) t) || ']}') \g /dev/null

DO $$
BEGIN
    ASSERT (SELECT count(*) FROM log_kalvora_versiune) = 3, pg_temp.versiuni(1);
    ASSERT (SELECT string_agg(concat_ws(' ', id_doc, versiune, pg_temp.versiuni(id_doc)), ', ' ORDER BY id_doc)
              FROM log_kalvora) = '1 1 1:-:false:false, 2 1 1:-:false:false, 3 1 1:-:false:false',
           (SELECT string_agg(concat_ws(' ', id_doc, versiune, pg_temp.versiuni(id_doc)), ', ' ORDER BY id_doc)
              FROM log_kalvora);
    ASSERT (SELECT count(*) FROM log_kalvora l JOIN randuri r USING (id_doc)
             WHERE l.ctid::text = r.loc AND l.xmin::text = r.scris AND l.xmax::text = r.blocat) = 3,
           (SELECT string_agg(concat_ws(' ', l.id_doc, l.ctid, r.loc, l.xmin, r.scris, l.xmax), '; ')
              FROM log_kalvora l JOIN randuri r USING (id_doc));
END;
$$;

-- ---------------------------------------------------------------------------
-- Each kind of change adds one version, says what changed, and makes the
-- row show the current content; before the import nothing is flagged, and
-- the changed order sent again adds nothing more.
-- ---------------------------------------------------------------------------

DO $$
DECLARE
    c record;
    id bigint := 100;
    noua jsonb;
    r log_kalvora%ROWTYPE;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('a product added',        '{"products":[{"name":"Cana","sku":"A-1","ean":null,"quantity":2,"price_brutto":10,"tax_rate":19},'
                                   '{"name":"Bol","sku":"B-2","ean":null,"quantity":1,"price_brutto":5,"tax_rate":19}]}', 'produse'),
        ('a product replaced',     '{"products":[{"name":"Bol","sku":"B-2","ean":null,"quantity":2,"price_brutto":10,"tax_rate":19}]}', 'produse'),
        ('no products left',       '{"products":[]}', 'produse'),
        ('a quantity',             '{"products":[{"name":"Cana","sku":"A-1","ean":null,"quantity":3,"price_brutto":10,"tax_rate":19}]}', 'cantitati'),
        ('a price',                '{"products":[{"name":"Cana","sku":"A-1","ean":null,"quantity":2,"price_brutto":9.5,"tax_rate":19}]}', 'preturi'),
        ('a VAT rate',             '{"products":[{"name":"Cana","sku":"A-1","ean":null,"quantity":2,"price_brutto":10,"tax_rate":9}]}', 'preturi'),
        ('the currency',           '{"currency":"EUR"}', 'preturi'),
        ('a quantity and a price', '{"products":[{"name":"Cana","sku":"A-1","ean":null,"quantity":1,"price_brutto":12,"tax_rate":19}]}', 'cantitati,preturi'),
        ('the delivery address',   '{"delivery":{"name":"Client","address":"Str. Noua 1","city":"Sibiu","postcode":"550001","country":"RO"}}', 'livrare'),
        ('the delivery price',     '{"delivery_price":0}', 'livrare'),
        ('the buyer',              '{"buyer":{"name":"Alt Client","company":"Firma Noua SRL","vat_id":"RO123","email":"x@example.com","phone":""}}', 'cumparator'),
        ('cancelled',              '{"order_status":"cancelled"}', 'anulata'),
        ('cancelled, written otherwise', '{"order_status":" Canceled "}', 'anulata'),
        ('another member',         '{"external_id":"EXT-NOU"}', 'alte'),
        ('a line split in two',    '{"products":[{"name":"Cana","sku":"A-1","ean":null,"quantity":1,"price_brutto":10,"tax_rate":19},'
                                   '{"name":"Cana","sku":"A-1","ean":null,"quantity":1,"price_brutto":10,"tax_rate":19}]}', 'produse'),
        ('address and buyer',      '{"delivery":{"name":"Client","address":"Str. Noua 2"},"buyer":{"name":"Ion"}}', 'livrare,cumparator')
    ) AS t (caz, schimbare, modificari) LOOP
        id := id + 1;
        PERFORM pg_temp.logheaza(pg_temp.originala(id));
        noua := pg_temp.originala(id) || c.schimbare::jsonb;
        ASSERT pg_temp.logheaza(noua) = 1;
        ASSERT pg_temp.logheaza(noua) = 1;

        SELECT * INTO r FROM log_kalvora WHERE id_doc = id;
        ASSERT pg_temp.versiuni(id) = format('1:-:false:false 2:%s:%s:false', c.modificari, (c.caz LIKE 'cancelled%')::text),
               format('%s: %s', c.caz, pg_temp.versiuni(id));
        ASSERT r.versiune = 2 AND r.cmd_c_json::jsonb = noua, format('%s: %s', c.caz, r);
        ASSERT r.anulata = (c.caz LIKE 'cancelled%'), c.caz;
        ASSERT r.modificare_dupa_import IS NULL AND r.versiune_importata IS NULL, format('%s: %s', c.caz, r);
        ASSERT (SELECT cmd_c_json::jsonb FROM log_kalvora_versiune WHERE id_doc = id AND versiune = 1)
               = pg_temp.originala(id), c.caz;
        ASSERT (SELECT data_versiune = localtimestamp FROM log_kalvora_versiune WHERE id_doc = id AND versiune = 2), c.caz;
    END LOOP;

    -- Changes one after the other: one version each, numbered on.
    PERFORM pg_temp.logheaza(pg_temp.originala(id) || '{"currency":"EUR"}');
    PERFORM pg_temp.logheaza(pg_temp.originala(id) || '{"currency":"EUR"}');
    PERFORM pg_temp.logheaza(pg_temp.originala(id));
    ASSERT pg_temp.versiuni(id) = '1:-:false:false 2:livrare,cumparator:false:false 3:preturi,livrare,cumparator:false:false '
                                  '4:preturi:false:false', pg_temp.versiuni(id);
    ASSERT (SELECT versiune FROM log_kalvora WHERE id_doc = id) = 4;
END;
$$;

-- ---------------------------------------------------------------------------
-- Changed before its import: imported as it is now.
-- Changed after its import: flagged, the imported version kept, the
-- document untouched. Cancelled after: flagged as such.
-- ---------------------------------------------------------------------------

DO $$
DECLARE
    erp_inainte text;
    r log_kalvora%ROWTYPE;
BEGIN
    PERFORM pg_temp.logheaza(pg_temp.originala(201), pg_temp.originala(202), pg_temp.originala(203));
    -- 201: the quantity changes before the import
    PERFORM pg_temp.logheaza(pg_temp.originala(201) || '{"products":[{"name":"Cana","sku":"A-1","quantity":5,"price_brutto":10,"tax_rate":19}]}');
    PERFORM * FROM o_kalvora_doc_cmd_c_ins(201, 'op1');
    ASSERT (SELECT cantitate FROM doc_poz p JOIN doc d USING (data_doc, tip_doc, nr_doc)
             WHERE d.id_doc_kalvora = 201 AND p.scv = 1) = 5;
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 201;
    ASSERT r.versiune = 2 AND r.modificare_dupa_import IS NULL, r::text;
    ASSERT (SELECT versiune_importata FROM view_log_kalvora WHERE id_doc = 201) = 2;
    ASSERT (SELECT string_agg(rezultat || ' ' || versiune, ',') FROM log_kalvora_import WHERE id_doc = 201) = 'importat 2';

    -- 202 and 203 imported as first sent
    PERFORM * FROM o_kalvora_doc_cmd_c_ins(202, 'op1');
    PERFORM * FROM o_kalvora_doc_cmd_c_ins(203, 'op1');
    erp_inainte := pg_temp.erp();

    -- then 202 changes twice and 203 is cancelled
    PERFORM pg_temp.logheaza(pg_temp.originala(202) || '{"products":[{"name":"Cana","sku":"A-1","quantity":1,"price_brutto":10,"tax_rate":19}]}',
                             pg_temp.originala(203) || '{"order_status":"cancelled"}');
    PERFORM pg_temp.logheaza(pg_temp.originala(202) || '{"products":[{"name":"Cana","sku":"A-1","quantity":1,"price_brutto":10,"tax_rate":19}],'
                                                       '"delivery_price":0}');
    ASSERT pg_temp.erp() = erp_inainte, 'a change after the import touched the ERP';

    SELECT * INTO r FROM log_kalvora WHERE id_doc = 202;
    ASSERT r.versiune = 3 AND r.versiune_importata = 1 AND r.modificare_dupa_import = 'modificata dupa import'
           AND NOT r.anulata, r::text;
    ASSERT pg_temp.versiuni(202) = '1:-:false:false 2:cantitati:false:true 3:livrare:false:true', pg_temp.versiuni(202);
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 203;
    ASSERT r.versiune = 2 AND r.versiune_importata = 1 AND r.modificare_dupa_import = 'anulata dupa import' AND r.anulata,
           r::text;

    -- What differs from the imported version, for each version of 202.
    ASSERT (SELECT string_agg(concat_ws(':', versiune, coalesce(array_to_string(fata_de_import, ','), '-'),
                                        curenta::text, importata::text), ' ' ORDER BY versiune)
              FROM o_kalvora_versiuni(202)) = '1:-:false:true 2:cantitati:false:false 3:cantitati,livrare:true:false',
           (SELECT string_agg(concat_ws(':', versiune, array_to_string(fata_de_import, ','), curenta::text, importata::text), ' ')
              FROM o_kalvora_versiuni(202));
    ASSERT (SELECT cmd_c_json::jsonb FROM o_kalvora_versiuni(202) WHERE importata) = pg_temp.originala(202);

    -- The document's version is found from the document and from the history.
    ASSERT (SELECT v.cmd_c_json::jsonb FROM doc d
              JOIN view_log_kalvora l ON l.id_doc = d.id_doc_kalvora
              JOIN log_kalvora_versiune v ON v.id_doc = l.id_doc AND v.versiune = l.versiune_importata
             WHERE d.id_doc_kalvora = 202) = pg_temp.originala(202);
    ASSERT (SELECT string_agg(rezultat || ' ' || versiune, ',') FROM log_kalvora_import WHERE id_doc = 202) = 'importat 1';
    -- Importing it again finds the document it was made from, and says so.
    ASSERT (SELECT kyv_nr_doc FROM o_kalvora_doc_cmd_c_ins(202, 'op2')) = (SELECT nr_doc FROM doc WHERE id_doc_kalvora = 202);
    ASSERT (SELECT string_agg(rezultat || ' ' || versiune, ',' ORDER BY id) FROM log_kalvora_import WHERE id_doc = 202)
           = 'importat 1,existent 1';
    ASSERT (SELECT count(*) FROM doc WHERE id_doc_kalvora = 202) = 1;
    ASSERT pg_temp.erp() = erp_inainte;

    -- The status views find exactly the flagged orders.
    ASSERT (SELECT string_agg(id_doc || ' ' || modificare_dupa_import || ' ' || anulata::text || ' ' || versiune || '/'
                              || versiune_importata, ', ' ORDER BY id_doc)
              FROM view_log_kalvora WHERE modificare_dupa_import IS NOT NULL)
           = '202 modificata dupa import false 3/1, 203 anulata dupa import true 2/1';
    ASSERT (SELECT string_agg(id_doc::text, ',' ORDER BY id_doc) FROM view_log_kalvora WHERE anulata AND kyv_nr_doc IS NULL)
           = '112,113', (SELECT string_agg(id_doc::text, ',' ORDER BY id_doc) FROM view_log_kalvora WHERE anulata);

END;
$$;

-- ---------------------------------------------------------------------------
-- Cancelled before its import: the import refuses it and says why, the
-- codes' retry list leaves it out; taken back by the shop, it imports.
-- ---------------------------------------------------------------------------

DO $$
DECLARE
    err text;
    stare text;
    erp_inainte text := pg_temp.erp();
BEGIN
    PERFORM pg_temp.logheaza(pg_temp.comanda(301, '2024-07-01 07:00:00Z',
                                             jsonb_build_array(pg_temp.produs('N-1', NULL, 'Necunoscut'))));
    PERFORM o_kalvora_import_esuat(301, 'op1', 'Fara articol in KYV', 'asteapta_asociere');
    PERFORM pg_temp.logheaza(pg_temp.comanda(301, '2024-07-01 07:00:00Z',
                                             jsonb_build_array(pg_temp.produs('N-1', NULL, 'Necunoscut')),
                                             '{"order_status":"cancelled"}'));
    ASSERT (SELECT anulata AND modificare_dupa_import IS NULL FROM log_kalvora WHERE id_doc = 301);
    INSERT INTO articol (articol, um, cod_art) VALUES ('Art N', 'buc', NULL);
    PERFORM o_kalvora_cod_ins('SKU', 'N-1', 'Art N', 'op1');
    ASSERT NOT EXISTS (SELECT 1 FROM o_kalvora_reincercabile(ARRAY[301]::bigint[], ARRAY['N-1']));

    BEGIN
        PERFORM * FROM o_kalvora_doc_cmd_c_ins(301, 'op1');
        err := NULL;
    EXCEPTION WHEN OTHERS THEN
        err := SQLERRM;
        stare := SQLSTATE;
    END;
    ASSERT err ~ '^Comanda a fost anulata in Kalvora \(versiunea 2, preluata la [0-9.]+ [0-9:]+\): nu se importa\.$', err;
    ASSERT stare = 'KV001', stare;
    ASSERT pg_temp.erp() = erp_inainte;
    ASSERT (SELECT count(*) FROM log_kalvora_import WHERE id_doc = 301 AND rezultat <> 'esuat') = 0;
    -- The failure the program records says the version it saw.
    PERFORM o_kalvora_import_esuat(301, 'op1', err, 'necesita_interventie');
    ASSERT (SELECT string_agg(versiune::text, ',' ORDER BY id) FROM log_kalvora_import WHERE id_doc = 301) = '1,2';

    -- The shop takes the cancellation back: the order imports as it is now.
    PERFORM pg_temp.logheaza(pg_temp.comanda(301, '2024-07-01 07:00:00Z',
                                             jsonb_build_array(pg_temp.produs('N-1', NULL, 'Necunoscut'))));
    ASSERT pg_temp.versiuni(301) = '1:-:false:false 2:anulata:true:false 3:reactivata:false:false', pg_temp.versiuni(301);
    ASSERT (SELECT NOT anulata FROM log_kalvora WHERE id_doc = 301);
    ASSERT (SELECT array_agg(o) FROM o_kalvora_reincercabile(ARRAY[301]::bigint[], ARRAY['N-1']) o) = ARRAY[301]::bigint[];
    ASSERT (SELECT kyv_nr_doc FROM o_kalvora_doc_cmd_c_ins(301, 'op1')) IS NOT NULL;
    ASSERT (SELECT versiune_importata FROM view_log_kalvora WHERE id_doc = 301) = 3;
END;
$$;

-- ---------------------------------------------------------------------------
-- Marking a change as seen lifts the flag and keeps who and when; a change
-- that came after the one looked at is not marked; a later change flags again.
-- ---------------------------------------------------------------------------

DO $$
DECLARE
    err text;
    v record;
BEGIN
    ASSERT pg_temp.eroare('SELECT o_kalvora_modificare_vazuta(202, ''op1'', 2)')
           = 'Comanda 202 s-a modificat din nou in Kalvora (acum versiunea 3, ati vazut versiunea 2). '
             'Revedeti modificarile inainte de a le marca vazute.',
           pg_temp.eroare('SELECT o_kalvora_modificare_vazuta(202, ''op1'', 2)');
    ASSERT pg_temp.eroare('SELECT o_kalvora_modificare_vazuta(202, ''nimeni'')') ~ 'Utilizatorul "nimeni" nu exista';
    ASSERT pg_temp.eroare('SELECT o_kalvora_modificare_vazuta(999, ''op1'')') ~ 'Comanda Kalvora 999 nu exista';
    ASSERT (SELECT modificare_dupa_import FROM log_kalvora WHERE id_doc = 202) = 'modificata dupa import';

    ASSERT o_kalvora_modificare_vazuta(202, 'op1', 3) = 3;
    ASSERT o_kalvora_modificare_vazuta(203, 'op2') = 2;
    ASSERT NOT EXISTS (SELECT 1 FROM view_log_kalvora WHERE modificare_dupa_import IS NOT NULL);
    ASSERT (SELECT string_agg(concat_ws(' ', id_doc, versiune, vazuta_de, (vazuta_la = localtimestamp)::text), ', '
                              ORDER BY id_doc, versiune)
              FROM log_kalvora_versiune WHERE vazuta_de IS NOT NULL) = '202 3 op1 true, 203 2 op2 true';
    -- Marked again (another operator on the same change): nothing to do.
    ASSERT o_kalvora_modificare_vazuta(202, 'op2') IS NULL;
    ASSERT (SELECT vazuta_de FROM log_kalvora_versiune WHERE id_doc = 202 AND versiune = 3) = 'op1';
    -- The cancelled order stays cancelled; its document stays.
    ASSERT (SELECT anulata AND versiune_importata = 1 FROM log_kalvora WHERE id_doc = 203);
    ASSERT (SELECT count(*) FROM doc WHERE id_doc_kalvora = 203) = 1;

    -- Changed again: flagged again, the imported version still the first.
    PERFORM pg_temp.logheaza(pg_temp.originala(202) || '{"buyer":{"name":"Altcineva"}}');
    ASSERT (SELECT modificare_dupa_import || ' ' || versiune || '/' || versiune_importata FROM log_kalvora WHERE id_doc = 202)
           = 'modificata dupa import 4/1';
    -- Taken back to what was imported, it is still a change the operator should see.
    PERFORM pg_temp.logheaza(pg_temp.originala(202));
    SELECT * INTO v FROM o_kalvora_versiuni(202) WHERE curenta;
    ASSERT v.versiune = 5 AND v.fata_de_import = '{}' AND v.modificari = '{cumparator}', v::text;
    ASSERT (SELECT modificare_dupa_import FROM log_kalvora WHERE id_doc = 202) = 'modificata dupa import';
END;
$$;

-- ---------------------------------------------------------------------------
-- Rows without versions: an order kept aside gets its first version when it
-- is sent whole; a row written without a version (by hand, or before
-- versions were kept) gets its content kept as version 1 before a change.
-- ---------------------------------------------------------------------------

DO $$
BEGIN
    PERFORM o_kalvora_respinse_ins(ARRAY[401]::bigint[], ARRAY['{"order_id":401,"x":"\u0000"}'],
                                   ARRAY['contine \u0000'], ARRAY[1719817200]::numeric[]);
    ASSERT (SELECT versiune FROM log_kalvora WHERE id_doc = 401) = 0;
    PERFORM pg_temp.logheaza(pg_temp.originala(401));
    ASSERT pg_temp.versiuni(401) = '1:-:false:false', pg_temp.versiuni(401);
    ASSERT (SELECT versiune FROM log_kalvora WHERE id_doc = 401) = 1;

    INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c, data_log)
    VALUES (402, pg_temp.originala(402)::text, '2024-07-01 10:00:00', '2024-07-01 12:00:00');
    PERFORM pg_temp.logheaza(pg_temp.originala(402));
    ASSERT NOT EXISTS (SELECT 1 FROM log_kalvora_versiune WHERE id_doc = 402);
    PERFORM pg_temp.logheaza(pg_temp.originala(402) || '{"currency":"EUR"}');
    ASSERT pg_temp.versiuni(402) = '1:-:false:false 2:preturi:false:false', pg_temp.versiuni(402);
    ASSERT (SELECT data_versiune FROM log_kalvora_versiune WHERE id_doc = 402 AND versiune = 1) = '2024-07-01 12:00:00';
    ASSERT (SELECT versiune FROM log_kalvora WHERE id_doc = 402) = 2;

    -- A JSON text by hand that is no order: kept, and the order's content follows it.
    INSERT INTO log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c) VALUES (403, '5', localtimestamp);
    PERFORM pg_temp.logheaza(pg_temp.originala(403));
    ASSERT pg_temp.versiuni(403) = '1:-:false:false 2:alte:false:false', pg_temp.versiuni(403);
    ASSERT (SELECT cmd_c_json FROM log_kalvora_versiune WHERE versiune = 1 AND id_doc = 403) = '5';
END;
$$;

-- ---------------------------------------------------------------------------
-- The company's re-check settings: 14 days and every 60 minutes unless set.
-- ---------------------------------------------------------------------------

DO $$
BEGIN
    INSERT INTO config_kalvora (base_url, token) VALUES ('http://127.0.0.1:1/', 't');
    ASSERT (SELECT reverificare_zile = 14 AND reverificare_interval_minute = 60 FROM config_kalvora);
    UPDATE config_kalvora SET reverificare_zile = 3, reverificare_interval_minute = 24 * 60;
    ASSERT pg_temp.eroare('UPDATE config_kalvora SET reverificare_zile = 0') ~ 'config_kalvora_reverificare_zile_ck';
    ASSERT pg_temp.eroare('UPDATE config_kalvora SET reverificare_zile = NULL') ~ 'null value';
    ASSERT pg_temp.eroare('UPDATE config_kalvora SET reverificare_interval_minute = 0')
           ~ 'config_kalvora_reverificare_interval_minute_ck';
END;
$$;

-- ---------------------------------------------------------------------------
-- A document deleted in the ERP and the order imported again: the new one is
-- made from the current version, which the log then names; the flag of the
-- earlier import is gone.
-- ---------------------------------------------------------------------------
DO $$
DECLARE
    r log_kalvora%ROWTYPE;
BEGIN
    PERFORM pg_temp.logheaza(pg_temp.originala(251));
    PERFORM * FROM o_kalvora_doc_cmd_c_ins(251, 'op1');
    PERFORM pg_temp.logheaza(pg_temp.originala(251) || '{"products":[{"name":"Cana","sku":"A-1","quantity":4,"price_brutto":10,"tax_rate":19}]}');
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 251;
    ASSERT r.versiune = 2 AND r.versiune_importata = 1 AND r.modificare_dupa_import = 'modificata dupa import', r::text;

    DELETE FROM doc_poz p USING doc d
     WHERE d.id_doc_kalvora = 251 AND (p.data_doc, p.tip_doc, p.nr_doc) = (d.data_doc, d.tip_doc, d.nr_doc);
    DELETE FROM doc WHERE id_doc_kalvora = 251;
    PERFORM * FROM o_kalvora_doc_cmd_c_ins(251, 'op2');
    SELECT * INTO r FROM log_kalvora WHERE id_doc = 251;
    ASSERT r.versiune = 2 AND r.versiune_importata IS NULL AND r.modificare_dupa_import IS NULL, r::text;
    ASSERT (SELECT versiune_importata FROM view_log_kalvora WHERE id_doc = 251) = 2;
    ASSERT (SELECT string_agg(rezultat || ' ' || versiune, ',' ORDER BY id) FROM log_kalvora_import WHERE id_doc = 251)
           = 'importat 1,importat 2';
    ASSERT (SELECT cantitate FROM doc_poz p JOIN doc d USING (data_doc, tip_doc, nr_doc)
             WHERE d.id_doc_kalvora = 251 AND p.scv = 1) = 4;
    ASSERT (SELECT importata AND curenta FROM o_kalvora_versiuni(251) WHERE versiune = 2);
END;
$$;
