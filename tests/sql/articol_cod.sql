-- Shop codes mapped to articles (articol_cod_kalvora, o_kalvora_cod_ins): the
-- import uses a mapping after the article list's own codes, a code is mapped
-- once, a mapped article stays; the list of an order's unknown products and
-- the orders a new mapping mends (o_kalvora_produse_necunoscute,
-- o_kalvora_reincercabile).

SET TimeZone = 'Europe/Bucharest';

INSERT INTO eu (denumire, moneda_nationala) VALUES ('Firma Test SRL', 'RON');
INSERT INTO emitent (emitent, este_operator) VALUES ('op1', true), ('op2', true);
INSERT INTO articol (articol, um, cod_art, cod_ean, cod_bare) VALUES
    ('Art A',      'buc', 'A-1',  '1111', NULL),
    ('Art B',      'buc', 'B-1',  NULL,   '2222'),
    ('Art Map 1',  'buc', NULL,   NULL,   NULL),
    ('Art Map 2',  'buc', NULL,   NULL,   NULL),
    ('Art Map U',  'buc', NULL,   NULL,   NULL),
    ('Art Liber',  'buc', NULL,   NULL,   NULL),
    ('Transport',  'serv', 'TRANSPORT', NULL, NULL);

-- "SQLSTATE constraint: message" of the error running pstmt raises, or null.
CREATE FUNCTION pg_temp.eroare_cod(pstmt text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
    vstare text;
    vconstr text;
    vmesaj text;
BEGIN
    EXECUTE pstmt;
    RETURN NULL;
EXCEPTION WHEN OTHERS THEN
    GET STACKED DIAGNOSTICS vstare = RETURNED_SQLSTATE, vconstr = CONSTRAINT_NAME, vmesaj = MESSAGE_TEXT;
    RETURN format('%s %s: %s', vstare, coalesce(nullif(vconstr, ''), '-'), vmesaj);
END;
$$;

CREATE FUNCTION pg_temp.logheaza(pid bigint, pproduse jsonb, pextra jsonb DEFAULT '{}') RETURNS void
LANGUAGE sql AS $$
    SELECT o_kalvora_log_ins(pg_temp.pagina(pg_temp.comanda(pid, '2024-07-01 07:00:00Z', pproduse, pextra)));
$$;

CREATE FUNCTION pg_temp.articole(pid bigint) RETURNS text LANGUAGE sql AS $$
    SELECT string_agg(p.articol, '; ' ORDER BY p.scv)
      FROM doc d JOIN doc_poz p USING (data_doc, tip_doc, nr_doc)
     WHERE d.id_doc_kalvora = pid;
$$;

-- An order's unknown products as one text: "nr sku ean name qty; ...".
CREATE FUNCTION pg_temp.necunoscute(pid bigint) RETURNS text LANGUAGE sql AS $$
    SELECT string_agg(format('%s %s %s %s %s', nr, coalesce(sku, '-'), coalesce(ean, '-'), denumire, cantitate::float8),
                      '; ' ORDER BY nr)
      FROM o_kalvora_produse_necunoscute(pid);
$$;

-- The import as the program runs it: the call, and on failure the failure record.
CREATE FUNCTION pg_temp.importa(pid bigint) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
    err text := pg_temp.eroare(format('SELECT * FROM o_kalvora_doc_cmd_c_ins(%s, %L)', pid, 'op1'));
BEGIN
    IF err IS NOT NULL THEN
        PERFORM o_kalvora_import_esuat(pid, 'op1', err);
    END IF;
    RETURN err;
END;
$$;

-- Mapping: what is stored, and what is refused, with the message the operator
-- reads; a code already mapped is a unique violation of articol_cod_kalvora_pk.
DO $$
DECLARE
    c record;
    err text;
    inainte text;
BEGIN
    PERFORM o_kalvora_cod_ins('SKU', 'X-1', 'Art Map 1', 'op1');
    PERFORM o_kalvora_cod_ins(' ean ', ' 5940000000998 ', 'Art Map 2', 'op2');
    -- The same text as the other kind of code is another code.
    PERFORM o_kalvora_cod_ins('EAN', 'X-1', 'Art Map 2', 'op1');
    ASSERT (SELECT string_agg(concat_ws(',', tip_cod, cod, articol, emitent, data_mapare IS NOT NULL), ' | '
                              ORDER BY tip_cod, cod) FROM articol_cod_kalvora)
           = 'EAN,5940000000998,Art Map 2,op2,t | EAN,X-1,Art Map 2,op1,t | SKU,X-1,Art Map 1,op1,t',
           (SELECT string_agg(t::text, ' | ') FROM articol_cod_kalvora t);

    FOR c IN SELECT * FROM (VALUES
        ($q$SELECT o_kalvora_cod_ins('SKU', 'X-1', 'Art Map 2', 'op2')$q$,
         '23505 articol_cod_kalvora_pk: Codul SKU "X-1" este deja asociat articolului "Art Map 1" (de op1, la '),
        ($q$SELECT o_kalvora_cod_ins('sku', '  X-1 ', 'Art Map 1', 'op1')$q$,
         '23505 articol_cod_kalvora_pk: Codul SKU "X-1" este deja asociat articolului "Art Map 1"'),
        ($q$SELECT o_kalvora_cod_ins('EAN', '5940000000998', 'Art Map 1', 'op1')$q$,
         '23505 articol_cod_kalvora_pk: Codul EAN "5940000000998" este deja asociat articolului "Art Map 2" (de op2'),
        ($q$INSERT INTO articol_cod_kalvora (tip_cod, cod, articol, emitent) VALUES ('SKU', 'X-1', 'Art Map 2', 'op1')$q$,
         '23505 articol_cod_kalvora_pk: duplicate key'),
        ($q$SELECT o_kalvora_cod_ins('UPC', 'X-9', 'Art Map 1', 'op1')$q$,
         'P0001 -: Tipul de cod "UPC" nu este SKU sau EAN.'),
        ($q$SELECT o_kalvora_cod_ins('SKU', '  ', 'Art Map 1', 'op1')$q$,
         'P0001 -: Nu s-a indicat codul SKU de asociat unui articol.'),
        ($q$SELECT o_kalvora_cod_ins('SKU', NULL, 'Art Map 1', 'op1')$q$,
         'P0001 -: Nu s-a indicat codul SKU de asociat unui articol.'),
        ($q$SELECT o_kalvora_cod_ins('SKU', 'X-9', 'Nu e articol', 'op1')$q$,
         '23503 -: Articolul "Nu e articol" nu exista in KYV.'),
        ($q$SELECT o_kalvora_cod_ins('SKU', 'X-9', 'Art Map 1', 'nimeni')$q$,
         'P0001 -: Utilizatorul "nimeni" nu exista in KYV'),
        ($q$INSERT INTO articol_cod_kalvora (tip_cod, cod, articol, emitent) VALUES ('SKU', ' X-9', 'Art Map 1', 'op1')$q$,
         '23514 articol_cod_kalvora_cod_ck:'),
        ($q$INSERT INTO articol_cod_kalvora (tip_cod, cod, articol, emitent) VALUES ('UPC', 'X-9', 'Art Map 1', 'op1')$q$,
         '23514 articol_cod_kalvora_tip_cod_ck:')
    ) AS t (stmt, mesaj) LOOP
        inainte := (SELECT string_agg(t::text, ' | ' ORDER BY tip_cod, cod) FROM articol_cod_kalvora t);
        err := pg_temp.eroare_cod(c.stmt);
        ASSERT starts_with(err, c.mesaj), format('%s: %s, expected %s', c.stmt, coalesce(err, '(no error)'), c.mesaj);
        ASSERT (SELECT string_agg(t::text, ' | ' ORDER BY tip_cod, cod) FROM articol_cod_kalvora t) = inainte, c.stmt;
    END LOOP;
END;
$$;

-- A mapped article cannot be deleted; one no mapping names can. A renamed
-- article keeps its codes.
DO $$
DECLARE
    err text;
BEGIN
    err := pg_temp.eroare_cod($q$DELETE FROM articol WHERE articol = 'Art Map 1'$q$);
    ASSERT starts_with(err, '23503 articol_cod_kalvora_articol_fk:'), coalesce(err, '(deleted)');
    ASSERT EXISTS (SELECT 1 FROM articol WHERE articol = 'Art Map 1');
    ASSERT pg_temp.eroare_cod($q$DELETE FROM articol WHERE articol = 'Art Liber'$q$) IS NULL;

    UPDATE articol SET articol = 'Art Map 2 redenumit' WHERE articol = 'Art Map 2';
    ASSERT (SELECT array_agg(cod ORDER BY cod) FROM articol_cod_kalvora WHERE articol = 'Art Map 2 redenumit')
           = ARRAY['5940000000998', 'X-1']::varchar[];
    UPDATE articol SET articol = 'Art Map 2' WHERE articol = 'Art Map 2 redenumit';
    -- Unmapped, it can go.
    DELETE FROM articol_cod_kalvora WHERE articol = 'Art Map 2' AND tip_cod = 'EAN' AND cod = 'X-1';
    INSERT INTO articol (articol, um) VALUES ('Art Temporar', 'buc');
    PERFORM o_kalvora_cod_ins('SKU', 'TMP-1', 'Art Temporar', 'op1');
    DELETE FROM articol_cod_kalvora WHERE cod = 'TMP-1';
    ASSERT pg_temp.eroare_cod($q$DELETE FROM articol WHERE articol = 'Art Temporar'$q$) IS NULL;
END;
$$;

-- The import: the article list's codes first (SKU, then EAN as cod_ean or
-- cod_bare), then the mapped SKU, then the mapped EAN. A mapping named by an
-- article's own code later never takes over from it.
INSERT INTO articol_cod_kalvora (tip_cod, cod, articol, emitent) VALUES
    ('SKU', 'B-1', 'Art Map 1', 'op1'),
    ('EAN', '2222', 'Art Map 2', 'op1');
DO $$
DECLARE
    c record;
    i integer := 100;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('X-1',  NULL,             'Art Map 1'),    -- mapped SKU
        (' X-1 ', '',              'Art Map 1'),    -- blanks around it do not matter
        ('NOPE', '5940000000998',  'Art Map 2'),    -- unknown SKU, mapped EAN
        (NULL,   '5940000000998',  'Art Map 2'),
        ('X-1',  '5940000000998',  'Art Map 1'),    -- the mapped SKU before the mapped EAN
        ('B-1',  NULL,             'Art B'),        -- direct SKU over its own mapping
        ('NOPE', '2222',           'Art B'),        -- direct bar code over its own mapping
        ('X-1',  '1111',           'Art A'),        -- a direct EAN over a mapped SKU
        ('A-1',  '5940000000998',  'Art A')         -- a direct SKU over a mapped EAN
    ) AS t (sku, ean, articol) LOOP
        i := i + 1;
        PERFORM pg_temp.logheaza(i, jsonb_build_array(pg_temp.produs(c.sku, c.ean, 'Produs ' || i)));
        PERFORM o_kalvora_doc_cmd_c_ins(i, 'op1');
        ASSERT pg_temp.articole(i) = c.articol, format('sku %s ean %s: %s', c.sku, c.ean, pg_temp.articole(i));
    END LOOP;
END;
$$;

-- Unknown products and the orders to retry, over a small order log:
--   701 one unknown product (U-1) among known ones, failed
--   702 two unknown products (U-1; U-2 with EAN 7777), failed
--   703 one product known only once X-3 is mapped, failed
--   704 U-1, failed, then imported (its article carried U-1 for a while);
--       a late failure text stands beside its document
--   705 known products, failed for another reason (currency)
--   706 U-1 with a quantity of 0: failed on the quantity
--   707 U-1, never tried (no error)
--   708 U-1, failed, but not on the operator's list
DO $$
DECLARE
    lista bigint[] := ARRAY[707, 706, 705, 704, 703, 702, 701, 701, 999];
BEGIN
    PERFORM pg_temp.logheaza(701, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana', 2),
                                                    pg_temp.produs('U-1', NULL, 'Unu', 3)));
    PERFORM pg_temp.logheaza(702, jsonb_build_array(pg_temp.produs('U-1', '', 'Unu'),
                                                    pg_temp.produs('U-2', '7777', 'Doi', 1.5)));
    PERFORM pg_temp.logheaza(703, jsonb_build_array(pg_temp.produs('B-1', NULL, 'Be'),
                                                    pg_temp.produs(' X-3 ', NULL, 'Trei')));
    PERFORM pg_temp.logheaza(704, jsonb_build_array(pg_temp.produs('U-1', NULL, 'Unu')));
    PERFORM pg_temp.logheaza(705, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana')), '{"currency": "EURO"}');
    PERFORM pg_temp.logheaza(706, jsonb_build_array(pg_temp.produs('U-1', NULL, 'Unu', 0)));
    PERFORM pg_temp.logheaza(707, jsonb_build_array(pg_temp.produs('A-1', NULL, 'Cana'),
                                                    pg_temp.produs('U-1', NULL, 'Unu')));
    PERFORM pg_temp.logheaza(708, jsonb_build_array(pg_temp.produs('U-1', NULL, 'Unu')));

    ASSERT pg_temp.importa(701) LIKE 'Fara articol in KYV: produsul cu SKU "U-1", EAN "", denumire "Unu".%';
    ASSERT pg_temp.importa(702) LIKE 'Fara articol in KYV: 2 produse%';
    ASSERT pg_temp.importa(703) LIKE '%SKU "X-3"%';
    ASSERT pg_temp.importa(704) LIKE '%SKU "U-1"%';
    ASSERT pg_temp.importa(705) LIKE 'Moneda invalida%';
    ASSERT pg_temp.importa(706) LIKE 'Cantitate invalida "0"%';
    ASSERT pg_temp.importa(708) LIKE '%SKU "U-1"%';
    UPDATE articol SET cod_art = 'U-1' WHERE articol = 'Art Map U';
    ASSERT pg_temp.importa(704) IS NULL;
    UPDATE articol SET cod_art = NULL WHERE articol = 'Art Map U';
    PERFORM o_kalvora_import_esuat(704, 'op1', 'Conexiunea la baza de date s-a pierdut');

    -- Before any of these codes is mapped.
    ASSERT pg_temp.necunoscute(701) = '2 U-1 - Unu 3', pg_temp.necunoscute(701);
    ASSERT pg_temp.necunoscute(702) = '1 U-1 - Unu 1; 2 U-2 7777 Doi 1.5', pg_temp.necunoscute(702);
    ASSERT pg_temp.necunoscute(703) = '2 X-3 - Trei 1', pg_temp.necunoscute(703);
    ASSERT pg_temp.necunoscute(704) = '1 U-1 - Unu 1', pg_temp.necunoscute(704);
    ASSERT pg_temp.necunoscute(705) IS NULL;
    ASSERT pg_temp.necunoscute(706) = '1 U-1 - Unu 0', pg_temp.necunoscute(706);
    ASSERT pg_temp.necunoscute(999) IS NULL;
    ASSERT (SELECT count(*) FROM o_kalvora_reincercabile(lista, ARRAY['U-1', 'X-3'])) = 0;

    PERFORM o_kalvora_cod_ins('SKU', 'U-1', 'Art Map U', 'op1');
    PERFORM o_kalvora_cod_ins('SKU', 'X-3', 'Art Map 1', 'op1');

    ASSERT pg_temp.necunoscute(701) IS NULL;
    ASSERT pg_temp.necunoscute(702) = '2 U-2 7777 Doi 1.5', pg_temp.necunoscute(702);
    ASSERT pg_temp.necunoscute(703) IS NULL;
    ASSERT pg_temp.necunoscute(704) IS NULL;

    ASSERT (SELECT array_agg(r) FROM o_kalvora_reincercabile(lista, ARRAY['U-1', 'X-3']) r) = ARRAY[706, 703, 701]::bigint[],
           (SELECT array_agg(r)::text FROM o_kalvora_reincercabile(lista, ARRAY['U-1', 'X-3']) r);
    ASSERT (SELECT array_agg(r) FROM o_kalvora_reincercabile(ARRAY[701, 703, 706], ARRAY[' X-3 ', '']) r) = ARRAY[703]::bigint[];
    ASSERT (SELECT array_agg(r) FROM o_kalvora_reincercabile(lista, ARRAY['U-1']) r) = ARRAY[706, 701]::bigint[];
    ASSERT (SELECT count(*) FROM o_kalvora_reincercabile(lista, ARRAY['7777', 'U-2'])) = 0;
    ASSERT (SELECT count(*) FROM o_kalvora_reincercabile(lista, '{}')) = 0;
    ASSERT (SELECT count(*) FROM o_kalvora_reincercabile('{}', ARRAY['U-1'])) = 0;
    ASSERT (SELECT count(*) FROM o_kalvora_reincercabile(NULL, NULL)) = 0;

    -- A mapped EAN mends 702, found by either of its codes.
    PERFORM o_kalvora_cod_ins('EAN', '7777', 'Art Map 2', 'op1');
    ASSERT pg_temp.necunoscute(702) IS NULL;
    ASSERT (SELECT array_agg(r) FROM o_kalvora_reincercabile(lista, ARRAY['7777']) r) = ARRAY[702]::bigint[];
    ASSERT (SELECT array_agg(r) FROM o_kalvora_reincercabile(ARRAY[702, 708], ARRAY['U-1']) r) = ARRAY[702, 708]::bigint[];

    -- Retrying the candidates: the mended ones import with the mapped
    -- articles, the one with a wrong quantity says so again.
    ASSERT pg_temp.importa(703) IS NULL;
    ASSERT pg_temp.importa(701) IS NULL;
    ASSERT pg_temp.importa(706) LIKE 'Cantitate invalida "0"%';
    ASSERT pg_temp.articole(701) = 'Art A; Art Map U', pg_temp.articole(701);
    ASSERT pg_temp.articole(703) = 'Art B; Art Map 1', pg_temp.articole(703);
    ASSERT (SELECT array_agg(r) FROM o_kalvora_reincercabile(lista, ARRAY['U-1', 'X-3', '7777']) r) = ARRAY[706, 702]::bigint[];
END;
$$;

-- The result columns the program reads.
CREATE TEMP VIEW q_necunoscute AS SELECT * FROM o_kalvora_produse_necunoscute(NULL::bigint);
CREATE TEMP VIEW q_reincercabile AS SELECT * FROM o_kalvora_reincercabile(NULL::bigint[], NULL::text[]);
DO $$
BEGIN
    ASSERT pg_temp.coloane('q_necunoscute') = 'nr integer, sku text, ean text, denumire text, cantitate numeric',
           pg_temp.coloane('q_necunoscute');
    ASSERT pg_temp.coloane('q_reincercabile') = 'o_kalvora_reincercabile bigint', pg_temp.coloane('q_reincercabile');
END;
$$;
