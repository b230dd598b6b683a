-- o_kalvora_doc_cmd_c_ins: a logged order becomes a customer order.

SET TimeZone = 'Europe/Bucharest';

INSERT INTO eu (denumire, moneda_nationala) VALUES ('Firma Test SRL', 'RON');
INSERT INTO emitent (emitent, este_operator) VALUES ('op1', true);
INSERT INTO emitent (emitent, este_operator, discontinued) VALUES ('plecat', true, true);
INSERT INTO articol (articol, um, cod_art, cod_ean, cod_bare, da_nu_stocabil, discontinued) VALUES
    ('Art SKU A',      'buc',  'A-1',       '1111',  NULL,    true,  false),
    ('Art EAN B',      'buc',  'B-1',       '2222',  NULL,    true,  false),
    ('Art BARE C',     'buc',  NULL,        NULL,    '3333',  true,  false),
    ('Art D1 vechi',   'buc',  'D-1',       NULL,    NULL,    true,  true),
    ('Art D2 nou',     'buc',  'D-1',       NULL,    NULL,    true,  false),
    ('Transport curier','serv','TRANSPORT', NULL,    NULL,    false, false);
INSERT INTO partener (partener, cod_fiscal, email) VALUES
    ('Alfa SRL',  'RO 111-222', 'alfa@example.com'),
    ('Beta SRL',  NULL,         'Beta@Example.com'),
    ('Gamma SRL', NULL,         NULL);

-- A test order: logged from a page, like the fetch does.
CREATE FUNCTION pg_temp.logheaza(pid bigint, pproduse jsonb, pextra jsonb DEFAULT '{}') RETURNS void
LANGUAGE sql AS $$
    SELECT o_kalvora_log_ins(pg_temp.pagina(pg_temp.comanda(pid, '2024-07-01 07:00:00Z', pproduse, pextra)));
$$;

-- Everything an import could leave behind, as one text to compare.
CREATE FUNCTION pg_temp.stare() RETURNS text LANGUAGE sql AS $$
    SELECT concat_ws(' | ',
        (SELECT string_agg(concat_ws(',', data_doc, tip_doc, nr_doc, partener, id_doc_kalvora), ';' ORDER BY nr_doc) FROM doc),
        (SELECT string_agg(concat_ws(',', nr_doc, scv, articol), ';' ORDER BY nr_doc, scv) FROM doc_poz),
        (SELECT string_agg(partener, ';' ORDER BY partener) FROM partener),
        (SELECT string_agg(tip_doc || ultimul_nr, ';' ORDER BY tip_doc) FROM doc_numerotare));
$$;

-- The positions of the document made from an order: "articol qty price vat; ...".
CREATE FUNCTION pg_temp.pozitii(pid bigint) RETURNS text LANGUAGE sql AS $$
    SELECT string_agg(format('%s %s %s %s', p.articol, p.cantitate::float8, p.pret_brut::float8, p.cota_tva::float8),
                      '; ' ORDER BY p.scv)
      FROM doc d JOIN doc_poz p USING (data_doc, tip_doc, nr_doc)
     WHERE d.id_doc_kalvora = pid;
$$;

-- A good import: header, positions 1..n, the view's kyv_* columns, the
-- delivery position, the document's number from the CMDC series.
DO $$
DECLARE
    r record;
    v record;
BEGIN
    PERFORM pg_temp.logheaza(101, jsonb_build_array(
                pg_temp.produs('A-1', '1111', 'Cana', 2, 12.5, 19),
                pg_temp.produs('B-1', NULL, 'Farfurie', 1, 30, 9)),
            '{"delivery_price": 15.5, "currency": "eur"}');
    SELECT * INTO v FROM view_log_kalvora WHERE id_doc = 101;
    ASSERT v.kyv_data_doc IS NULL AND v.kyv_tip_doc IS NULL AND v.kyv_nr_doc IS NULL AND v.kyv_partener IS NULL;

    SELECT * INTO r FROM o_kalvora_doc_cmd_c_ins(101, 'op1');
    ASSERT (r.kyv_data_doc, r.kyv_tip_doc, r.kyv_nr_doc, r.kyv_partener)
           = (current_date, 'CMDC'::varchar, 'KV1'::varchar, 'Client 101'::varchar), r::text;

    SELECT * INTO v FROM view_log_kalvora WHERE id_doc = 101;
    ASSERT (v.kyv_data_doc, v.kyv_tip_doc, v.kyv_nr_doc, v.kyv_partener)
           = (current_date, 'CMDC'::varchar, 'KV1'::varchar, 'Client 101'::varchar), v::text;
    ASSERT (SELECT (moneda, emitent) = ('EUR'::varchar, 'op1'::varchar) FROM doc WHERE id_doc_kalvora = 101);
    ASSERT (SELECT array_agg(scv ORDER BY scv) FROM doc_poz WHERE nr_doc = 'KV1') = ARRAY[1, 2, 3];
    ASSERT pg_temp.pozitii(101) = 'Art SKU A 2 12.5 19; Art EAN B 1 30 9; Transport curier 1 15.5 19',
           pg_temp.pozitii(101);

    -- The next order gets the next number.
    PERFORM pg_temp.logheaza(102, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana')), '{"currency": ""}');
    ASSERT (SELECT kyv_nr_doc FROM o_kalvora_doc_cmd_c_ins(102, 'op1')) = 'KV2';
    ASSERT (SELECT moneda FROM doc WHERE id_doc_kalvora = 102) = 'RON';
END;
$$;

-- Delivery price: only a price above zero makes a transport position.
DO $$
DECLARE
    c record;
    i integer := 200;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('""'::jsonb,   'Art SKU A 1 10 9'),
        ('0',           'Art SKU A 1 10 9'),
        ('null',        'Art SKU A 1 10 9'),
        ('"7.25"',      'Art SKU A 1 10 9; Transport curier 1 7.25 9'),
        ('20',          'Art SKU A 1 10 9; Transport curier 1 20 9')
    ) AS t (livrare, asteptat) LOOP
        i := i + 1;
        PERFORM pg_temp.logheaza(i, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana', 1, 10, 9)),
                                 jsonb_build_object('delivery_price', c.livrare));
        PERFORM o_kalvora_doc_cmd_c_ins(i, 'op1');
        ASSERT pg_temp.pozitii(i) = c.asteptat, format('delivery %s: %s', c.livrare, pg_temp.pozitii(i));
    END LOOP;
END;
$$;

-- Articles: by SKU against cod_art first, then by EAN against cod_ean, then
-- cod_bare; active articles before discontinued ones.
DO $$
DECLARE
    c record;
    i integer := 300;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('A-1',  '2222', 'Art SKU A'),     -- the SKU wins over an EAN of another article
        ('ZZZ',  '2222', 'Art EAN B'),     -- unknown SKU: the EAN decides
        (NULL,   '2222', 'Art EAN B'),
        ('',     '1111', 'Art SKU A'),
        (NULL,   '3333', 'Art BARE C'),    -- EAN found as bar code
        (' B-1 ', NULL,  'Art EAN B'),     -- blanks around the SKU do not matter
        ('D-1',  NULL,   'Art D2 nou')     -- two articles with that code: the active one
    ) AS t (sku, ean, articol) LOOP
        i := i + 1;
        PERFORM pg_temp.logheaza(i, jsonb_build_array(pg_temp.produs(c.sku, c.ean, 'Produs ' || i)));
        PERFORM o_kalvora_doc_cmd_c_ins(i, 'op1');
        ASSERT pg_temp.pozitii(i) = c.articol || ' 1 10 19', format('sku %s ean %s: %s', c.sku, c.ean, pg_temp.pozitii(i));
    END LOOP;
END;
$$;

-- Partners: by VAT id, else by e-mail, else by name; created from the buyer
-- and delivery data when none matches (and found again the next time).
DO $$
DECLARE
    c record;
    i integer := 400;
    p partener%ROWTYPE;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('{"vat_id":"111222","email":"beta@example.com","company":"Gamma SRL"}'::jsonb, 'Alfa SRL'),
        ('{"vat_id":"ro111222","email":"","company":""}',                               'Alfa SRL'),
        ('{"vat_id":"RO999","email":" BETA@example.COM ","company":"Gamma SRL"}',        'Beta SRL'),
        ('{"vat_id":"","email":"altcineva@example.com","company":"gamma srl"}',          'Gamma SRL'),
        ('{"vat_id":"","email":"","company":"","name":"Gamma SRL"}',                     'Gamma SRL'),
        ('{"vat_id":"RO555","email":"delta@example.com","company":"Delta SRL","name":"Dan Delta","phone":"0711"}', 'Delta SRL'),
        ('{"vat_id":"555","email":"","company":"Alt nume"}',                             'Delta SRL'),
        ('{"vat_id":"","email":"","company":"","name":"Ion Pop"}',                       'Ion Pop'),
        ('{"vat_id":"","email":"ion.pop@example.com","company":"","name":"I. Pop"}',     'I. Pop')
    ) AS t (buyer, partener) LOOP
        i := i + 1;
        PERFORM pg_temp.logheaza(i, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana')),
                                 jsonb_build_object('buyer', c.buyer));
        ASSERT (SELECT kyv_partener FROM o_kalvora_doc_cmd_c_ins(i, 'op1')) = c.partener,
               format('buyer %s', c.buyer);
        ASSERT (SELECT kyv_partener FROM view_log_kalvora WHERE id_doc = i) = c.partener;
    END LOOP;

    SELECT * INTO p FROM partener WHERE partener = 'Delta SRL';
    ASSERT (p.cod_fiscal, p.email, p.telefon, p.adresa, p.localitate, p.cod_postal, p.tara, p.persoana_fizica, p.creat_de, p.sursa)
         = ('RO555'::varchar, 'delta@example.com'::varchar, '0711'::varchar, 'Str. Test 406', 'Brasov'::varchar,
            '500001'::varchar, 'RO'::varchar, false, 'op1'::varchar, 'kalvora'::varchar), p::text;
    ASSERT (SELECT persoana_fizica FROM partener WHERE partener = 'Ion Pop');
    -- The buyer found by its VAT id under another name made no new partner.
    ASSERT (SELECT count(*) FROM partener WHERE partener IN ('Delta SRL', 'Ion Pop', 'I. Pop', 'Alt nume')) = 3;
END;
$$;

-- Imports that cannot be done raise a message naming what to fix and leave
-- nothing behind: no header, no positions, no partner, no number used.
DO $$
DECLARE
    c record;
    i integer := 500;
    inainte text;
    err text;
    n bigint;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        -- products without an article: named with SKU, EAN and name, all of them
        ('[{"sku":"A-1","ean":"","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19},
           {"sku":"X-9","ean":"5940000000998","name":"Produs necunoscut","quantity":1,"price_brutto":5,"tax_rate":19}]'::jsonb,
         '{"buyer":{"company":"Epsilon SRL","vat_id":"RO777"}}'::jsonb, 'op1',
         'Fara articol in KYV: produsul cu SKU "X-9", EAN "5940000000998", denumire "Produs necunoscut". '),
        ('[{"sku":"X-1","ean":null,"name":"Unu","quantity":1,"price_brutto":5,"tax_rate":19},
           {"sku":null,"ean":"999","name":"Doi","quantity":1,"price_brutto":5,"tax_rate":19}]',
         '{}', 'op1', 'Fara articol in KYV: 2 produse: SKU "X-1", EAN "", denumire "Unu"; SKU "", EAN "999", denumire "Doi". '),
        ('[]', '{}', 'op1', 'Fara produse.'),
        ('null', '{}', 'op1', 'Fara produse.'),
        ('[{"sku":"A-1","name":"Cana","quantity":0,"price_brutto":5,"tax_rate":19}]', '{}', 'op1', 'Cantitate invalida "0" la produsul "Cana" (SKU "A-1")'),
        ('[{"sku":"A-1","name":"Cana","quantity":"doi","price_brutto":5,"tax_rate":19}]', '{}', 'op1', 'Cantitate invalida "doi"'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"tax_rate":19}]', '{}', 'op1', 'Pret invalid ""'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":-1}]', '{}', 'op1', 'Cota TVA invalida "-1"'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{"delivery_price":"gratis"}', 'op1',
         'Cost de livrare invalid "gratis"'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{"currency":"EURO"}', 'op1',
         'Moneda invalida "EURO"'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{"buyer":{},"delivery":{}}', 'op1',
         'Lipsesc datele cumparatorului'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]',
         '{"buyer":{"email":"nou@example.com"},"delivery":{}}', 'op1', 'Cumparatorul nu are nume'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{}', 'nimeni',
         'Utilizatorul "nimeni" nu exista in KYV'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{}', 'OP1',
         'Utilizatorul "OP1" nu exista in KYV'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{}', NULL,
         'Utilizatorul "" nu exista in KYV'),
        ('[{"sku":"A-1","name":"Cana","quantity":1,"price_brutto":5,"tax_rate":19}]', '{}', 'plecat',
         'Utilizatorul "plecat" este inactiv')
    ) AS t (produse, extra, emitent, mesaj) LOOP
        i := i + 1;
        PERFORM pg_temp.logheaza(i, c.produse, c.extra);
        inainte := pg_temp.stare();
        err := pg_temp.eroare(format('SELECT * FROM o_kalvora_doc_cmd_c_ins(%s, %L)', i, c.emitent));
        -- The reason comes first: the order's number is already on its row.
        ASSERT strpos(err, c.mesaj) = 1, format('order %s: error %s, expected it to start with %s', i, coalesce(err, '(none)'), c.mesaj);
        ASSERT pg_temp.stare() = inainte, format('order %s left something behind', i);
        ASSERT (SELECT kyv_nr_doc IS NULL FROM view_log_kalvora WHERE id_doc = i);
    END LOOP;

    -- The order is not in the log.
    err := pg_temp.eroare('SELECT * FROM o_kalvora_doc_cmd_c_ins(999999, ''op1'')');
    ASSERT err LIKE 'Comanda Kalvora 999999 nu exista in log_kalvora%', err;

    -- A delivery price but no transport article.
    UPDATE articol SET cod_art = 'TRANSP-VECHI' WHERE cod_art = 'TRANSPORT';
    PERFORM pg_temp.logheaza(600, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana')), '{"delivery_price": 9}');
    inainte := pg_temp.stare();
    err := pg_temp.eroare('SELECT * FROM o_kalvora_doc_cmd_c_ins(600, ''op1'')');
    ASSERT err LIKE 'Lipseste articolul de transport%cod_art "TRANSPORT"%', err;
    ASSERT pg_temp.stare() = inainte;
    UPDATE articol SET cod_art = 'TRANSPORT' WHERE cod_art = 'TRANSP-VECHI';

    -- Fixed, the failed order imports with the next free number.
    n := (SELECT count(*) FROM doc);
    ASSERT (SELECT kyv_nr_doc FROM o_kalvora_doc_cmd_c_ins(600, 'op1')) = 'KV' || n + 1,
           (SELECT string_agg(nr_doc, ',') FROM doc);
END;
$$;

-- An order imported already: the same document comes back, no second one.
DO $$
DECLARE
    inainte text := pg_temp.stare();
    r record;
BEGIN
    SELECT * INTO r FROM o_kalvora_doc_cmd_c_ins(101, 'op1');
    ASSERT (r.kyv_data_doc, r.kyv_tip_doc, r.kyv_nr_doc, r.kyv_partener)
           = (current_date, 'CMDC'::varchar, 'KV1'::varchar, 'Client 101'::varchar), r::text;
    ASSERT pg_temp.stare() = inainte;
    -- Even re-fetched with other products.
    PERFORM pg_temp.logheaza(101, jsonb_build_array(pg_temp.produs('B-1', NULL, 'Alt produs')));
    PERFORM o_kalvora_doc_cmd_c_ins(101, 'op1');
    ASSERT pg_temp.stare() = inainte;
    -- The unique link refuses a second document for an order even when written by hand.
    ASSERT pg_temp.eroare($q$INSERT INTO doc (data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora)
                              VALUES (current_date, 'CMDC', 'MANUAL1', 'Alfa SRL', 'op1', 101)$q$)
           LIKE '%doc_id_doc_kalvora_uk%';
END;
$$;

-- A position's article can be replaced by another article (the article
-- picker), never by one the article list does not hold.
DO $$
DECLARE
    n integer;
BEGIN
    UPDATE doc_poz SET articol = 'Art BARE C' WHERE data_doc = current_date AND tip_doc = 'CMDC' AND nr_doc = 'KV1' AND scv = 2;
    GET DIAGNOSTICS n = ROW_COUNT;
    ASSERT n = 1;
    ASSERT pg_temp.pozitii(101) = 'Art SKU A 2 12.5 19; Art BARE C 1 30 9; Transport curier 1 15.5 19', pg_temp.pozitii(101);
    ASSERT pg_temp.eroare($q$UPDATE doc_poz SET articol = 'Nu e articol' WHERE nr_doc = 'KV1' AND scv = 2$q$)
           = 'Articolul "Nu e articol" nu exista in KYV. Alegeti articolul din lista, cu butonul "..." din coloana articol.';
END;
$$;

-- err_la_import: the commit that makes (or finds) an order's document also
-- empties the order's last error, and the view never shows a text beside a
-- document; an order without one keeps its last error.
DO $$
BEGIN
    PERFORM pg_temp.logheaza(901, jsonb_build_array(pg_temp.produs('NU-EXISTA', NULL, 'Lipsa')));
    PERFORM pg_temp.logheaza(902, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana')));
    -- Earlier attempts failed and the program stored their messages.
    UPDATE log_kalvora SET err_la_import = 'Articol lipsa' WHERE id_doc IN (901, 902);

    -- Failing again leaves the text as it was.
    ASSERT pg_temp.eroare($q$SELECT o_kalvora_doc_cmd_c_ins(901, 'op1')$q$) LIKE '%NU-EXISTA%';
    ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 901) = 'Articol lipsa';
    ASSERT (SELECT err_la_import FROM view_log_kalvora WHERE id_doc = 901) = 'Articol lipsa';

    -- A good import empties it, in the table and in the view.
    PERFORM o_kalvora_doc_cmd_c_ins(902, 'op1');
    ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 902) = '';
    ASSERT (SELECT err_la_import FROM view_log_kalvora WHERE id_doc = 902) = '';

    -- A failed attempt's text written late (the connection broke after the
    -- document was made) does not show beside the document; importing again
    -- finds the document and empties it, with no second document.
    UPDATE log_kalvora SET err_la_import = 'Conexiunea la baza de date s-a pierdut' WHERE id_doc = 902;
    ASSERT (SELECT err_la_import FROM view_log_kalvora WHERE id_doc = 902) = '';
    ASSERT (SELECT kyv_nr_doc IS NOT NULL FROM view_log_kalvora WHERE id_doc = 902);
    PERFORM o_kalvora_doc_cmd_c_ins(902, 'op1');
    ASSERT (SELECT err_la_import FROM log_kalvora WHERE id_doc = 902) = '';
    ASSERT (SELECT count(*) FROM doc WHERE id_doc_kalvora = 902) = 1;
    ASSERT (SELECT err_la_import FROM view_log_kalvora WHERE id_doc = 901) = 'Articol lipsa';
END;
$$;
