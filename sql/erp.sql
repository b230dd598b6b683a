-- KYV ERP database: the objects wKalvora works with.
--
-- Users and application rights, the company record, the order service's
-- configuration and order log, partners, articles, customer-order documents
-- with their positions, and the two functions the tool calls:
--   o_kalvora_log_ins(pjson)                  logs one page of fetched orders
--   o_kalvora_doc_cmd_c_ins(piddoc, pemitent) turns a logged order into a
--                                             customer order (doc + doc_poz)
--
-- Ownership: the script names no role and grants nothing. Every object
-- belongs to the role that runs it, so run it as the application role (kyv),
-- e.g. in a database owned by kyv after "SET ROLE kyv", or grant that role
-- SELECT/INSERT/UPDATE/DELETE on the tables and USAGE on the sequences
-- afterwards. Functions are SECURITY INVOKER and executable by everyone.
--
-- Times: every timestamp column holds local time of the session's TimeZone.
-- The tool sets TimeZone to the workstation's zone on every connection.

SET client_min_messages = warning;

-- ---------------------------------------------------------------------------
-- Users, applications, company record
-- ---------------------------------------------------------------------------

CREATE TABLE emitent (
    emitent                 varchar(100) PRIMARY KEY,   -- user name used at login
    emitent_corectat        varchar(100),               -- name as printed on documents
    este_emitent            boolean NOT NULL DEFAULT false,
    este_operator           boolean NOT NULL DEFAULT false,
    este_comisionar         boolean NOT NULL DEFAULT false,
    este_sofer              boolean NOT NULL DEFAULT false,
    operator_parola         varchar(256),               -- see m_firma.pw_hash_type in the directory
    eu_punct_lucru          varchar(50),                -- the user's work point
    banca_implicita         varchar(100),
    casa_implicita          varchar(50),
    moneda_implicita        varchar(3) NOT NULL DEFAULT 'RON',
    gestiune_implicita      varchar(50),
    gestiune_implicita_2    varchar(50),
    cnp                     varchar(13),
    ci_serie                varchar(2),
    ci_numar                varchar(10),
    ci_eliberat_de          varchar(100),
    telefon                 varchar(30),
    email                   varchar(100),
    email_smtp_host         varchar(100),
    email_smtp_port         integer,
    email_smtp_user         varchar(100),
    email_semnatura         text,
    rol                     varchar(50),
    limba                   varchar(5) NOT NULL DEFAULT 'ro',
    tema                    varchar(50),
    discontinued            boolean NOT NULL DEFAULT false,
    data_ultim_export       timestamp,
    data_ultim_import       timestamp,
    da_nu_modifica_pret     boolean NOT NULL DEFAULT false,
    da_nu_acorda_discount   boolean NOT NULL DEFAULT false,
    da_nu_vede_stoc         boolean NOT NULL DEFAULT true,
    da_nu_vede_pret_achiz   boolean NOT NULL DEFAULT false,
    da_nu_sterge_doc        boolean NOT NULL DEFAULT false,
    da_nu_modifica_doc_inch boolean NOT NULL DEFAULT false,
    da_nu_stoc_negativ      boolean NOT NULL DEFAULT false,
    da_nu_rapoarte          boolean NOT NULL DEFAULT true
);
COMMENT ON TABLE emitent IS 'Utilizatorii ERP (operatori, emitenti, comisionari, soferi)';

CREATE TABLE aplicatie_mob (
    aplicatie_mob varchar(100) PRIMARY KEY,
    activ         boolean NOT NULL DEFAULT true,
    obs           text
);
COMMENT ON TABLE aplicatie_mob IS 'Aplicatiile externe care lucreaza cu baza de date; doar cele active pot fi folosite';

CREATE TABLE aplicatie_mob_emitent (
    aplicatie_mob varchar(100) NOT NULL REFERENCES aplicatie_mob ON UPDATE CASCADE ON DELETE CASCADE,
    emitent       varchar(100) NOT NULL REFERENCES emitent ON UPDATE CASCADE ON DELETE CASCADE,
    rol           text,
    PRIMARY KEY (aplicatie_mob, emitent)
);
CREATE INDEX aplicatie_mob_emitent_emitent_ix ON aplicatie_mob_emitent (emitent);
COMMENT ON TABLE aplicatie_mob_emitent IS 'Ce utilizator poate rula ce aplicatie, cu ce rol';

-- The company's own record: one row.
CREATE TABLE eu (
    denumire                 varchar(200) NOT NULL,
    cod_fiscal               varchar(20),
    atribut_fiscal           varchar(5),           -- e.g. RO for VAT payers
    nr_reg_com               varchar(30),
    data_inregistrare        date,
    euid                     varchar(40),
    capital_social           numeric(15,2),
    cod_caen                 varchar(6),
    platitor_tva             boolean NOT NULL DEFAULT true,
    tva_la_incasare          boolean NOT NULL DEFAULT false,
    cota_tva_implicita       numeric(5,2) NOT NULL DEFAULT 19,
    moneda_nationala         varchar(3) NOT NULL DEFAULT 'RON',
    adresa                   text,
    localitate               varchar(100),
    judet                    varchar(50),
    tara                     varchar(50) DEFAULT 'Romania',
    cod_postal               varchar(10),
    telefon                  varchar(30),
    email                    varchar(100),
    web                      varchar(100),
    banca                    varchar(100),
    iban                     varchar(34),
    administrator            varchar(100),
    contabil_sef             varchar(100),
    punct_lucru_implicit     varchar(50),
    metoda_descarcare_stoc   varchar(10) NOT NULL DEFAULT 'FIFO',
    zi_salariu               smallint,
    da_nu_stoc_negativ       boolean NOT NULL DEFAULT false,
    da_nu_gestiune_valorica  boolean NOT NULL DEFAULT false,
    da_nu_e_factura          boolean NOT NULL DEFAULT true,
    da_nu_pret_cu_tva        boolean NOT NULL DEFAULT true,
    da_nu_numerotare_unica   boolean NOT NULL DEFAULT false,
    da_nu_rotunjire_linie    boolean NOT NULL DEFAULT true,
    jas_ip                   text,                  -- report server, as host[:port]
    jas_ip_ext               text                   -- the same, seen from outside
);
COMMENT ON TABLE eu IS 'Datele firmei (un singur rand)';

-- ---------------------------------------------------------------------------
-- Order service: configuration and order log
-- ---------------------------------------------------------------------------

-- One row: where the order service answers and the token it expects.
CREATE TABLE config_kalvora (
    base_url text,
    token    text
);
COMMENT ON TABLE config_kalvora IS 'Adresa si tokenul serviciului de comenzi Kalvora (un singur rand)';

CREATE TABLE log_kalvora (
    id_doc                bigint PRIMARY KEY,        -- the service's order_id
    cmd_c_json            text,                      -- the order object as the service sent it
    data_confirmare_cmd_c timestamp NOT NULL,        -- date_confirmed, local time
    err_la_import         text,                      -- last import error, empty after a good import
    data_log              timestamp NOT NULL DEFAULT localtimestamp, -- first logged
    data_creare           date,                      -- date_created, local date
    id_doc_extern         text,                      -- external_id: the order's id at its source
    sursa_cmd             text                       -- source
);
COMMENT ON TABLE log_kalvora IS 'Comenzile preluate din Kalvora, cate un rand pe comanda';

-- Order log list: cast(data_confirmare_cmd_c as date) between :start and current_date.
CREATE INDEX log_kalvora_data_conf_zi_ix ON log_kalvora ((cast(data_confirmare_cmd_c AS date)));
-- Start of the next fetch: max(data_confirmare_cmd_c).
CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c);
-- Items of one order: the items query filters on the order_id inside the JSON;
-- this lets it read one row instead of parsing every logged order.
CREATE INDEX log_kalvora_order_id_ix ON log_kalvora (((cmd_c_json::json ->> 'order_id')::bigint));

-- ---------------------------------------------------------------------------
-- Partners, articles
-- ---------------------------------------------------------------------------

-- A VAT id in comparable form: letters and digits only, upper case, without
-- the RO prefix ("ro 123-456" and "RO123456" and "123456" are the same).
CREATE FUNCTION f_cod_fiscal_norm(pcod text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN nullif(regexp_replace(upper(regexp_replace(coalesce(pcod, ''), '[^A-Za-z0-9]', '', 'g')), '^RO', ''), '');

CREATE TABLE partener (
    partener         varchar(100) PRIMARY KEY,    -- the partner's name, as on documents
    cod_fiscal       varchar(20),                 -- VAT id / CUI (or CNP for persons)
    nr_reg_com       varchar(30),
    persoana_fizica  boolean NOT NULL DEFAULT false,
    email            varchar(100),
    telefon          varchar(30),
    adresa           text,
    localitate       varchar(100),
    judet            varchar(50),
    cod_postal       varchar(10),
    tara             varchar(50),
    discontinued     boolean NOT NULL DEFAULT false,
    creat_de         varchar(100),                -- emitent that added it
    sursa            varchar(20),                 -- e.g. 'kalvora' when made by an import
    data_creare      timestamp NOT NULL DEFAULT localtimestamp
);
CREATE INDEX partener_cod_fiscal_ix ON partener (f_cod_fiscal_norm(cod_fiscal));
CREATE INDEX partener_email_ix ON partener (lower(btrim(email)));
CREATE INDEX partener_nume_ix ON partener (lower(btrim(partener)));
COMMENT ON TABLE partener IS 'Partenerii (clienti, furnizori)';

CREATE TABLE articol (
    articol         varchar(200) PRIMARY KEY,   -- the article's name
    um              varchar(5) NOT NULL,        -- unit of measure
    cod_bare        varchar(20),
    cod_ean         varchar(20),
    cod_art         varchar(20),                -- article code; the order service's SKU
    da_nu_stocabil  boolean NOT NULL DEFAULT true,
    cod_cpv         varchar(20),
    cod_nc          varchar(23),
    discontinued    boolean NOT NULL DEFAULT false
);
CREATE INDEX articol_cod_art_ix ON articol (cod_art);
CREATE INDEX articol_cod_ean_ix ON articol (cod_ean);
CREATE INDEX articol_cod_bare_ix ON articol (cod_bare);
COMMENT ON TABLE articol IS 'Nomenclatorul de articole';
COMMENT ON COLUMN articol.cod_art IS 'Codul articolului; importul comenzilor Kalvora il compara cu SKU-ul produsului';

-- ---------------------------------------------------------------------------
-- Documents
-- ---------------------------------------------------------------------------

-- Number series: one counter per document type. Numbers are taken inside the
-- transaction that writes the document, so a failed import uses no number.
CREATE TABLE doc_numerotare (
    tip_doc     varchar(7) PRIMARY KEY,
    prefix      varchar(8) NOT NULL DEFAULT '',
    ultimul_nr  bigint NOT NULL DEFAULT 0 CHECK (ultimul_nr >= 0)
);
COMMENT ON TABLE doc_numerotare IS 'Ultimul numar folosit pentru fiecare tip de document';

-- CMDC: customer order (comanda client).
INSERT INTO doc_numerotare (tip_doc, prefix, ultimul_nr) VALUES ('CMDC', 'KV', 0);

-- Document header.
CREATE TABLE doc (
    data_doc        date NOT NULL,
    tip_doc         varchar(7) NOT NULL,
    nr_doc          varchar(15) NOT NULL,
    partener        varchar(100) NOT NULL REFERENCES partener ON UPDATE CASCADE,
    moneda          varchar(3) NOT NULL DEFAULT 'RON',
    emitent         varchar(100) NOT NULL REFERENCES emitent ON UPDATE CASCADE,
    id_doc_kalvora  bigint,                 -- the Kalvora order this document was made from
    obs             text,
    data_creare     timestamp NOT NULL DEFAULT localtimestamp,
    PRIMARY KEY (data_doc, tip_doc, nr_doc),
    -- An order never gets two documents.
    CONSTRAINT doc_id_doc_kalvora_uk UNIQUE (id_doc_kalvora)
);
CREATE INDEX doc_partener_ix ON doc (partener);
COMMENT ON TABLE doc IS 'Antetul documentelor (comenzi client etc.)';

-- Document positions. The primary key also serves "the positions of one
-- document, by scv".
CREATE TABLE doc_poz (
    data_doc   date NOT NULL,
    tip_doc    varchar(7) NOT NULL,
    nr_doc     varchar(15) NOT NULL,
    scv        integer NOT NULL CHECK (scv > 0),
    articol    varchar(200) NOT NULL REFERENCES articol ON UPDATE CASCADE,
    cantitate  numeric(15,3) NOT NULL,
    pret_brut  numeric(15,4) NOT NULL,       -- unit price including VAT
    cota_tva   numeric(5,2) NOT NULL,        -- VAT rate, percent
    PRIMARY KEY (data_doc, tip_doc, nr_doc, scv),
    FOREIGN KEY (data_doc, tip_doc, nr_doc) REFERENCES doc ON UPDATE CASCADE ON DELETE CASCADE
);
CREATE INDEX doc_poz_articol_ix ON doc_poz (articol);
COMMENT ON TABLE doc_poz IS 'Pozitiile documentelor';

-- ---------------------------------------------------------------------------
-- The order log with the document made from each order
-- ---------------------------------------------------------------------------

CREATE VIEW view_log_kalvora AS
SELECT l.id_doc,
       l.data_confirmare_cmd_c,
       l.err_la_import,
       l.data_log,
       l.data_creare,
       d.data_doc  AS kyv_data_doc,
       d.tip_doc   AS kyv_tip_doc,
       d.nr_doc    AS kyv_nr_doc,
       d.partener  AS kyv_partener,
       l.id_doc_extern,
       l.sursa_cmd
  FROM log_kalvora l
  LEFT JOIN doc d ON d.id_doc_kalvora = l.id_doc;
COMMENT ON VIEW view_log_kalvora IS 'Comenzile Kalvora cu documentul KYV creat din fiecare (kyv_* nule pana la import)';

-- ---------------------------------------------------------------------------
-- Helpers
-- ---------------------------------------------------------------------------

-- A JSON member as a number: null when absent, JSON null, empty text or not a
-- number (numbers sent as strings are accepted).
CREATE FUNCTION f_json_numar(pobj json, pkey text) RETURNS numeric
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
CREATE FUNCTION f_json_text(pobj json, pkey text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN btrim(pobj ->> pkey);

-- ---------------------------------------------------------------------------
-- o_kalvora_log_ins: log one page of the order service's getOrders answer
-- ---------------------------------------------------------------------------
--
-- The page: {"status":"SUCCESS","orders":[{...}, ...]}. Each order needs
-- "order_id" (64-bit integer) and "date_confirmed" (Unix seconds); it may
-- carry "date_created" (Unix seconds), "external_id" and "source", which are
-- copied into columns for the order log list.
--
-- Each order becomes or stays one log_kalvora row. An order fetched again
-- (every fetch asks again for the latest logged second) gets its JSON and
-- times refreshed and keeps err_la_import and data_log. A status other than
-- SUCCESS raises the service's own error_message. The call runs in the
-- caller's transaction: any error logs nothing of the page.
--
-- Returns the number of orders on the page (100 means a full page).
CREATE FUNCTION o_kalvora_log_ins(pjson text) RETURNS integer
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
    vstatus    text;
    vmesaj     text;
BEGIN
    IF pjson IS NULL OR btrim(pjson) = '' THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora este gol.';
    END IF;

    BEGIN
        vpage := pjson::json;
    EXCEPTION WHEN invalid_text_representation THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora nu este JSON valid.'
            USING DETAIL = SQLERRM;
    END;

    IF json_typeof(vpage) IS DISTINCT FROM 'object' THEN
        RAISE EXCEPTION 'Raspunsul serviciului Kalvora nu este un obiect JSON (este %).', json_typeof(vpage);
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

        vid_txt := btrim(vorder ->> 'order_id');
        IF vid_txt IS NULL OR vid_txt !~ '^[0-9]{1,19}$' THEN
            RAISE EXCEPTION 'Comanda nr. % din raspunsul Kalvora nu are un order_id valid: %.',
                vnr, coalesce(vorder ->> 'order_id', '(lipsa)');
        END IF;
        BEGIN
            vid := vid_txt::bigint;
        EXCEPTION WHEN numeric_value_out_of_range THEN
            RAISE EXCEPTION 'Comanda nr. % din raspunsul Kalvora are order_id prea mare: %.', vnr, vid_txt;
        END;

        vconf := f_json_numar(vorder, 'date_confirmed');
        IF vconf IS NULL THEN
            RAISE EXCEPTION 'Comanda % din raspunsul Kalvora nu are date_confirmed valid: %.',
                vid, coalesce(vorder ->> 'date_confirmed', '(lipsa)');
        END IF;
        vcreat := f_json_numar(vorder, 'date_created');
        IF vcreat IS NULL AND coalesce(btrim(vorder ->> 'date_created'), '') <> '' THEN
            RAISE EXCEPTION 'Comanda % din raspunsul Kalvora nu are date_created valid: %.',
                vid, vorder ->> 'date_created';
        END IF;

        INSERT INTO log_kalvora AS l
               (id_doc, cmd_c_json, data_confirmare_cmd_c, err_la_import, data_log,
                data_creare, id_doc_extern, sursa_cmd)
        VALUES (vid, vorder::text, to_timestamp(vconf)::timestamp, NULL, localtimestamp,
                to_timestamp(vcreat)::date, nullif(f_json_text(vorder, 'external_id'), ''),
                nullif(f_json_text(vorder, 'source'), ''))
        ON CONFLICT (id_doc) DO UPDATE
           SET cmd_c_json            = excluded.cmd_c_json,
               data_confirmare_cmd_c = excluded.data_confirmare_cmd_c,
               data_creare           = excluded.data_creare,
               id_doc_extern         = excluded.id_doc_extern,
               sursa_cmd             = excluded.sursa_cmd
         WHERE l.cmd_c_json IS DISTINCT FROM excluded.cmd_c_json
            OR l.data_confirmare_cmd_c IS DISTINCT FROM excluded.data_confirmare_cmd_c;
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
--      unique key doc.id_doc_kalvora backs this up);
--   3. every product is matched to an article: its "sku" against
--      articol.cod_art, else its "ean" against articol.cod_ean, then
--      articol.cod_bare (active articles first); products without an article
--      fail the import, all of them named;
--   4. the partner is found by the buyer's VAT id, else e-mail, else name
--      (company name, else person's name, else the delivery name); when none
--      matches it is created from the buyer and delivery data;
--   5. header: today, type CMDC, the next number of the CMDC series, the
--      partner, the order's currency (the company's national currency when
--      the order gives none), the user;
--   6. positions scv 1..n in the order of the products (article, quantity,
--      gross unit price, VAT rate); a delivery price above zero becomes one
--      more position on the transport article (cod_art 'TRANSPORT'), at the
--      highest VAT rate of the order's products.
-- Returns the document's keys and partner.
CREATE FUNCTION o_kalvora_doc_cmd_c_ins(piddoc bigint, pemitent text)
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
        RETURN QUERY SELECT vdoc.data_doc, vdoc.tip_doc, vdoc.nr_doc, vdoc.partener;
        RETURN;
    END IF;

    BEGIN
        vcmd := vlog.cmd_c_json::json;
    EXCEPTION WHEN invalid_text_representation THEN
        RAISE EXCEPTION 'Comanda Kalvora % are un JSON invalid in log_kalvora. Preluati din nou comenzile din Kalvora.', piddoc;
    END;
    IF vcmd IS NULL OR json_typeof(vcmd) <> 'object' THEN
        RAISE EXCEPTION 'Comanda Kalvora % nu este un obiect JSON in log_kalvora. Preluati din nou comenzile din Kalvora.', piddoc;
    END IF;

    -- 3. products and their articles
    vproduse := vcmd -> 'products';
    IF vproduse IS NULL OR json_typeof(vproduse) <> 'array' OR json_array_length(vproduse) = 0 THEN
        RAISE EXCEPTION 'Comanda Kalvora % nu are produse. Verificati comanda in Kalvora.', piddoc;
    END IF;

    FOR vprod IN SELECT value FROM json_array_elements(vproduse) LOOP
        vnr := vnr + 1;
        IF json_typeof(vprod) <> 'object' THEN
            RAISE EXCEPTION 'Comanda Kalvora %: produsul nr. % nu este un obiect JSON.', piddoc, vnr;
        END IF;
        vsku       := nullif(f_json_text(vprod, 'sku'), '');
        vean       := nullif(f_json_text(vprod, 'ean'), '');
        vnume_prod := coalesce(f_json_text(vprod, 'name'), '');
        vcant      := f_json_numar(vprod, 'quantity');
        vpret      := f_json_numar(vprod, 'price_brutto');
        vtva       := f_json_numar(vprod, 'tax_rate');

        IF vcant IS NULL OR vcant <= 0 THEN
            RAISE EXCEPTION 'Comanda Kalvora %: produsul "%" (SKU "%") are cantitatea invalida "%". Corectati comanda in Kalvora.',
                piddoc, vnume_prod, coalesce(vsku, ''), coalesce(vprod ->> 'quantity', '');
        END IF;
        IF vpret IS NULL OR vpret < 0 THEN
            RAISE EXCEPTION 'Comanda Kalvora %: produsul "%" (SKU "%") are pretul invalid "%". Corectati comanda in Kalvora.',
                piddoc, vnume_prod, coalesce(vsku, ''), coalesce(vprod ->> 'price_brutto', '');
        END IF;
        IF vtva IS NULL OR vtva < 0 OR vtva > 100 THEN
            RAISE EXCEPTION 'Comanda Kalvora %: produsul "%" (SKU "%") are cota TVA invalida "%". Corectati comanda in Kalvora.',
                piddoc, vnume_prod, coalesce(vsku, ''), coalesce(vprod ->> 'tax_rate', '');
        END IF;

        varticol := NULL;
        IF vsku IS NOT NULL THEN
            SELECT a.articol INTO varticol FROM articol a
             WHERE a.cod_art = vsku
             ORDER BY a.discontinued, a.articol LIMIT 1;
        END IF;
        IF varticol IS NULL AND vean IS NOT NULL THEN
            SELECT a.articol INTO varticol FROM articol a
             WHERE a.cod_ean = vean OR a.cod_bare = vean
             ORDER BY a.discontinued, (a.cod_ean = vean) DESC NULLS LAST, a.articol LIMIT 1;
        END IF;
        IF varticol IS NULL THEN
            vlipsa := vlipsa || format('SKU "%s", EAN "%s", denumire "%s"',
                                       coalesce(vsku, ''), coalesce(vean, ''), vnume_prod);
        END IF;

        vtva_max := greatest(vtva_max, vtva);
        vpoz := vpoz || jsonb_build_object('articol', varticol, 'cantitate', vcant,
                                           'pret_brut', vpret, 'cota_tva', vtva);
    END LOOP;

    IF cardinality(vlipsa) = 1 THEN
        RAISE EXCEPTION 'Comanda Kalvora %: produsul cu % nu are articol in KYV. Adaugati articolul sau completati cod_art (SKU) ori cod_ean / cod_bare (EAN) la articolul existent.',
            piddoc, vlipsa[1];
    ELSIF cardinality(vlipsa) > 1 THEN
        RAISE EXCEPTION 'Comanda Kalvora %: % produse nu au articol in KYV: %. Adaugati articolele sau completati cod_art (SKU) ori cod_ean / cod_bare (EAN) la articolele existente.',
            piddoc, cardinality(vlipsa), array_to_string(vlipsa, '; ');
    END IF;

    -- delivery
    vlivrare_txt := f_json_text(vcmd, 'delivery_price');
    vlivrare := f_json_numar(vcmd, 'delivery_price');
    IF vlivrare IS NULL AND coalesce(vlivrare_txt, '') <> '' THEN
        RAISE EXCEPTION 'Comanda Kalvora % are costul livrarii invalid "%". Corectati comanda in Kalvora.', piddoc, vlivrare_txt;
    END IF;
    IF vlivrare > 0 THEN
        SELECT a.articol INTO varticol_transport FROM articol a
         WHERE a.cod_art = c_cod_transport
         ORDER BY a.discontinued, a.articol LIMIT 1;
        IF varticol_transport IS NULL THEN
            RAISE EXCEPTION 'Comanda Kalvora % are cost de livrare, dar in KYV nu exista articolul de transport (un serviciu cu cod_art "%"). Adaugati-l in nomenclatorul de articole.',
                piddoc, c_cod_transport;
        END IF;
    END IF;

    -- currency
    vmoneda := upper(nullif(f_json_text(vcmd, 'currency'), ''));
    IF vmoneda IS NULL THEN
        SELECT e.moneda_nationala INTO vmoneda FROM eu e LIMIT 1;
        vmoneda := coalesce(vmoneda, 'RON');
    ELSIF vmoneda !~ '^[A-Z]{3}$' THEN
        RAISE EXCEPTION 'Comanda Kalvora % are moneda invalida "%" (se asteapta un cod de 3 litere, de ex. RON, EUR).',
            piddoc, vcmd ->> 'currency';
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
        RAISE EXCEPTION 'Comanda Kalvora % nu are datele cumparatorului (nume, firma, cod fiscal sau e-mail); nu se poate stabili partenerul. Completati cumparatorul in Kalvora.',
            piddoc;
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
            RAISE EXCEPTION 'Comanda Kalvora %: cumparatorul nu are nume si nu a fost gasit dupa cod fiscal sau e-mail; nu se poate crea partenerul. Completati numele cumparatorului in Kalvora.',
                piddoc;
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

    RETURN QUERY SELECT vdata_doc, c_tip_doc, vnr_doc::varchar(15), vpartener;
END;
$$;
COMMENT ON FUNCTION o_kalvora_doc_cmd_c_ins(bigint, text) IS
    'Creeaza comanda client KYV (doc + doc_poz) din comanda Kalvora piddoc, in numele utilizatorului pemitent';
