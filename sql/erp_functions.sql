-- KYV ERP database: the view and the functions wKalvora works with.
--
-- Loaded by erp.sql for a new database, and by erp_upgrade.sql for one an
-- earlier version made: every object here is created or replaced, so the
-- file may run again on a database that has them.

SET client_min_messages = warning;

-- ---------------------------------------------------------------------------
-- The order log with the document made from each order
-- ---------------------------------------------------------------------------

-- err_la_import shows only for orders without a document: a text stored after
-- the document was made (a late write of a failed attempt) never shows beside it.
CREATE OR REPLACE VIEW view_log_kalvora AS
SELECT l.id_doc,
       l.data_confirmare_cmd_c,
       CASE WHEN d.id_doc_kalvora IS NULL THEN l.err_la_import ELSE '' END AS err_la_import,
       l.data_log,
       l.data_creare,
       d.data_doc  AS kyv_data_doc,
       d.tip_doc   AS kyv_tip_doc,
       d.nr_doc    AS kyv_nr_doc,
       d.partener  AS kyv_partener,
       l.id_doc_extern,
       l.sursa_cmd,
       -- The order as it is now, and what the status views filter on.
       l.versiune,
       l.anulata,
       CASE WHEN d.id_doc_kalvora IS NOT NULL THEN coalesce(l.versiune_importata, nullif(l.versiune, 0)) END
           AS versiune_importata,
       l.modificare_dupa_import
  FROM log_kalvora l
  LEFT JOIN doc d ON d.id_doc_kalvora = l.id_doc;
COMMENT ON VIEW view_log_kalvora IS 'Comenzile Kalvora cu documentul KYV creat din fiecare (kyv_* nule pana la import)';
COMMENT ON COLUMN view_log_kalvora.modificare_dupa_import IS
    'modificata dupa import / anulata dupa import, pana cand operatorul marcheaza schimbarea ca vazuta; gol altfel';

-- ---------------------------------------------------------------------------
-- Helpers
-- ---------------------------------------------------------------------------

-- A JSON member as a number: null when absent, JSON null, empty text or not a
-- number (numbers sent as strings are accepted).
CREATE OR REPLACE FUNCTION f_json_numar(pobj json, pkey text) RETURNS numeric
    LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
    v text := btrim(pobj ->> pkey);
BEGIN
    IF v IS NULL OR v !~ '^[-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][-+]?[0-9]+)?$' THEN
        RETURN NULL;
    END IF;
    RETURN v::numeric;
EXCEPTION WHEN numeric_value_out_of_range OR invalid_text_representation THEN
    RETURN NULL;
END;
$$;

-- A JSON member as text: null when absent or JSON null; blanks trimmed.
CREATE OR REPLACE FUNCTION f_json_text(pobj json, pkey text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN btrim(pobj ->> pkey);

-- A time member as sent, for a note the operator reads: the JSON value
-- (shortened), and the UTC time it stands for when it is a number of seconds
-- PostgreSQL can show as a time.
CREATE OR REPLACE FUNCTION f_json_secunde_text(pobj json, pkey text) RETURNS text
    LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
    vtext text := coalesce(left(pobj -> pkey #>> '{}', 60), '(lipsa)');
    vsec  numeric := f_json_numar(pobj, pkey);
BEGIN
    IF vsec IS NOT NULL AND abs(vsec) < 9e12 THEN
        RETURN vtext || ' (' || (to_timestamp(trunc(vsec)) AT TIME ZONE 'UTC')::text || ' UTC)';
    END IF;
    RETURN vtext;
END;
$$;

-- Whether Unix seconds are a plausible time for an order: from 2000-01-01
-- 00:00:00 UTC to one day after the server's clock; null for null. The log
-- and the orders kept aside judge a time by the same rule.
CREATE OR REPLACE FUNCTION f_kalvora_secunde_plauzibile(psecunde numeric) RETURNS boolean
    LANGUAGE sql STABLE PARALLEL SAFE
    RETURN psecunde BETWEEN 946684800 AND extract(epoch FROM now()) + 86400;

-- The article a product of an order stands for, or null. The article list's
-- own codes come first: the SKU against cod_art, else the EAN against cod_ean,
-- then cod_bare (active articles first); only then the codes an operator
-- mapped (articol_cod_kalvora), the SKU's mapping before the EAN's. The
-- import, the list of unknown products and the retry candidates all ask here,
-- so that they never disagree about a product. Codes come trimmed, null when
-- blank.
CREATE OR REPLACE FUNCTION f_kalvora_articol(psku text, pean text) RETURNS varchar(200)
    LANGUAGE sql STABLE PARALLEL SAFE AS $$
    SELECT coalesce(
        (SELECT a.articol FROM articol a
          WHERE a.cod_art = psku
          ORDER BY a.discontinued, a.articol LIMIT 1),
        (SELECT a.articol FROM articol a
          WHERE a.cod_ean = pean OR a.cod_bare = pean
          ORDER BY a.discontinued, (a.cod_ean = pean) DESC NULLS LAST, a.articol LIMIT 1),
        (SELECT m.articol FROM articol_cod_kalvora m WHERE m.tip_cod = 'SKU' AND m.cod = psku),
        (SELECT m.articol FROM articol_cod_kalvora m WHERE m.tip_cod = 'EAN' AND m.cod = pean));
$$;

-- The products of a logged order (its cmd_c_json), numbered from 1 in the
-- order's own order, codes and name trimmed (codes null when blank). A text
-- that is no order with a product list has no products here; members that are
-- not objects are skipped (the import refuses such an order by itself).
CREATE OR REPLACE FUNCTION f_kalvora_produse(pjson text)
    RETURNS TABLE (nr integer, sku text, ean text, denumire text, cantitate numeric)
    LANGUAGE plpgsql STABLE AS $$
DECLARE
    vcmd json;
BEGIN
    BEGIN
        vcmd := pjson::json;
    EXCEPTION WHEN invalid_text_representation THEN
        RETURN;
    END;
    IF json_typeof(vcmd) IS DISTINCT FROM 'object' OR json_typeof(vcmd -> 'products') IS DISTINCT FROM 'array' THEN
        RETURN;
    END IF;
    RETURN QUERY
    SELECT e.poz::integer,
           nullif(f_json_text(e.produs, 'sku'), ''),
           nullif(f_json_text(e.produs, 'ean'), ''),
           coalesce(f_json_text(e.produs, 'name'), ''),
           f_json_numar(e.produs, 'quantity')
      FROM json_array_elements(vcmd -> 'products') WITH ORDINALITY AS e (produs, poz)
     WHERE json_typeof(e.produs) = 'object'
     ORDER BY e.poz;
END;
$$;

-- Whether an order object says the shop cancelled it: its member
-- "order_status" is "cancelled" (or "canceled"), in any case and with blanks
-- around it. Any other value, or none, is a live order.
CREATE OR REPLACE FUNCTION f_kalvora_anulata(pcmd jsonb) RETURNS boolean
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN coalesce(lower(btrim(pcmd ->> 'order_status')) IN ('cancelled', 'canceled'), false);

-- The products of an order object grouped by what they are (SKU, EAN and
-- name): how many of them, their quantities summed, and the prices and VAT
-- rates they are sold at, each once (a line split in two at the same price
-- changes no price). Two versions of an order are compared product by product
-- on these.
CREATE OR REPLACE FUNCTION f_kalvora_produse_grupate(pcmd jsonb)
    RETURNS TABLE (cheie text, cate bigint, cantitate numeric, preturi text)
    LANGUAGE sql IMMUTABLE AS $$
    SELECT concat_ws('|', coalesce(btrim(e ->> 'sku'), ''), coalesce(btrim(e ->> 'ean'), ''),
                     coalesce(btrim(e ->> 'name'), '')),
           count(*),
           sum(f_json_numar(e::json, 'quantity')),
           string_agg(DISTINCT concat_ws('/', f_json_numar(e::json, 'price_brutto'), f_json_numar(e::json, 'tax_rate')),
                      ',' ORDER BY concat_ws('/', f_json_numar(e::json, 'price_brutto'), f_json_numar(e::json, 'tax_rate')))
      FROM jsonb_array_elements(CASE WHEN jsonb_typeof(pcmd -> 'products') = 'array' THEN pcmd -> 'products'
                                     ELSE '[]'::jsonb END) e
     WHERE jsonb_typeof(e) = 'object'
     GROUP BY 1;
$$;

-- What differs between two versions of an order, in the words the order log
-- keeps (log_kalvora_versiune.modificari), in this order: produse (a product
-- added, removed or replaced), cantitati (a product's quantity), preturi (a
-- product's price or VAT rate, the currency), livrare (the delivery address
-- or its price), cumparator (the buyer), anulata / reactivata (the shop
-- cancelled the order / took the cancellation back), alte (anything else).
-- Empty when the two are the same order.
CREATE OR REPLACE FUNCTION f_kalvora_modificari(pvechi jsonb, pnou jsonb) RETURNS text[]
    LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    vrez    text[] := '{}';
    c_chei  constant text[] := ARRAY['products', 'currency', 'delivery', 'delivery_price', 'buyer', 'order_status'];
BEGIN
    IF pvechi IS NOT DISTINCT FROM pnou THEN
        RETURN vrez;
    END IF;
    -- Not two order objects (a text written by hand): different, but not in a known way.
    IF jsonb_typeof(pvechi) IS DISTINCT FROM 'object' OR jsonb_typeof(pnou) IS DISTINCT FROM 'object' THEN
        RETURN ARRAY['alte'];
    END IF;
    IF EXISTS (SELECT 1 FROM f_kalvora_produse_grupate(pvechi) v
                 FULL JOIN f_kalvora_produse_grupate(pnou) n USING (cheie)
                WHERE v.cheie IS NULL OR n.cheie IS NULL OR v.cate <> n.cate) THEN
        vrez := vrez || 'produse'::text;
    END IF;
    IF EXISTS (SELECT 1 FROM f_kalvora_produse_grupate(pvechi) v
                 JOIN f_kalvora_produse_grupate(pnou) n USING (cheie)
                WHERE v.cantitate IS DISTINCT FROM n.cantitate) THEN
        vrez := vrez || 'cantitati'::text;
    END IF;
    IF EXISTS (SELECT 1 FROM f_kalvora_produse_grupate(pvechi) v
                 JOIN f_kalvora_produse_grupate(pnou) n USING (cheie)
                WHERE v.preturi IS DISTINCT FROM n.preturi)
       OR (pvechi -> 'currency') IS DISTINCT FROM (pnou -> 'currency') THEN
        vrez := vrez || 'preturi'::text;
    END IF;
    -- Products that only moved on the list are still a change of the list.
    IF cardinality(vrez) = 0 AND (pvechi -> 'products') IS DISTINCT FROM (pnou -> 'products') THEN
        vrez := vrez || 'produse'::text;
    END IF;
    IF (pvechi -> 'delivery') IS DISTINCT FROM (pnou -> 'delivery')
       OR (pvechi -> 'delivery_price') IS DISTINCT FROM (pnou -> 'delivery_price') THEN
        vrez := vrez || 'livrare'::text;
    END IF;
    IF (pvechi -> 'buyer') IS DISTINCT FROM (pnou -> 'buyer') THEN
        vrez := vrez || 'cumparator'::text;
    END IF;
    IF f_kalvora_anulata(pnou) AND NOT f_kalvora_anulata(pvechi) THEN
        vrez := vrez || 'anulata'::text;
    ELSIF f_kalvora_anulata(pvechi) AND NOT f_kalvora_anulata(pnou) THEN
        vrez := vrez || 'reactivata'::text;
    END IF;
    IF (coalesce(pvechi, '{}') - c_chei) IS DISTINCT FROM (coalesce(pnou, '{}') - c_chei)
       OR (cardinality(vrez) = 0
           AND (pvechi -> 'order_status') IS DISTINCT FROM (pnou -> 'order_status')) THEN
        vrez := vrez || 'alte'::text;
    END IF;
    RETURN vrez;
END;
$$;

-- A stored order text as jsonb; null for null or for a text that is no JSON.
CREATE OR REPLACE FUNCTION f_kalvora_jsonb(ptext text) RETURNS jsonb
    LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    RETURN ptext::jsonb;
EXCEPTION WHEN invalid_text_representation OR untranslatable_character THEN
    RETURN NULL;
END;
$$;

-- Whether an order sent again is the one logged: the same content (the same
-- text, or the same JSON written otherwise) and, when it brings a plausible
-- confirmation time (pconf, local time), the time the row lists.
CREATE OR REPLACE FUNCTION f_kalvora_la_fel(plog_json text, plog_conf timestamp, ptext text, pcmd jsonb, pconf timestamp)
    RETURNS boolean
    LANGUAGE sql IMMUTABLE
    RETURN plog_json IS NOT NULL
       AND (plog_json = ptext OR f_kalvora_jsonb(plog_json) = pcmd)
       AND (pconf IS NULL OR plog_conf = pconf);

-- ---------------------------------------------------------------------------
-- o_kalvora_log_ins: log one page of the order service's getOrders answer
-- ---------------------------------------------------------------------------
--
-- The page: {"status":"SUCCESS","orders":[{...}, ...]}. Each order needs
-- "order_id" (64-bit integer); it carries "date_confirmed" and may carry
-- "date_created" (Unix seconds), "external_id" and "source", which are copied
-- into columns for the order log list.
--
-- Each order becomes or stays one log_kalvora row. An order fetched again
-- unchanged (every fetch asks again for the latest logged second, every
-- re-check asks again for recent days) writes nothing at all: the row is
-- only read. An order whose content changed gets its JSON and times
-- refreshed, keeps err_la_import and data_log, and its new content is kept
-- as one more version in log_kalvora_versiune, with what changed; the first
-- content logged is version 1. A change that comes when the order already
-- has its ERP document flags the row (modificare_dupa_import: "modificata
-- dupa import", or "anulata dupa import" when the shop cancelled it) and
-- keeps versiune_importata; the document itself is never touched. Before
-- the import nothing is flagged: the import takes the current version, and
-- refuses a cancelled one. Two sessions logging the same changed order at
-- once keep one version: the second waits for the first on the row and then
-- finds the content it brings logged already. A status other than SUCCESS
-- raises the service's own error_message. The call runs in the caller's
-- transaction: any error logs nothing of the page.
--
-- Times are plausible from 2000-01-01 00:00:00 UTC to one day after the
-- server's clock. An order whose date_confirmed is missing, unreadable or
-- outside that window is still logged, so that the orders behind it are not
-- held up: it is listed at the time it was first logged, flagged
-- (data_confirmare_invalida), never sets the start of a later fetch, and
-- err_la_import tells the operator what was sent. A date_created outside the
-- window leaves data_creare empty, with the same kind of note. Such notes
-- begin with "La preluare:".
--
-- A page that PostgreSQL cannot hold as text (\u0000, a lone surrogate) or
-- whose page or order objects name a member twice is refused whole.
--
-- Returns the number of orders on the page (100 means a full page).
CREATE OR REPLACE FUNCTION o_kalvora_log_ins(pjson text) RETURNS integer
    LANGUAGE plpgsql AS $$
DECLARE
    vpage      json;
    vorders    json;
    vorder     json;
    vnr        integer := 0;
    vid_txt    text;
    vid        bigint;
    vconf      numeric;
    vcreat     numeric;
    vconf_ok   boolean;
    vcreat_ok  boolean;
    vnote      text;
    vstatus    text;
    vmesaj     text;
    vcheie     text;
    vlog       log_kalvora%ROWTYPE;
    vcmd       jsonb;
    vconf_loc  timestamp;
    vcreat_loc date;
    vextern    text;
    vsursa     text;
    vanulata   boolean;
    vimportat  boolean;
    vversiune  integer;
    vvechi     jsonb;
BEGIN
    IF pjson IS NULL OR btrim(pjson) = '' THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora este gol.';
    END IF;

    BEGIN
        vpage := pjson::json;
    EXCEPTION WHEN invalid_text_representation OR untranslatable_character THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora nu este JSON valid.'
            USING DETAIL = SQLERRM;
    END;
    -- The json type keeps \u0000 and lone surrogates as written, but no text
    -- read out of them could be stored or shown: refuse them here, whole.
    BEGIN
        PERFORM pjson::jsonb;
    EXCEPTION WHEN invalid_text_representation OR untranslatable_character THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora contine o secventa \u0000 sau un surogat Unicode izolat, care nu pot fi pastrate.'
            USING DETAIL = SQLERRM;
    END;

    IF json_typeof(vpage) IS DISTINCT FROM 'object' THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora nu este un obiect JSON (este %).', json_typeof(vpage);
    END IF;
    -- With a member named twice, which one counts is a guess: never guess an order list.
    SELECT k INTO vcheie FROM json_object_keys(vpage) k GROUP BY k HAVING count(*) > 1 LIMIT 1;
    IF vcheie IS NOT NULL THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora contine de doua ori campul "%".', vcheie;
    END IF;

    vstatus := vpage ->> 'status';
    IF vstatus IS DISTINCT FROM 'SUCCESS' THEN
        vmesaj := nullif(btrim(vpage ->> 'error_message'), '');
        IF vmesaj IS NULL THEN
            vmesaj := format('Serviciul Kalvora a raspuns cu status "%s" fara mesaj de eroare.',
                             coalesce(vstatus, ''));
        END IF;
        RAISE EXCEPTION '%', vmesaj USING DETAIL = format('status: %s', coalesce(vstatus, '(lipsa)'));
    END IF;

    vorders := vpage -> 'orders';
    IF vorders IS NULL OR json_typeof(vorders) <> 'array' THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora nu contine lista de comenzi "orders".';
    END IF;

    FOR vorder IN SELECT value FROM json_array_elements(vorders) LOOP
        vnr := vnr + 1;
        IF json_typeof(vorder) <> 'object' THEN
            RAISE EXCEPTION 'Comanda nr. % din raspunsul Kalvora nu este un obiect JSON.', vnr;
        END IF;

        SELECT k INTO vcheie FROM json_object_keys(vorder) k GROUP BY k HAVING count(*) > 1 LIMIT 1;
        IF vcheie IS NOT NULL THEN
            RAISE EXCEPTION 'Comanda nr. % din raspunsul Kalvora contine de doua ori campul "%".', vnr, vcheie;
        END IF;
        vid_txt := btrim(vorder ->> 'order_id');
        IF vid_txt IS NULL OR vid_txt !~ '^[0-9]{1,19}$' THEN
            RAISE EXCEPTION 'Comanda nr. % din raspunsul Kalvora nu are un order_id valid: %.',
                vnr, left(coalesce(vorder ->> 'order_id', '(lipsa)'), 100);
        END IF;
        BEGIN
            vid := vid_txt::bigint;
        EXCEPTION WHEN numeric_value_out_of_range THEN
            RAISE EXCEPTION 'Comanda nr. % din raspunsul Kalvora are order_id prea mare: %.', vnr, vid_txt;
        END;

        vconf := f_json_numar(vorder, 'date_confirmed');
        vconf_ok := f_kalvora_secunde_plauzibile(vconf);
        vcreat := f_json_numar(vorder, 'date_created');
        vcreat_ok := CASE WHEN vcreat IS NULL THEN coalesce(btrim(vorder ->> 'date_created'), '') = ''
                          ELSE f_kalvora_secunde_plauzibile(vcreat) END;
        vnote := NULL;
        IF NOT coalesce(vconf_ok, false) THEN
            vnote := format('La preluare: date_confirmed %s nu este o data plauzibila (se accepta de la 2000-01-01 '
                            'pana la o zi dupa ceasul serverului); comanda este listata la data preluarii si nu '
                            'muta inceputul preluarii urmatoare.',
                            f_json_secunde_text(vorder, 'date_confirmed'));
        END IF;
        IF NOT vcreat_ok THEN
            vnote := concat_ws(' ', vnote,
                               format('La preluare: date_created %s nu este o data plauzibila; data crearii ramane goala.',
                                      f_json_secunde_text(vorder, 'date_created')));
        END IF;

        vcmd       := vorder::jsonb;
        vanulata   := f_kalvora_anulata(vcmd);
        vconf_loc  := CASE WHEN vconf_ok THEN to_timestamp(vconf)::timestamp END;
        vcreat_loc := CASE WHEN vcreat_ok THEN to_timestamp(vcreat)::date END;
        vextern    := nullif(f_json_text(vorder, 'external_id'), '');
        vsursa     := nullif(f_json_text(vorder, 'source'), '');

        -- Sent again as it is logged: nothing to write, not even a lock.
        SELECT * INTO vlog FROM log_kalvora l WHERE l.id_doc = vid;
        IF FOUND AND f_kalvora_la_fel(vlog.cmd_c_json, vlog.data_confirmare_cmd_c, vorder::text, vcmd, vconf_loc) THEN
            CONTINUE;
        END IF;

        IF NOT FOUND THEN
            INSERT INTO log_kalvora AS l
                   (id_doc, cmd_c_json, data_confirmare_cmd_c, err_la_import, data_log,
                    data_creare, id_doc_extern, sursa_cmd, data_confirmare_invalida, versiune, anulata)
            VALUES (vid, vorder::text, coalesce(vconf_loc, localtimestamp), vnote, localtimestamp,
                    vcreat_loc, vextern, vsursa, vconf_loc IS NULL, 1, vanulata)
            ON CONFLICT (id_doc) DO NOTHING;
            IF FOUND THEN
                INSERT INTO log_kalvora_versiune (id_doc, versiune, cmd_c_json, anulata)
                VALUES (vid, 1, vorder::text, vanulata);
                CONTINUE;
            END IF;
            -- Another session logged it meanwhile: compare with what it logged.
        END IF;

        SELECT * INTO vlog FROM log_kalvora l WHERE l.id_doc = vid FOR UPDATE;
        IF f_kalvora_la_fel(vlog.cmd_c_json, vlog.data_confirmare_cmd_c, vorder::text, vcmd, vconf_loc) THEN
            CONTINUE;
        END IF;

        vimportat := EXISTS (SELECT 1 FROM doc d WHERE d.id_doc_kalvora = vid);
        vversiune := vlog.versiune;
        vvechi    := f_kalvora_jsonb(vlog.cmd_c_json);
        IF vlog.cmd_c_json IS NOT NULL AND vvechi IS DISTINCT FROM vcmd THEN
            -- A row written without its version (an earlier version of this
            -- function, by hand) gets its content kept before it is replaced.
            IF vversiune = 0 THEN
                vversiune := 1;
                INSERT INTO log_kalvora_versiune (id_doc, versiune, data_versiune, cmd_c_json, anulata)
                VALUES (vid, 1, vlog.data_log, vlog.cmd_c_json, f_kalvora_anulata(vvechi))
                ON CONFLICT ON CONSTRAINT log_kalvora_versiune_pk DO NOTHING;
            END IF;
            vversiune := vversiune + 1;
            INSERT INTO log_kalvora_versiune (id_doc, versiune, cmd_c_json, anulata, modificari, dupa_import)
            VALUES (vid, vversiune, vorder::text, vanulata,
                    CASE WHEN vvechi IS NULL THEN ARRAY['alte'] ELSE f_kalvora_modificari(vvechi, vcmd) END,
                    vimportat);
        ELSIF vlog.cmd_c_json IS NULL THEN
            -- The first content of an order kept aside until now.
            vversiune := vversiune + 1;
            INSERT INTO log_kalvora_versiune (id_doc, versiune, cmd_c_json, anulata, dupa_import)
            VALUES (vid, vversiune, vorder::text, vanulata, vimportat);
        END IF;

        UPDATE log_kalvora l
           SET cmd_c_json               = vorder::text,
               -- An implausible time sent again keeps the time the row already lists;
               -- a plausible one replaces it and lifts the flag.
               data_confirmare_cmd_c    = coalesce(vconf_loc, l.data_confirmare_cmd_c),
               data_confirmare_invalida = l.data_confirmare_invalida AND vconf_loc IS NULL,
               data_creare              = vcreat_loc,
               id_doc_extern            = vextern,
               sursa_cmd                = vsursa,
               -- A fetch note replaces an earlier one; an import error stays, and an
               -- order that has its document gets no note.
               err_la_import            = CASE
                   WHEN vimportat THEN l.err_la_import
                   WHEN vnote IS NOT NULL THEN vnote
                   WHEN l.err_la_import LIKE 'La preluare:%' THEN NULL
                   ELSE l.err_la_import END,
               versiune                 = vversiune,
               anulata                  = vanulata,
               -- The document was made from the content the row held until this
               -- first change after the import: keep which one it was.
               versiune_importata       = CASE WHEN vimportat AND vversiune > l.versiune
                                               THEN coalesce(l.versiune_importata, nullif(vversiune - 1, 0))
                                               ELSE l.versiune_importata END,
               modificare_dupa_import   = CASE
                   WHEN NOT vimportat OR vversiune = l.versiune THEN l.modificare_dupa_import
                   WHEN vanulata THEN 'anulata dupa import'
                   ELSE 'modificata dupa import' END
         WHERE l.id_doc = vid;
    END LOOP;

    RETURN vnr;
END;
$$;
COMMENT ON FUNCTION o_kalvora_log_ins(text) IS
    'Inregistreaza in log_kalvora comenzile unei pagini getOrders; intoarce numarul de comenzi din pagina';

-- ---------------------------------------------------------------------------
-- o_kalvora_doc_cmd_c_ins: make the customer order for one logged order
-- ---------------------------------------------------------------------------
--
-- In the caller's transaction (all or nothing):
--   1. the user pemitent must exist and be active;
--   2. the order's log row is locked, so that two workstations importing the
--      same order wait for each other; an order that already has a document
--      returns that document, without error and without a second one (the
--      unique key doc.id_doc_kalvora backs this up); an order the shop
--      cancelled (log_kalvora.anulata) is refused with SQLSTATE KV001 and a
--      message saying so;
--   3. every product is matched to an article (f_kalvora_articol): its "sku"
--      against articol.cod_art, else its "ean" against articol.cod_ean, then
--      articol.cod_bare (active articles first), else the operator's mapping
--      of its SKU, then of its EAN (articol_cod_kalvora); products without an
--      article fail the import, all of them named;
--   4. the partner is found by the buyer's VAT id, else e-mail, else name
--      (company name, else person's name, else the delivery name); when none
--      matches it is created from the buyer and delivery data;
--   5. header: today, type CMDC, the next number of the CMDC series, the
--      partner, the order's currency (the company's national currency when
--      the order gives none), the user;
--   6. positions scv 1..n in the order of the products (article, quantity,
--      gross unit price, VAT rate); a delivery price above zero becomes one
--      more position on the transport article (cod_art 'TRANSPORT'), at the
--      highest VAT rate of the order's products;
--   7. the log row's err_la_import is emptied, here and when the document
--      existed already: the commit that makes (or finds) the document also
--      clears the error, whatever the caller manages to write afterwards;
--   8. the attempt is recorded in log_kalvora_import with the document's keys
--      ("importat", or "existent" when the document was there already) and
--      the order's version it was made from, in the same commit. The log row
--      is written only to empty its error: until the order changes after the
--      import, the version imported is its current one (the row's
--      versiune_importata stays null until o_kalvora_log_ins keeps it there). A failed attempt leaves nothing here: the caller
--      records it with o_kalvora_import_esuat.
-- Returns the document's keys and partner.
CREATE OR REPLACE FUNCTION o_kalvora_doc_cmd_c_ins(piddoc bigint, pemitent text)
    RETURNS TABLE (kyv_data_doc date, kyv_tip_doc varchar(7), kyv_nr_doc varchar(15), kyv_partener varchar(100))
    LANGUAGE plpgsql AS $$
DECLARE
    c_tip_doc      constant varchar(7) := 'CMDC';
    c_cod_transport constant text := 'TRANSPORT';
    vemitent       emitent%ROWTYPE;
    vlog           log_kalvora%ROWTYPE;
    vdoc           doc%ROWTYPE;
    vcmd           json;
    vproduse       json;
    vprod          json;
    vbuyer         json;
    vdelivery      json;
    vnr            integer := 0;
    vsku           text;
    vean           text;
    vnume_prod     text;
    vcant          numeric;
    vpret          numeric;
    vtva           numeric;
    vtva_max       numeric;
    varticol       varchar(200);
    vlipsa         text[] := '{}';
    vpoz           jsonb := '[]';
    vlivrare_txt   text;
    vlivrare       numeric;
    varticol_transport varchar(200);
    vmoneda        text;
    vpartener      varchar(100);
    vnume_partener text;
    vcod_fiscal    text;
    vemail         text;
    vfirma         text;
    vnumar         bigint;
    vprefix        text;
    vnr_doc        text;
    vdata_doc      date := current_date;
    i              integer;
BEGIN
    IF piddoc IS NULL THEN
        RAISE EXCEPTION 'Nu s-a indicat comanda Kalvora de importat.';
    END IF;

    -- 1. the user
    SELECT * INTO vemitent FROM emitent e WHERE e.emitent = pemitent;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Utilizatorul "%" nu exista in KYV (tabela emitent). Conectati-va cu un utilizator KYV valid.',
            coalesce(pemitent, '');
    END IF;
    IF vemitent.discontinued THEN
        RAISE EXCEPTION 'Utilizatorul "%" este inactiv in KYV (discontinued). Conectati-va cu un utilizator activ.', pemitent;
    END IF;

    -- 2. the order, locked; done already?
    SELECT * INTO vlog FROM log_kalvora l WHERE l.id_doc = piddoc FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Comanda Kalvora % nu exista in log_kalvora. Preluati din nou comenzile din Kalvora.', piddoc;
    END IF;

    SELECT * INTO vdoc FROM doc d WHERE d.id_doc_kalvora = piddoc;
    IF FOUND THEN
        UPDATE log_kalvora l SET err_la_import = ''
         WHERE l.id_doc = piddoc AND coalesce(l.err_la_import, '') <> '';
        INSERT INTO log_kalvora_import (id_doc, emitent, rezultat, kyv_data_doc, kyv_tip_doc, kyv_nr_doc, versiune)
        VALUES (piddoc, vemitent.emitent, 'existent', vdoc.data_doc, vdoc.tip_doc, vdoc.nr_doc,
                coalesce(vlog.versiune_importata, nullif(vlog.versiune, 0)));
        RETURN QUERY SELECT vdoc.data_doc, vdoc.tip_doc, vdoc.nr_doc, vdoc.partener;
        RETURN;
    END IF;

    -- The shop cancelled it before it came to the ERP: nothing to make.
    IF vlog.anulata THEN
        RAISE EXCEPTION 'Comanda a fost anulata in Kalvora (versiunea %, preluata la %): nu se importa.',
            vlog.versiune,
            coalesce((SELECT to_char(v.data_versiune, 'DD.MM.YYYY HH24:MI:SS') FROM log_kalvora_versiune v
                       WHERE v.id_doc = piddoc AND v.versiune = vlog.versiune), '?')
            USING ERRCODE = 'KV001',
                  HINT = 'Daca magazinul reia comanda, ea se importa dupa urmatoarea preluare sau reverificare.';
    END IF;

    BEGIN
        vcmd := vlog.cmd_c_json::json;
    EXCEPTION WHEN invalid_text_representation THEN
        RAISE EXCEPTION 'JSON invalid in log_kalvora. Preluati din nou comenzile din Kalvora.';
    END;
    IF vlog.cmd_c_json IS NULL AND EXISTS (SELECT 1 FROM log_kalvora_respinsa r WHERE r.id_doc = piddoc) THEN
        RAISE EXCEPTION 'Comanda nu a putut fi pastrata la preluare: %. Se poate importa dupa ce magazinul o retrimite corect.',
            (SELECT r.motiv FROM log_kalvora_respinsa r WHERE r.id_doc = piddoc LIMIT 1);
    END IF;
    IF vcmd IS NULL OR json_typeof(vcmd) <> 'object' THEN
        RAISE EXCEPTION 'JSON-ul din log_kalvora nu este un obiect. Preluati din nou comenzile din Kalvora.';
    END IF;

    -- 3. products and their articles
    vproduse := vcmd -> 'products';
    IF vproduse IS NULL OR json_typeof(vproduse) <> 'array' OR json_array_length(vproduse) = 0 THEN
        RAISE EXCEPTION 'Fara produse. Verificati comanda in Kalvora.';
    END IF;

    FOR vprod IN SELECT value FROM json_array_elements(vproduse) LOOP
        vnr := vnr + 1;
        IF json_typeof(vprod) <> 'object' THEN
            RAISE EXCEPTION 'Produsul nr. % nu este un obiect JSON.', vnr;
        END IF;
        vsku       := nullif(f_json_text(vprod, 'sku'), '');
        vean       := nullif(f_json_text(vprod, 'ean'), '');
        vnume_prod := coalesce(f_json_text(vprod, 'name'), '');
        vcant      := f_json_numar(vprod, 'quantity');
        vpret      := f_json_numar(vprod, 'price_brutto');
        vtva       := f_json_numar(vprod, 'tax_rate');

        IF vcant IS NULL OR vcant <= 0 THEN
            RAISE EXCEPTION 'Cantitate invalida "%" la produsul "%" (SKU "%"). Corectati comanda in Kalvora.',
                coalesce(vprod ->> 'quantity', ''), vnume_prod, coalesce(vsku, '');
        END IF;
        IF vpret IS NULL OR vpret < 0 THEN
            RAISE EXCEPTION 'Pret invalid "%" la produsul "%" (SKU "%"). Corectati comanda in Kalvora.',
                coalesce(vprod ->> 'price_brutto', ''), vnume_prod, coalesce(vsku, '');
        END IF;
        IF vtva IS NULL OR vtva < 0 OR vtva > 100 THEN
            RAISE EXCEPTION 'Cota TVA invalida "%" la produsul "%" (SKU "%"). Corectati comanda in Kalvora.',
                coalesce(vprod ->> 'tax_rate', ''), vnume_prod, coalesce(vsku, '');
        END IF;

        varticol := f_kalvora_articol(vsku, vean);
        IF varticol IS NULL THEN
            vlipsa := vlipsa || format('SKU "%s", EAN "%s", denumire "%s"',
                                       coalesce(vsku, ''), coalesce(vean, ''), vnume_prod);
        END IF;

        vtva_max := greatest(vtva_max, vtva);
        vpoz := vpoz || jsonb_build_object('articol', varticol, 'cantitate', vcant,
                                           'pret_brut', vpret, 'cota_tva', vtva);
    END LOOP;

    IF cardinality(vlipsa) = 1 THEN
        RAISE EXCEPTION 'Fara articol in KYV: produsul cu %. Adaugati articolul sau completati cod_art (SKU) ori cod_ean / cod_bare (EAN) la articolul existent.',
            vlipsa[1];
    ELSIF cardinality(vlipsa) > 1 THEN
        RAISE EXCEPTION 'Fara articol in KYV: % produse: %. Adaugati articolele sau completati cod_art (SKU) ori cod_ean / cod_bare (EAN) la articolele existente.',
            cardinality(vlipsa), array_to_string(vlipsa, '; ');
    END IF;

    -- delivery
    vlivrare_txt := f_json_text(vcmd, 'delivery_price');
    vlivrare := f_json_numar(vcmd, 'delivery_price');
    IF vlivrare IS NULL AND coalesce(vlivrare_txt, '') <> '' THEN
        RAISE EXCEPTION 'Cost de livrare invalid "%". Corectati comanda in Kalvora.', vlivrare_txt;
    END IF;
    IF vlivrare > 0 THEN
        SELECT a.articol INTO varticol_transport FROM articol a
         WHERE a.cod_art = c_cod_transport
         ORDER BY a.discontinued, a.articol LIMIT 1;
        IF varticol_transport IS NULL THEN
            RAISE EXCEPTION 'Lipseste articolul de transport pentru costul livrarii: in KYV nu exista un serviciu cu cod_art "%". Adaugati-l in nomenclatorul de articole.',
                c_cod_transport;
        END IF;
    END IF;

    -- currency
    vmoneda := upper(nullif(f_json_text(vcmd, 'currency'), ''));
    IF vmoneda IS NULL THEN
        SELECT e.moneda_nationala INTO vmoneda FROM eu e LIMIT 1;
        vmoneda := coalesce(vmoneda, 'RON');
    ELSIF vmoneda !~ '^[A-Z]{3}$' THEN
        RAISE EXCEPTION 'Moneda invalida "%" (se asteapta un cod de 3 litere, de ex. RON, EUR).',
            vcmd ->> 'currency';
    END IF;

    -- 4. the partner
    vbuyer := CASE WHEN json_typeof(vcmd -> 'buyer') = 'object' THEN vcmd -> 'buyer' ELSE '{}'::json END;
    vdelivery := CASE WHEN json_typeof(vcmd -> 'delivery') = 'object' THEN vcmd -> 'delivery' ELSE '{}'::json END;
    vfirma         := nullif(f_json_text(vbuyer, 'company'), '');
    vcod_fiscal    := f_cod_fiscal_norm(f_json_text(vbuyer, 'vat_id'));
    vemail         := lower(nullif(f_json_text(vbuyer, 'email'), ''));
    vnume_partener := left(coalesce(vfirma,
                                    nullif(f_json_text(vbuyer, 'name'), ''),
                                    nullif(f_json_text(vdelivery, 'name'), '')), 100);
    IF vnume_partener IS NULL AND vcod_fiscal IS NULL AND vemail IS NULL THEN
        RAISE EXCEPTION 'Lipsesc datele cumparatorului (nume, firma, cod fiscal sau e-mail): nu se poate stabili partenerul. Completati cumparatorul in Kalvora.';
    END IF;

    -- Imports look up and add partners one at a time, so that two orders of
    -- the same new buyer imported at once make one partner.
    PERFORM pg_advisory_xact_lock(hashtext('o_kalvora_doc_cmd_c_ins/partener'));

    IF vcod_fiscal IS NOT NULL THEN
        SELECT p.partener INTO vpartener FROM partener p
         WHERE f_cod_fiscal_norm(p.cod_fiscal) = vcod_fiscal
         ORDER BY p.discontinued, p.partener LIMIT 1;
    END IF;
    IF vpartener IS NULL AND vemail IS NOT NULL THEN
        SELECT p.partener INTO vpartener FROM partener p
         WHERE lower(btrim(p.email)) = vemail
         ORDER BY p.discontinued, p.partener LIMIT 1;
    END IF;
    IF vpartener IS NULL AND vnume_partener IS NOT NULL THEN
        SELECT p.partener INTO vpartener FROM partener p
         WHERE lower(btrim(p.partener)) = lower(btrim(vnume_partener))
         ORDER BY p.discontinued, p.partener LIMIT 1;
    END IF;
    IF vpartener IS NULL THEN
        IF vnume_partener IS NULL THEN
            RAISE EXCEPTION 'Cumparatorul nu are nume si nu a fost gasit dupa cod fiscal sau e-mail: nu se poate crea partenerul. Completati numele cumparatorului in Kalvora.';
        END IF;
        INSERT INTO partener (partener, cod_fiscal, persoana_fizica, email, telefon,
                              adresa, localitate, cod_postal, tara, creat_de, sursa)
        VALUES (vnume_partener,
                left(nullif(f_json_text(vbuyer, 'vat_id'), ''), 20),
                vfirma IS NULL AND vcod_fiscal IS NULL,
                left(nullif(f_json_text(vbuyer, 'email'), ''), 100),
                left(coalesce(nullif(f_json_text(vbuyer, 'phone'), ''), nullif(f_json_text(vdelivery, 'phone'), '')), 30),
                nullif(f_json_text(vdelivery, 'address'), ''),
                left(nullif(f_json_text(vdelivery, 'city'), ''), 100),
                left(nullif(f_json_text(vdelivery, 'postcode'), ''), 10),
                left(nullif(f_json_text(vdelivery, 'country'), ''), 50),
                pemitent, 'kalvora')
        RETURNING partener INTO vpartener;
    END IF;

    -- 5. number and header
    INSERT INTO doc_numerotare AS n (tip_doc) VALUES (c_tip_doc) ON CONFLICT (tip_doc) DO NOTHING;
    UPDATE doc_numerotare n SET ultimul_nr = n.ultimul_nr + 1
     WHERE n.tip_doc = c_tip_doc
     RETURNING n.ultimul_nr, n.prefix INTO vnumar, vprefix;
    vnr_doc := vprefix || vnumar::text;
    IF length(vnr_doc) > 15 THEN
        RAISE EXCEPTION 'Numarul de document "%" depaseste 15 caractere. Verificati seria documentelor % in doc_numerotare.',
            vnr_doc, c_tip_doc;
    END IF;

    INSERT INTO doc (data_doc, tip_doc, nr_doc, partener, moneda, emitent, id_doc_kalvora, obs)
    VALUES (vdata_doc, c_tip_doc, vnr_doc, vpartener, vmoneda, vemitent.emitent, piddoc,
            concat_ws(' ', 'Comanda Kalvora ' || piddoc, vlog.sursa_cmd, vlog.id_doc_extern));

    -- 6. positions
    FOR i IN 0 .. jsonb_array_length(vpoz) - 1 LOOP
        INSERT INTO doc_poz (data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva)
        VALUES (vdata_doc, c_tip_doc, vnr_doc, i + 1,
                vpoz -> i ->> 'articol',
                (vpoz -> i ->> 'cantitate')::numeric,
                (vpoz -> i ->> 'pret_brut')::numeric,
                (vpoz -> i ->> 'cota_tva')::numeric);
    END LOOP;
    IF vlivrare > 0 THEN
        INSERT INTO doc_poz (data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva)
        VALUES (vdata_doc, c_tip_doc, vnr_doc, vnr + 1, varticol_transport, 1, vlivrare, vtva_max);
    END IF;

    -- 7. the order's last error goes with the document, in the same commit
    UPDATE log_kalvora l SET err_la_import = ''
     WHERE l.id_doc = piddoc AND coalesce(l.err_la_import, '') <> '';

    -- A document made anew (the earlier one was deleted in the ERP) is made from the current
    -- version: what was kept of the earlier import, and its flag, no longer stand.
    UPDATE log_kalvora l SET versiune_importata = NULL, modificare_dupa_import = NULL
     WHERE l.id_doc = piddoc AND (l.versiune_importata IS NOT NULL OR l.modificare_dupa_import IS NOT NULL);

    -- 8. and so does the record of this attempt
    INSERT INTO log_kalvora_import (id_doc, emitent, rezultat, kyv_data_doc, kyv_tip_doc, kyv_nr_doc, versiune)
    VALUES (piddoc, vemitent.emitent, 'importat', vdata_doc, c_tip_doc, vnr_doc, nullif(vlog.versiune, 0));

    RETURN QUERY SELECT vdata_doc, c_tip_doc, vnr_doc::varchar(15), vpartener;
END;
$$;
COMMENT ON FUNCTION o_kalvora_doc_cmd_c_ins(bigint, text) IS
    'Creeaza comanda client KYV (doc + doc_poz) din comanda Kalvora piddoc, in numele utilizatorului pemitent';

-- ---------------------------------------------------------------------------
-- o_kalvora_import_esuat: record a failed import attempt
-- ---------------------------------------------------------------------------
--
-- A failed o_kalvora_doc_cmd_c_ins rolls back all it did, its own record of the
-- attempt included; the caller then stores the error here, in one call: the
-- order's err_la_import (as the operator reads it in the order log) and one
-- "esuat" row of log_kalvora_import with the same text. Returns that row's id.
-- The class (pclasa: asteapta_asociere, necesita_interventie, tranzitorie, or
-- null when the caller does not tell) is kept with the attempt: it decides
-- what the unattended sync tries again. The three-argument form of earlier
-- versions gives way to this one.
DROP FUNCTION IF EXISTS o_kalvora_import_esuat(bigint, text, text);
CREATE OR REPLACE FUNCTION o_kalvora_import_esuat(piddoc bigint, pemitent text, perr text, pclasa text DEFAULT NULL)
    RETURNS bigint
    LANGUAGE plpgsql AS $$
DECLARE
    vid bigint;
BEGIN
    IF piddoc IS NULL THEN
        RAISE EXCEPTION 'Nu s-a indicat comanda Kalvora a carei eroare de import se inregistreaza.';
    END IF;
    IF pclasa IS NOT NULL AND pclasa NOT IN ('asteapta_asociere', 'necesita_interventie', 'tranzitorie') THEN
        RAISE EXCEPTION 'Clasa de eroare necunoscuta: "%".', pclasa;
    END IF;
    UPDATE log_kalvora l SET err_la_import = coalesce(perr, '') WHERE l.id_doc = piddoc;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Comanda Kalvora % nu exista in log_kalvora. Preluati din nou comenzile din Kalvora.', piddoc;
    END IF;
    INSERT INTO log_kalvora_import (id_doc, emitent, rezultat, err, clasa, versiune)
    VALUES (piddoc, left(pemitent, 100), 'esuat', coalesce(perr, ''), pclasa,
            (SELECT nullif(l.versiune, 0) FROM log_kalvora l WHERE l.id_doc = piddoc))
    RETURNING id INTO vid;
    RETURN vid;
END;
$$;
COMMENT ON FUNCTION o_kalvora_import_esuat(bigint, text, text, text) IS
    'Inregistreaza o incercare de import esuata a comenzii Kalvora piddoc: err_la_import si un rand in log_kalvora_import, cu clasa erorii';

-- ---------------------------------------------------------------------------
-- o_kalvora_respinse_ins: keep aside the orders a page could not log
-- ---------------------------------------------------------------------------
--
-- For each i: pids[i] the order_id (null when none usable), ptexte[i] the
-- order's JSON text as received, pmotive[i] why it could not be kept,
-- pconfirmari[i] its date_confirmed in Unix seconds (null when unreadable).
-- The order is kept in log_kalvora_respinsa (again: its last reason, text and
-- time, and how often it came). An order with an order_id that the log does
-- not hold yet, or holds only as kept aside, gets its log_kalvora row without
-- cmd_c_json: listed at its confirmation time (when plausible), with the
-- reason in err_la_import; an order the log holds whole keeps that version.
-- Returns each order's key and whether it was kept aside for the first time.
CREATE OR REPLACE FUNCTION o_kalvora_respinse_ins(pids bigint[], ptexte text[], pmotive text[], pconfirmari numeric[])
    RETURNS TABLE (cheie text, nou boolean)
    LANGUAGE plpgsql AS $$
DECLARE
    vcheie  text;
    vconf   timestamp;
    vnota   text;
    vnou    boolean;
BEGIN
    IF coalesce(array_length(ptexte, 1), 0) <> coalesce(array_length(pmotive, 1), 0)
       OR coalesce(array_length(ptexte, 1), 0) <> coalesce(array_length(pids, 1), 0)
       OR coalesce(array_length(ptexte, 1), 0) <> coalesce(array_length(pconfirmari, 1), 0) THEN
        RAISE EXCEPTION 'Listele comenzilor respinse au lungimi diferite.';
    END IF;
    FOR i IN 1 .. coalesce(array_length(ptexte, 1), 0) LOOP
        vcheie := coalesce(pids[i]::text, 'text:' || md5(ptexte[i]));
        vconf := CASE WHEN f_kalvora_secunde_plauzibile(pconfirmari[i])
                      THEN to_timestamp(pconfirmari[i])::timestamp END;
        INSERT INTO log_kalvora_respinsa AS r (cheie, id_doc, motiv, text_primit, data_confirmare)
        VALUES (vcheie, pids[i], pmotive[i], ptexte[i], vconf)
        ON CONFLICT ON CONSTRAINT log_kalvora_respinsa_pkey DO UPDATE
           SET motiv = excluded.motiv, text_primit = excluded.text_primit,
               data_confirmare = coalesce(excluded.data_confirmare, r.data_confirmare),
               data_ultima = localtimestamp, de_cate_ori = r.de_cate_ori + 1
        RETURNING (xmax = 0) INTO vnou;

        IF pids[i] IS NOT NULL THEN
            vnota := format('La preluare: comanda nu a putut fi pastrata asa cum a fost trimisa: %s. Textul primit '
                            'este in log_kalvora_respinsa; comanda se importa dupa ce magazinul o retrimite corect.',
                            pmotive[i]);
            INSERT INTO log_kalvora AS l (id_doc, cmd_c_json, data_confirmare_cmd_c, err_la_import, data_log,
                                          data_confirmare_invalida)
            VALUES (pids[i], NULL, coalesce(vconf, localtimestamp), vnota, localtimestamp, vconf IS NULL)
            ON CONFLICT (id_doc) DO UPDATE
               SET err_la_import = excluded.err_la_import
             WHERE l.cmd_c_json IS NULL
               AND l.err_la_import IS DISTINCT FROM excluded.err_la_import
               AND NOT EXISTS (SELECT 1 FROM doc d WHERE d.id_doc_kalvora = l.id_doc);
        END IF;
        cheie := vcheie;
        nou := vnou;
        RETURN NEXT;
    END LOOP;
END;
$$;
COMMENT ON FUNCTION o_kalvora_respinse_ins(bigint[], text[], text[], numeric[]) IS
    'Pastreaza deoparte comenzile unei pagini getOrders care nu au putut fi inregistrate, cu textul primit si motivul';

-- ---------------------------------------------------------------------------
-- o_kalvora_cod_ins: map a shop code to an article
-- ---------------------------------------------------------------------------
--
-- ptip_cod 'SKU' or 'EAN' (any case), pcod the code as the order carries it
-- (blanks around it do not count), particol the article, pemitent the user
-- who maps it. A code already mapped is refused with a message naming its
-- article; the error is a unique violation of articol_cod_kalvora_pk, as a
-- plain INSERT of the same code would raise. To map a code to another article,
-- update or delete its row.
CREATE OR REPLACE FUNCTION o_kalvora_cod_ins(ptip_cod text, pcod text, particol text, pemitent text) RETURNS void
    LANGUAGE plpgsql AS $$
DECLARE
    vtip   text := upper(btrim(ptip_cod));
    vcod   text := btrim(pcod);
    vexist articol_cod_kalvora%ROWTYPE;
BEGIN
    IF vtip IS NULL OR vtip NOT IN ('SKU', 'EAN') THEN
        RAISE EXCEPTION 'Tipul de cod "%" nu este SKU sau EAN.', coalesce(ptip_cod, '');
    END IF;
    IF coalesce(vcod, '') = '' THEN
        RAISE EXCEPTION 'Nu s-a indicat codul % de asociat unui articol.', vtip;
    END IF;
    IF length(vcod) > 100 THEN
        RAISE EXCEPTION 'Codul % "%" are mai mult de 100 de caractere.', vtip, left(vcod, 100) || '...';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM articol a WHERE a.articol = particol) THEN
        RAISE EXCEPTION 'Articolul "%" nu exista in KYV. Alegeti articolul din lista.', coalesce(particol, '')
            USING ERRCODE = 'foreign_key_violation';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM emitent e WHERE e.emitent = pemitent) THEN
        RAISE EXCEPTION 'Utilizatorul "%" nu exista in KYV (tabela emitent). Conectati-va cu un utilizator KYV valid.',
            coalesce(pemitent, '');
    END IF;

    BEGIN
        INSERT INTO articol_cod_kalvora (tip_cod, cod, articol, emitent)
        VALUES (vtip, vcod, particol, pemitent);
    EXCEPTION WHEN unique_violation THEN
        SELECT * INTO vexist FROM articol_cod_kalvora m WHERE m.tip_cod = vtip AND m.cod = vcod;
        RAISE EXCEPTION 'Codul % "%" este deja asociat articolului "%" (de %, la %). Un cod se asociaza unui singur articol.',
            vtip, vcod, vexist.articol, vexist.emitent, to_char(vexist.data_mapare, 'YYYY-MM-DD HH24:MI')
            USING ERRCODE = 'unique_violation', CONSTRAINT = 'articol_cod_kalvora_pk';
    END;
END;
$$;
COMMENT ON FUNCTION o_kalvora_cod_ins(text, text, text, text) IS
    'Asociaza codul Kalvora pcod (SKU sau EAN) articolului particol; un cod asociat deja este refuzat';

-- ---------------------------------------------------------------------------
-- o_kalvora_produse_necunoscute: an order's products without an article
-- ---------------------------------------------------------------------------
--
-- The products of the logged order piddoc that no article stands for, by the
-- import's own rule (f_kalvora_articol): nr is the product's place in the
-- order (from 1), sku and ean are null when the order gives none. Nothing for
-- an order that is not logged. Whether the order has its document does not
-- matter: the list says what an import would find now.
CREATE OR REPLACE FUNCTION o_kalvora_produse_necunoscute(piddoc bigint)
    RETURNS TABLE (nr integer, sku text, ean text, denumire text, cantitate numeric)
    LANGUAGE sql STABLE AS $$
    SELECT p.nr, p.sku, p.ean, p.denumire, p.cantitate
      FROM log_kalvora l
     CROSS JOIN LATERAL f_kalvora_produse(l.cmd_c_json) p
     WHERE l.id_doc = piddoc
       AND f_kalvora_articol(p.sku, p.ean) IS NULL
     ORDER BY p.nr;
$$;
COMMENT ON FUNCTION o_kalvora_produse_necunoscute(bigint) IS
    'Produsele comenzii Kalvora piddoc care nu au articol in KYV (nici dupa cod, nici prin asociere)';

-- ---------------------------------------------------------------------------
-- o_kalvora_reincercabile: the orders that codes just mapped may mend
-- ---------------------------------------------------------------------------
--
-- Of the orders pids (those the operator has listed), the ones to import
-- again after the codes pcoduri were mapped: not cancelled, no document yet, a last error in
-- err_la_import, at least one product whose SKU or EAN is one of pcoduri, and
-- no product left without an article. An order that failed for another reason
-- as well is among them: its next attempt says what is still wrong. Each id
-- once, in the order of pids.
CREATE OR REPLACE FUNCTION o_kalvora_reincercabile(pids bigint[], pcoduri text[]) RETURNS SETOF bigint
    LANGUAGE sql STABLE AS $$
    WITH coduri AS (
        SELECT DISTINCT btrim(c) AS cod FROM unnest(pcoduri) c WHERE btrim(c) <> ''
    ), comenzi AS (
        SELECT i.id, min(i.poz) AS poz
          FROM unnest(pids) WITH ORDINALITY AS i (id, poz)
         WHERE i.id IS NOT NULL
         GROUP BY i.id
    )
    SELECT l.id_doc
      FROM comenzi c
      JOIN log_kalvora l ON l.id_doc = c.id
     WHERE coalesce(l.err_la_import, '') <> ''
       AND NOT l.anulata
       AND NOT EXISTS (SELECT 1 FROM doc d WHERE d.id_doc_kalvora = l.id_doc)
       AND EXISTS (SELECT 1 FROM f_kalvora_produse(l.cmd_c_json) p
                    WHERE p.sku IN (SELECT k.cod FROM coduri k) OR p.ean IN (SELECT k.cod FROM coduri k))
       AND NOT EXISTS (SELECT 1 FROM f_kalvora_produse(l.cmd_c_json) p
                        WHERE f_kalvora_articol(p.sku, p.ean) IS NULL)
     ORDER BY c.poz;
$$;
COMMENT ON FUNCTION o_kalvora_reincercabile(bigint[], text[]) IS
    'Dintre comenzile pids, cele fara document, cu eroare de import, care contin unul din codurile pcoduri si nu mai au produse fara articol';

-- ---------------------------------------------------------------------------
-- o_kalvora_modificare_vazuta: an operator has seen a change after import
-- ---------------------------------------------------------------------------
--
-- Lifts the flag of the order piddoc (modificare_dupa_import) and keeps who
-- (pemitent) and when on the version seen (log_kalvora_versiune.vazuta_de,
-- vazuta_la). pversiune is the version the operator looked at (null: the
-- current one); when the order changed again since, nothing is lifted and the
-- operator is told to look again, so that no change is marked seen unseen.
-- Returns the version marked, or null when the order was not flagged (two
-- operators marking the same change: the second finds nothing to do). The
-- ERP document stays as it is.
CREATE OR REPLACE FUNCTION o_kalvora_modificare_vazuta(piddoc bigint, pemitent text, pversiune integer DEFAULT NULL)
    RETURNS integer
    LANGUAGE plpgsql AS $$
DECLARE
    vlog log_kalvora%ROWTYPE;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM emitent e WHERE e.emitent = pemitent) THEN
        RAISE EXCEPTION 'Utilizatorul "%" nu exista in KYV (tabela emitent). Conectati-va cu un utilizator KYV valid.',
            coalesce(pemitent, '');
    END IF;
    SELECT * INTO vlog FROM log_kalvora l WHERE l.id_doc = piddoc FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Comanda Kalvora % nu exista in log_kalvora. Preluati din nou comenzile din Kalvora.', piddoc;
    END IF;
    IF vlog.modificare_dupa_import IS NULL THEN
        RETURN NULL;
    END IF;
    IF pversiune IS NOT NULL AND pversiune <> vlog.versiune THEN
        RAISE EXCEPTION 'Comanda % s-a modificat din nou in Kalvora (acum versiunea %, ati vazut versiunea %). Revedeti modificarile inainte de a le marca vazute.',
            piddoc, vlog.versiune, pversiune;
    END IF;
    UPDATE log_kalvora_versiune v SET vazuta_de = pemitent, vazuta_la = localtimestamp
     WHERE v.id_doc = piddoc AND v.versiune = vlog.versiune;
    UPDATE log_kalvora l SET modificare_dupa_import = NULL WHERE l.id_doc = piddoc;
    RETURN vlog.versiune;
END;
$$;
COMMENT ON FUNCTION o_kalvora_modificare_vazuta(bigint, text, integer) IS
    'Marcheaza ca vazuta modificarea dupa import a comenzii Kalvora piddoc (cine si cand raman la versiune); documentul KYV ramane neschimbat';

-- ---------------------------------------------------------------------------
-- o_kalvora_versiuni: an order's versions and what changed
-- ---------------------------------------------------------------------------
--
-- Every version of the order piddoc, oldest first: when it was logged and by
-- which program, whether it was cancelled, what changed against the version
-- before it (modificari) and against the version the ERP document was made
-- from (fata_de_import; null while the order has no document, and for that
-- version itself), whether it is the current and the imported one, and who
-- marked it seen.
CREATE OR REPLACE FUNCTION o_kalvora_versiuni(piddoc bigint)
    RETURNS TABLE (versiune integer, data_versiune timestamp, sursa varchar(64), anulata boolean,
                   modificari text[], fata_de_import text[], curenta boolean, importata boolean,
                   dupa_import boolean, vazuta_de varchar(100), vazuta_la timestamp, cmd_c_json text)
    LANGUAGE sql STABLE AS $$
    SELECT v.versiune, v.data_versiune, v.sursa, v.anulata, v.modificari,
           CASE WHEN i.versiune IS NOT NULL AND v.versiune <> i.versiune
                THEN f_kalvora_modificari(f_kalvora_jsonb(i.cmd_c_json), f_kalvora_jsonb(v.cmd_c_json)) END,
           v.versiune = l.versiune, v.versiune IS NOT DISTINCT FROM i.versiune,
           v.dupa_import, v.vazuta_de, v.vazuta_la, v.cmd_c_json
      FROM view_log_kalvora l
      JOIN log_kalvora_versiune v ON v.id_doc = l.id_doc
      LEFT JOIN log_kalvora_versiune i ON i.id_doc = l.id_doc AND i.versiune = l.versiune_importata
     WHERE l.id_doc = piddoc
     ORDER BY v.versiune;
$$;
COMMENT ON FUNCTION o_kalvora_versiuni(bigint) IS
    'Versiunile comenzii Kalvora piddoc, cu ce s-a schimbat fata de versiunea anterioara si fata de cea importata';

-- ---------------------------------------------------------------------------
-- A position's article must exist: said in the operator's words
-- ---------------------------------------------------------------------------
--
-- The foreign key doc_poz.articol stays the rule; this check runs before it
-- so that the operator reads which value is no article and what to do,
-- instead of the constraint's name.
CREATE OR REPLACE FUNCTION f_doc_poz_articol_exista() RETURNS trigger
    LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM articol a WHERE a.articol = NEW.articol) THEN
        RAISE EXCEPTION 'Articolul "%" nu exista in KYV. Alegeti articolul din lista, cu butonul "..." din coloana articol.',
            NEW.articol
            USING ERRCODE = 'foreign_key_violation';
    END IF;
    RETURN NEW;
END;
$$;

CREATE OR REPLACE TRIGGER doc_poz_articol_exista
    BEFORE INSERT OR UPDATE OF articol ON doc_poz
    FOR EACH ROW EXECUTE FUNCTION f_doc_poz_articol_exista();
