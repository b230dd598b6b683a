-- KYV ERP database: the objects wKalvora works with.
--
-- Users and application rights, the company record, the order service's
-- configuration and order log, partners, articles, customer-order documents
-- with their positions, the shop codes mapped to articles, the history of
-- import attempts, and the functions the tool calls:
--   o_kalvora_log_ins(pjson)                  logs one page of fetched orders
--   o_kalvora_doc_cmd_c_ins(piddoc, pemitent) turns a logged order into a
--                                             customer order (doc + doc_poz)
--   o_kalvora_import_esuat(piddoc, pemitent, perr[, pclasa])
--                                             records a failed import attempt
--   o_kalvora_cod_ins(ptip_cod, pcod, particol, pemitent)
--                                             maps a shop code to an article
--   o_kalvora_produse_necunoscute(piddoc)     an order's products without article
--   o_kalvora_reincercabile(pids, pcoduri)    the orders a new mapping mends
--   o_kalvora_respinse_ins(pids, ptexte, pmotive, pconfirmari)
--                                             keeps aside the orders a page could not log
--   o_kalvora_modificare_vazuta(piddoc, pemitent[, pversiune])
--                                             marks a change after import as seen
--   o_kalvora_versiuni(piddoc)                an order's versions and what changed
--
-- Ownership: the script names no role and grants nothing. Every object
-- belongs to the role that runs it, so run it as the application role (kyv),
-- e.g. in a database owned by kyv after "SET ROLE kyv", or grant that role
-- SELECT/INSERT/UPDATE/DELETE on the tables and USAGE on the sequences
-- (log_kalvora_import_id_seq, log_kalvora_preluare_id_seq,
-- log_kalvora_reverificare_id_seq) afterwards. Functions are SECURITY INVOKER and
-- executable by everyone.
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

-- One row: where the order service answers and the token it expects, and how
-- long the company lets its orders go without a good fetch before the main
-- menu warns (null: the program's default, 60 minutes: three missed runs of
-- the sync's 15-minute timer, and a margin for a run's own length).
-- The re-check of recent orders asks the service again for the orders
-- confirmed in the last reverificare_zile days, so that a change or a
-- cancellation made after an order was fetched is seen; the unattended sync
-- runs it every reverificare_interval_minute minutes.
CREATE TABLE config_kalvora (
    base_url text,
    token    text,
    alerta_preluare_minute integer CONSTRAINT config_kalvora_alerta_preluare_minute_ck
        CHECK (alerta_preluare_minute > 0),
    reverificare_zile integer NOT NULL DEFAULT 14 CONSTRAINT config_kalvora_reverificare_zile_ck
        CHECK (reverificare_zile BETWEEN 1 AND 366),
    reverificare_interval_minute integer NOT NULL DEFAULT 60 CONSTRAINT config_kalvora_reverificare_interval_minute_ck
        CHECK (reverificare_interval_minute > 0)
);
COMMENT ON TABLE config_kalvora IS 'Adresa si tokenul serviciului de comenzi Kalvora (un singur rand)';
COMMENT ON COLUMN config_kalvora.alerta_preluare_minute IS
    'Dupa cate minute fara nicio preluare reusita meniul principal avertizeaza; gol: 60 de minute';
COMMENT ON COLUMN config_kalvora.reverificare_zile IS
    'Reverificarea cere din nou comenzile confirmate in ultimele atatea zile, ca sa vada modificarile si anularile';
COMMENT ON COLUMN config_kalvora.reverificare_interval_minute IS
    'La cate minute sincronizarea automata reverifica comenzile recente';

CREATE TABLE log_kalvora (
    id_doc                bigint PRIMARY KEY,        -- the service's order_id
    cmd_c_json            text,                      -- the order object as the service sent it
    data_confirmare_cmd_c timestamp NOT NULL,        -- date_confirmed, local time
    err_la_import         text,                      -- last import error, empty after a good import
    data_log              timestamp NOT NULL DEFAULT localtimestamp, -- first logged
    data_creare           date,                      -- date_created, local date
    id_doc_extern         text,                      -- external_id: the order's id at its source
    sursa_cmd             text,                      -- source
    -- date_confirmed was missing or not a plausible time (see o_kalvora_log_ins):
    -- data_confirmare_cmd_c then holds the time the order was first logged, so
    -- that the order is listed, and the row never sets the start of a fetch.
    data_confirmare_invalida boolean NOT NULL DEFAULT false,
    -- The order as it is now: its version (log_kalvora_versiune; 0 while no
    -- content was logged), and whether the shop cancelled it.
    versiune              integer NOT NULL DEFAULT 0,
    anulata               boolean NOT NULL DEFAULT false,
    -- The version the ERP document was made from, kept here when the order
    -- changes after its import; until then it is the current version
    -- (view_log_kalvora.versiune_importata says which, for every imported order).
    versiune_importata    integer,
    -- Set when the order changed after its import, until an operator marks
    -- the change as seen (o_kalvora_modificare_vazuta).
    modificare_dupa_import varchar(30) CONSTRAINT log_kalvora_modificare_dupa_import_ck
        CHECK (modificare_dupa_import IN ('modificata dupa import', 'anulata dupa import'))
);
COMMENT ON TABLE log_kalvora IS 'Comenzile preluate din Kalvora, cate un rand pe comanda';
COMMENT ON COLUMN log_kalvora.versiune IS 'Versiunea curenta a comenzii (log_kalvora_versiune); 0: fara continut preluat';
COMMENT ON COLUMN log_kalvora.anulata IS 'Comanda este anulata in Kalvora (versiunea curenta are order_status "cancelled")';
COMMENT ON COLUMN log_kalvora.versiune_importata IS 'Versiunea din care s-a creat documentul KYV, pastrata cand comanda se modifica dupa import; gol: versiunea curenta';
COMMENT ON COLUMN log_kalvora.modificare_dupa_import IS
    'modificata dupa import / anulata dupa import: comanda s-a schimbat dupa ce s-a creat documentul; se sterge cand operatorul marcheaza schimbarea ca vazuta';
COMMENT ON COLUMN log_kalvora.data_confirmare_invalida IS
    'date_confirmed lipsa sau neplauzibil: data_confirmare_cmd_c este data preluarii, iar randul nu muta inceputul preluarii urmatoare';

-- Order log list: cast(data_confirmare_cmd_c as date) between :start and current_date.
CREATE INDEX log_kalvora_data_conf_zi_ix ON log_kalvora ((cast(data_confirmare_cmd_c AS date)));
-- Start of the next fetch: the latest plausible confirmation time,
-- max(data_confirmare_cmd_c) over the rows whose date_confirmed was plausible.
CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c) WHERE NOT data_confirmare_invalida;
-- What a fetch added: the orders logged since it started (data_log >= its start).
CREATE INDEX log_kalvora_data_log_ix ON log_kalvora (data_log);
-- Items of one order: the items query filters on the order_id inside the JSON;
-- this lets it read one row instead of parsing every logged order.
CREATE INDEX log_kalvora_order_id_ix ON log_kalvora (((cmd_c_json::json ->> 'order_id')::bigint));

-- The orders that changed after their import, for the status views.
CREATE INDEX log_kalvora_modificare_ix ON log_kalvora (id_doc) WHERE modificare_dupa_import IS NOT NULL;

-- Every content an order had, one row per version: the first as it was first
-- logged, then one per change the shop made (items, quantities, prices,
-- delivery, buyer, a cancellation). An order sent again unchanged adds none.
-- The row of log_kalvora holds the current version; the version a document
-- was made from stays here (log_kalvora.versiune_importata,
-- log_kalvora_import.versiune).
CREATE TABLE log_kalvora_versiune (
    id_doc         bigint NOT NULL REFERENCES log_kalvora (id_doc) ON DELETE CASCADE,
    versiune       integer NOT NULL CONSTRAINT log_kalvora_versiune_versiune_ck CHECK (versiune > 0),
    data_versiune  timestamp NOT NULL DEFAULT localtimestamp,   -- when it was logged
    sursa          varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    cmd_c_json     text NOT NULL,                               -- the order object of this version
    anulata        boolean NOT NULL,
    -- What changed against the previous version (null for the first): produse,
    -- cantitati, preturi, livrare, cumparator, anulata, reactivata, alte.
    modificari     text[],
    -- The order had its ERP document when this version came.
    dupa_import    boolean NOT NULL DEFAULT false,
    -- Who marked this version's change as seen, and when.
    vazuta_de      varchar(100),
    vazuta_la      timestamp,
    CONSTRAINT log_kalvora_versiune_pk PRIMARY KEY (id_doc, versiune)
);
-- What a fetch or a re-check changed: the versions logged since it started.
CREATE INDEX log_kalvora_versiune_data_ix ON log_kalvora_versiune (data_versiune);
COMMENT ON TABLE log_kalvora_versiune IS
    'Versiunile comenzilor Kalvora: prima asa cum a fost preluata, apoi cate una la fiecare modificare facuta de magazin';
COMMENT ON COLUMN log_kalvora_versiune.modificari IS
    'Ce s-a schimbat fata de versiunea anterioara: produse, cantitati, preturi, livrare, cumparator, anulata, reactivata, alte';

-- Every fetch of new orders, whoever ran it: when it started and ended, what it
-- brought and, for one that stopped on an error, the error. The order log's
-- view "new since the last fetch" lists the orders logged since the latest start.
CREATE TABLE log_kalvora_preluare (
    id                bigserial PRIMARY KEY,
    data_start        timestamp NOT NULL,
    data_sfarsit      timestamp NOT NULL DEFAULT clock_timestamp()::timestamp,
    sursa             varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    pagini            integer NOT NULL,
    comenzi_preluate  integer NOT NULL,
    comenzi_noi       integer,
    eroare            text
);
CREATE INDEX log_kalvora_preluare_data_start_ix ON log_kalvora_preluare (data_start);
COMMENT ON TABLE log_kalvora_preluare IS 'Preluarile de comenzi noi din Kalvora, cate un rand pe preluare';
COMMENT ON COLUMN log_kalvora_preluare.sursa IS
    'Programul care a facut preluarea (application_name al conexiunii: wkalvora, wkalvora-sync)';

-- Every re-check of recent orders, whoever ran it: when it started and ended,
-- who and which program, how many days it asked again, what it saw and found,
-- and the error of one that failed (a stopped one says so there). The
-- unattended sync re-checks when the latest re-check that ended well started
-- longer ago than config_kalvora.reverificare_interval_minute.
CREATE TABLE log_kalvora_reverificare (
    id                bigserial PRIMARY KEY,
    data_start        timestamp NOT NULL,
    data_sfarsit      timestamp NOT NULL DEFAULT clock_timestamp()::timestamp,
    sursa             varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    emitent           varchar(100),
    zile              integer NOT NULL,
    pagini            integer NOT NULL,
    comenzi_vazute    integer NOT NULL,
    modificate        integer NOT NULL DEFAULT 0,
    anulate           integer NOT NULL DEFAULT 0,
    eroare            text
);
CREATE INDEX log_kalvora_reverificare_data_start_ix ON log_kalvora_reverificare (data_start);
COMMENT ON TABLE log_kalvora_reverificare IS
    'Reverificarile comenzilor recente din Kalvora, cate un rand pe reverificare';
COMMENT ON COLUMN log_kalvora_reverificare.sursa IS
    'Programul care a facut reverificarea (application_name al conexiunii: wkalvora, wkalvora-sync)';
COMMENT ON COLUMN log_kalvora_reverificare.modificate IS
    'Comenzile gasite modificate (fara cele anulate), cate o data fiecare';
COMMENT ON COLUMN log_kalvora_reverificare.eroare IS
    'De ce nu s-a terminat (eroarea sau oprirea la cerere); gol: s-a terminat';

-- Every import attempt of an order, good or failed. A good attempt is written
-- by o_kalvora_doc_cmd_c_ins in the transaction that makes (or finds) the
-- document; a failed one rolls that transaction back, so the program records
-- it afterwards through o_kalvora_import_esuat. The document's keys are copied,
-- not referenced: the history outlives a document deleted in the ERP.
CREATE TABLE log_kalvora_import (
    id              bigserial PRIMARY KEY,
    id_doc          bigint NOT NULL REFERENCES log_kalvora (id_doc) ON DELETE CASCADE,
    data_incercare  timestamp NOT NULL DEFAULT clock_timestamp()::timestamp,
    emitent         varchar(100),
    -- The client program, as its connection names itself (application_name).
    sursa           varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    rezultat        varchar(10) NOT NULL,
    kyv_data_doc    date,
    kyv_tip_doc     varchar(7),
    kyv_nr_doc      varchar(15),
    err             text,
    -- Why a failed attempt failed, as it decides what is tried again:
    -- asteapta_asociere (a shop code without article), necesita_interventie,
    -- tranzitorie (connection lost, lock or statement time-out).
    clasa           varchar(20),
    -- The order's version the attempt saw (log_kalvora_versiune): for a good
    -- one, the version the document was made from.
    versiune        integer,
    CONSTRAINT log_kalvora_import_rezultat_ck CHECK (
        CASE rezultat
            WHEN 'esuat' THEN err IS NOT NULL AND kyv_nr_doc IS NULL
            WHEN 'importat' THEN err IS NULL AND kyv_nr_doc IS NOT NULL
            WHEN 'existent' THEN err IS NULL AND kyv_nr_doc IS NOT NULL
            ELSE false
        END)
);
CREATE INDEX log_kalvora_import_id_doc_ix ON log_kalvora_import (id_doc, data_incercare);
COMMENT ON TABLE log_kalvora_import IS 'Incercarile de import ale comenzilor Kalvora, cate un rand pe incercare';
COMMENT ON COLUMN log_kalvora_import.sursa IS
    'Programul care a incercat importul (application_name al conexiunii: wkalvora, wkalvora-sync)';
COMMENT ON COLUMN log_kalvora_import.rezultat IS
    'importat: documentul a fost creat; existent: documentul exista deja (creat de alta statie), nu s-a creat altul; esuat: err spune de ce';

-- The orders of a getOrders page that could not be kept as the service sent
-- them (a \u0000 or a lone surrogate in a text, a number no double holds, no
-- usable order_id): the rest of the page is logged, and each such order is
-- kept here with its text exactly as received and the reason, so that one
-- order does not stop every order after it. An order with a usable order_id
-- also gets its row in log_kalvora (without cmd_c_json, the reason in
-- err_la_import), where it is listed, cannot be imported, and takes the order
-- as the shop sends it again.
CREATE TABLE log_kalvora_respinsa (
    cheie            text PRIMARY KEY,      -- the order_id, or 'text:' and the md5 of the text when it has none usable
    id_doc           bigint,                -- the order_id, when usable
    motiv            text NOT NULL,
    text_primit      text NOT NULL,         -- the order's JSON text exactly as received
    data_confirmare  timestamp,             -- its date_confirmed when plausible, local time
    data_prima       timestamp NOT NULL DEFAULT localtimestamp,
    data_ultima      timestamp NOT NULL DEFAULT localtimestamp,
    de_cate_ori      integer NOT NULL DEFAULT 1
);
CREATE INDEX log_kalvora_respinsa_id_doc_ix ON log_kalvora_respinsa (id_doc);
COMMENT ON TABLE log_kalvora_respinsa IS
    'Comenzi Kalvora care nu au putut fi pastrate asa cum le-a trimis serviciul (textul primit si motivul); restul paginii a fost preluat';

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

-- Shop codes the article list does not hold, mapped by an operator to an
-- article. A product's SKU and its EAN are codes of different kinds (an SKU
-- is the shop's own, an EAN is a bar code): each kind has its own codes, and
-- a code is mapped once within its kind. The import consults the mapping only
-- after the article list's own codes, so an article that carries the code
-- itself always wins.
CREATE TABLE articol_cod_kalvora (
    tip_cod      varchar(3) NOT NULL,
    cod          varchar(100) NOT NULL,
    articol      varchar(200) NOT NULL,
    emitent      varchar(100) NOT NULL,              -- who mapped it
    data_mapare  timestamp NOT NULL DEFAULT localtimestamp,
    CONSTRAINT articol_cod_kalvora_pk PRIMARY KEY (tip_cod, cod),
    CONSTRAINT articol_cod_kalvora_tip_cod_ck CHECK (tip_cod IN ('SKU', 'EAN')),
    -- Codes are compared as the import reads them from an order: trimmed.
    CONSTRAINT articol_cod_kalvora_cod_ck CHECK (cod <> '' AND cod = btrim(cod)),
    CONSTRAINT articol_cod_kalvora_articol_fk FOREIGN KEY (articol) REFERENCES articol
        ON UPDATE CASCADE ON DELETE RESTRICT
);
CREATE INDEX articol_cod_kalvora_articol_ix ON articol_cod_kalvora (articol);
COMMENT ON TABLE articol_cod_kalvora IS
    'Coduri de produs Kalvora (SKU sau EAN) asociate de operator unui articol KYV; cheia este (tip_cod, cod): un SKU si un EAN cu acelasi text sunt coduri diferite, iar fiecare cod se asociaza o singura data. Importul foloseste asocierea doar cand niciun articol nu are codul in cod_art, cod_ean sau cod_bare.';
COMMENT ON COLUMN articol_cod_kalvora.tip_cod IS 'SKU: se compara cu sku-ul produsului; EAN: cu ean-ul produsului';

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

-- The view over the order log and the functions: a file of their own, so that an
-- upgrade (erp_upgrade.sql) replaces them without touching the tables.
\ir erp_functions.sql
