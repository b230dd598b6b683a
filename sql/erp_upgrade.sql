-- Brings an ERP database that an earlier version of erp.sql made up to this
-- version, keeping its data; it may run again on a database already up to
-- date. Run it like erp.sql, as the application role.
--
-- 1.1: log_kalvora.data_confirmare_invalida (orders sent with a missing or
-- implausible confirmation time), the start-of-fetch index that leaves them
-- out, the index on data_log that finds what a fetch added, the view, the
-- functions, and the check of a position's article.
--
-- 1.2: the shop codes an operator maps to articles (articol_cod_kalvora), the
-- history of import attempts (log_kalvora_import), and the functions that use
-- them. The new tables get the rights that other roles already have on the
-- order log (log_kalvora), so that a database whose application role works
-- through grants rather than ownership keeps working.
--
-- 1.3: the orders a fetch keeps aside (log_kalvora_respinsa), the class of a
-- failed import attempt (log_kalvora_import.clasa), and
-- config_kalvora.alerta_preluare_minute, the company's limit for the main
-- menu's warning that no fetch has succeeded for too long.
--
-- 1.4: the versions of an order (log_kalvora_versiune), the order's current
-- version, cancellation, imported version and change-after-import flag in
-- log_kalvora, the version each import attempt saw, and the re-check's
-- window and interval in config_kalvora. Every logged order's content
-- becomes its version 1 (logged when the order was), and an order with its
-- document is taken as imported from that version. The history of the
-- re-checks (log_kalvora_reverificare) gets the rights of the fetch history.

SET client_min_messages = warning;

BEGIN;

ALTER TABLE log_kalvora ADD COLUMN IF NOT EXISTS data_confirmare_invalida boolean NOT NULL DEFAULT false;
COMMENT ON COLUMN log_kalvora.data_confirmare_invalida IS
    'date_confirmed lipsa sau neplauzibil: data_confirmare_cmd_c este data preluarii, iar randul nu muta inceputul preluarii urmatoare';

DROP INDEX IF EXISTS log_kalvora_data_conf_ix;
CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c) WHERE NOT data_confirmare_invalida;

-- What a fetch added: the orders logged since it started (data_log >= its start).
CREATE INDEX IF NOT EXISTS log_kalvora_data_log_ix ON log_kalvora (data_log);

-- 1.2 (the same definitions as in erp.sql)
CREATE TABLE IF NOT EXISTS log_kalvora_import (
    id              bigserial PRIMARY KEY,
    id_doc          bigint NOT NULL REFERENCES log_kalvora (id_doc) ON DELETE CASCADE,
    data_incercare  timestamp NOT NULL DEFAULT clock_timestamp()::timestamp,
    emitent         varchar(100),
    sursa           varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    rezultat        varchar(10) NOT NULL,
    kyv_data_doc    date,
    kyv_tip_doc     varchar(7),
    kyv_nr_doc      varchar(15),
    err             text,
    CONSTRAINT log_kalvora_import_rezultat_ck CHECK (
        CASE rezultat
            WHEN 'esuat' THEN err IS NOT NULL AND kyv_nr_doc IS NULL
            WHEN 'importat' THEN err IS NULL AND kyv_nr_doc IS NOT NULL
            WHEN 'existent' THEN err IS NULL AND kyv_nr_doc IS NOT NULL
            ELSE false
        END)
);
CREATE INDEX IF NOT EXISTS log_kalvora_import_id_doc_ix ON log_kalvora_import (id_doc, data_incercare);
COMMENT ON TABLE log_kalvora_import IS 'Incercarile de import ale comenzilor Kalvora, cate un rand pe incercare';
COMMENT ON COLUMN log_kalvora_import.sursa IS
    'Programul care a incercat importul (application_name al conexiunii: wkalvora, wkalvora-sync)';
COMMENT ON COLUMN log_kalvora_import.rezultat IS
    'importat: documentul a fost creat; existent: documentul exista deja (creat de alta statie), nu s-a creat altul; esuat: err spune de ce';

-- Every fetch of new orders, whoever ran it: when it started and ended, what it
-- brought and, for one that stopped on an error, the error. The order log's
-- view "new since the last fetch" lists the orders logged since the latest start.
CREATE TABLE IF NOT EXISTS log_kalvora_preluare (
    id                bigserial PRIMARY KEY,
    data_start        timestamp NOT NULL,
    data_sfarsit      timestamp NOT NULL DEFAULT clock_timestamp()::timestamp,
    sursa             varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    pagini            integer NOT NULL,
    comenzi_preluate  integer NOT NULL,
    comenzi_noi       integer,
    eroare            text
);
CREATE INDEX IF NOT EXISTS log_kalvora_preluare_data_start_ix ON log_kalvora_preluare (data_start);
COMMENT ON TABLE log_kalvora_preluare IS 'Preluarile de comenzi noi din Kalvora, cate un rand pe preluare';
COMMENT ON COLUMN log_kalvora_preluare.sursa IS
    'Programul care a facut preluarea (application_name al conexiunii: wkalvora, wkalvora-sync)';

CREATE TABLE IF NOT EXISTS articol_cod_kalvora (
    tip_cod      varchar(3) NOT NULL,
    cod          varchar(100) NOT NULL,
    articol      varchar(200) NOT NULL,
    emitent      varchar(100) NOT NULL,
    data_mapare  timestamp NOT NULL DEFAULT localtimestamp,
    CONSTRAINT articol_cod_kalvora_pk PRIMARY KEY (tip_cod, cod),
    CONSTRAINT articol_cod_kalvora_tip_cod_ck CHECK (tip_cod IN ('SKU', 'EAN')),
    CONSTRAINT articol_cod_kalvora_cod_ck CHECK (cod <> '' AND cod = btrim(cod)),
    CONSTRAINT articol_cod_kalvora_articol_fk FOREIGN KEY (articol) REFERENCES articol
        ON UPDATE CASCADE ON DELETE RESTRICT
);
CREATE INDEX IF NOT EXISTS articol_cod_kalvora_articol_ix ON articol_cod_kalvora (articol);
COMMENT ON TABLE articol_cod_kalvora IS
    'Coduri de produs Kalvora (SKU sau EAN) asociate de operator unui articol KYV; cheia este (tip_cod, cod): un SKU si un EAN cu acelasi text sunt coduri diferite, iar fiecare cod se asociaza o singura data. Importul foloseste asocierea doar cand niciun articol nu are codul in cod_art, cod_ean sau cod_bare.';
COMMENT ON COLUMN articol_cod_kalvora.tip_cod IS 'SKU: se compara cu sku-ul produsului; EAN: cu ean-ul produsului';

-- 1.3
ALTER TABLE log_kalvora_import ADD COLUMN IF NOT EXISTS clasa varchar(20);
-- The orders of a getOrders page that could not be kept as the service sent
-- them (a \u0000 or a lone surrogate in a text, a number no double holds, no
-- usable order_id): the rest of the page is logged, and each such order is
-- kept here with its text exactly as received and the reason, so that one
-- order does not stop every order after it. An order with a usable order_id
-- also gets its row in log_kalvora (without cmd_c_json, the reason in
-- err_la_import), where it is listed, cannot be imported, and takes the order
-- as the shop sends it again.
CREATE TABLE IF NOT EXISTS log_kalvora_respinsa (
    cheie            text PRIMARY KEY,      -- the order_id, or 'text:' and the md5 of the text when it has none usable
    id_doc           bigint,                -- the order_id, when usable
    motiv            text NOT NULL,
    text_primit      text NOT NULL,         -- the order's JSON text exactly as received
    data_confirmare  timestamp,             -- its date_confirmed when plausible, local time
    data_prima       timestamp NOT NULL DEFAULT localtimestamp,
    data_ultima      timestamp NOT NULL DEFAULT localtimestamp,
    de_cate_ori      integer NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS log_kalvora_respinsa_id_doc_ix ON log_kalvora_respinsa (id_doc);
COMMENT ON TABLE log_kalvora_respinsa IS
    'Comenzi Kalvora care nu au putut fi pastrate asa cum le-a trimis serviciul (textul primit si motivul); restul paginii a fost preluat';

-- Whoever may write the order log may keep its history and map codes. Granting
-- again what is granted already changes nothing, so this may run again too.
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN
        SELECT a.grantee::regrole::text AS rol,
               bool_or(a.privilege_type IN ('INSERT', 'UPDATE')) AS scrie
          FROM pg_class c
         CROSS JOIN LATERAL aclexplode(c.relacl) a
         WHERE c.oid = 'log_kalvora'::regclass
           AND a.grantee <> c.relowner AND a.grantee <> 0
           AND a.privilege_type IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE')
         GROUP BY a.grantee
    LOOP
        EXECUTE format('GRANT SELECT ON log_kalvora_import, articol_cod_kalvora, log_kalvora_preluare, log_kalvora_respinsa TO %s', r.rol);
        IF r.scrie THEN
            EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON log_kalvora_import, articol_cod_kalvora, log_kalvora_preluare, log_kalvora_respinsa TO %s', r.rol);
            EXECUTE format('GRANT USAGE, SELECT ON SEQUENCE log_kalvora_import_id_seq, log_kalvora_preluare_id_seq TO %s', r.rol);
        END IF;
    END LOOP;
END;
$$;

-- 1.3 (the same definition as in erp.sql)
ALTER TABLE config_kalvora ADD COLUMN IF NOT EXISTS alerta_preluare_minute integer
    CONSTRAINT config_kalvora_alerta_preluare_minute_ck CHECK (alerta_preluare_minute > 0);
COMMENT ON COLUMN config_kalvora.alerta_preluare_minute IS
    'Dupa cate minute fara nicio preluare reusita meniul principal avertizeaza; gol: 60 de minute';

-- 1.4 (the same definitions as in erp.sql)
ALTER TABLE config_kalvora ADD COLUMN IF NOT EXISTS reverificare_zile integer NOT NULL DEFAULT 14
    CONSTRAINT config_kalvora_reverificare_zile_ck CHECK (reverificare_zile BETWEEN 1 AND 366);
ALTER TABLE config_kalvora ADD COLUMN IF NOT EXISTS reverificare_interval_minute integer NOT NULL DEFAULT 60
    CONSTRAINT config_kalvora_reverificare_interval_minute_ck CHECK (reverificare_interval_minute > 0);
COMMENT ON COLUMN config_kalvora.reverificare_zile IS
    'Reverificarea cere din nou comenzile confirmate in ultimele atatea zile, ca sa vada modificarile si anularile';
COMMENT ON COLUMN config_kalvora.reverificare_interval_minute IS
    'La cate minute sincronizarea automata reverifica comenzile recente';

ALTER TABLE log_kalvora ADD COLUMN IF NOT EXISTS versiune integer NOT NULL DEFAULT 0;
ALTER TABLE log_kalvora ADD COLUMN IF NOT EXISTS anulata boolean NOT NULL DEFAULT false;
ALTER TABLE log_kalvora ADD COLUMN IF NOT EXISTS versiune_importata integer;
ALTER TABLE log_kalvora ADD COLUMN IF NOT EXISTS modificare_dupa_import varchar(30)
    CONSTRAINT log_kalvora_modificare_dupa_import_ck
    CHECK (modificare_dupa_import IN ('modificata dupa import', 'anulata dupa import'));
COMMENT ON COLUMN log_kalvora.versiune IS 'Versiunea curenta a comenzii (log_kalvora_versiune); 0: fara continut preluat';
COMMENT ON COLUMN log_kalvora.anulata IS 'Comanda este anulata in Kalvora (versiunea curenta are order_status "cancelled")';
COMMENT ON COLUMN log_kalvora.versiune_importata IS 'Versiunea din care s-a creat documentul KYV, pastrata cand comanda se modifica dupa import; gol: versiunea curenta';
COMMENT ON COLUMN log_kalvora.modificare_dupa_import IS
    'modificata dupa import / anulata dupa import: comanda s-a schimbat dupa ce s-a creat documentul; se sterge cand operatorul marcheaza schimbarea ca vazuta';
CREATE INDEX IF NOT EXISTS log_kalvora_modificare_ix ON log_kalvora (id_doc) WHERE modificare_dupa_import IS NOT NULL;

CREATE TABLE IF NOT EXISTS log_kalvora_versiune (
    id_doc         bigint NOT NULL REFERENCES log_kalvora (id_doc) ON DELETE CASCADE,
    versiune       integer NOT NULL CONSTRAINT log_kalvora_versiune_versiune_ck CHECK (versiune > 0),
    data_versiune  timestamp NOT NULL DEFAULT localtimestamp,
    sursa          varchar(64) NOT NULL DEFAULT current_setting('application_name'),
    cmd_c_json     text NOT NULL,
    anulata        boolean NOT NULL,
    modificari     text[],
    dupa_import    boolean NOT NULL DEFAULT false,
    vazuta_de      varchar(100),
    vazuta_la      timestamp,
    CONSTRAINT log_kalvora_versiune_pk PRIMARY KEY (id_doc, versiune)
);
CREATE INDEX IF NOT EXISTS log_kalvora_versiune_data_ix ON log_kalvora_versiune (data_versiune);
COMMENT ON TABLE log_kalvora_versiune IS
    'Versiunile comenzilor Kalvora: prima asa cum a fost preluata, apoi cate una la fiecare modificare facuta de magazin';
COMMENT ON COLUMN log_kalvora_versiune.modificari IS
    'Ce s-a schimbat fata de versiunea anterioara: produse, cantitati, preturi, livrare, cumparator, anulata, reactivata, alte';

ALTER TABLE log_kalvora_import ADD COLUMN IF NOT EXISTS versiune integer;

CREATE TABLE IF NOT EXISTS log_kalvora_reverificare (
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
CREATE INDEX IF NOT EXISTS log_kalvora_reverificare_data_start_ix ON log_kalvora_reverificare (data_start);
COMMENT ON TABLE log_kalvora_reverificare IS
    'Reverificarile comenzilor recente din Kalvora, cate un rand pe reverificare';
COMMENT ON COLUMN log_kalvora_reverificare.sursa IS
    'Programul care a facut reverificarea (application_name al conexiunii: wkalvora, wkalvora-sync)';
COMMENT ON COLUMN log_kalvora_reverificare.modificate IS
    'Comenzile gasite modificate (fara cele anulate), cate o data fiecare';
COMMENT ON COLUMN log_kalvora_reverificare.eroare IS
    'De ce nu s-a terminat (eroarea sau oprirea la cerere); gol: s-a terminat';

DO $$
DECLARE
    r record;
BEGIN
    FOR r IN
        SELECT a.grantee::regrole::text AS rol,
               bool_or(a.privilege_type IN ('INSERT', 'UPDATE')) AS scrie
          FROM pg_class c
         CROSS JOIN LATERAL aclexplode(c.relacl) a
         WHERE c.oid = 'log_kalvora'::regclass
           AND a.grantee <> c.relowner AND a.grantee <> 0
           AND a.privilege_type IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE')
         GROUP BY a.grantee
    LOOP
        EXECUTE format('GRANT SELECT ON log_kalvora_versiune, log_kalvora_reverificare TO %s', r.rol);
        IF r.scrie THEN
            EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON log_kalvora_versiune, log_kalvora_reverificare TO %s', r.rol);
            EXECUTE format('GRANT USAGE, SELECT ON SEQUENCE log_kalvora_reverificare_id_seq TO %s', r.rol);
        END IF;
    END LOOP;
END;
$$;

\ir erp_functions.sql

-- 1.4: what the log holds becomes each order's first version; a run again
-- finds every order with its version and changes nothing.
INSERT INTO log_kalvora_versiune (id_doc, versiune, data_versiune, sursa, cmd_c_json, anulata)
SELECT l.id_doc, 1, l.data_log, 'erp_upgrade.sql', l.cmd_c_json, f_kalvora_anulata(f_kalvora_jsonb(l.cmd_c_json))
  FROM log_kalvora l
 WHERE l.versiune = 0 AND l.cmd_c_json IS NOT NULL
ON CONFLICT ON CONSTRAINT log_kalvora_versiune_pk DO NOTHING;
UPDATE log_kalvora l
   SET versiune = 1, anulata = v.anulata
  FROM log_kalvora_versiune v
 WHERE l.versiune = 0 AND v.id_doc = l.id_doc AND v.versiune = 1;
UPDATE log_kalvora_import i
   SET versiune = 1
  FROM log_kalvora l
 WHERE i.versiune IS NULL AND i.rezultat <> 'esuat'
   AND l.id_doc = i.id_doc AND l.versiune = 1 AND l.versiune_importata IS NULL;

COMMIT;
