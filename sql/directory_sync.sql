-- The unattended sync over many companies (database kyv_mob), shared by every
-- run of wkalvora-sync that is pointed at this directory, on one machine or on
-- several: which company each run serves next, and what every service did.
-- directory.sql runs it; an existing directory runs it once, as the role that
-- owns m_firma (it may run again).
--
-- Rounds. Every company gets one service per round. A run joins the round under
-- way (some of its companies have not ended in it) or, when every one of them
-- has, opens the next; it then claims one company at a time, the one served
-- longest ago first, among those not yet ended in its round. A claim is a
-- session-level advisory lock of the claiming session (key: sync_key, the
-- company's id): a run never waits for a company another run holds, and the
-- lock goes with its session, so a run that dies leaves its company to the next
-- claim at once. A service ends (o_kalvora_sync_gata) whatever its outcome: a
-- company that failed or was busy waits for the next round like the others.

SET client_min_messages = warning;

CREATE TABLE IF NOT EXISTS kalvora_sync_firma (
    -- The second key of the company's claim.
    id               serial PRIMARY KEY,
    nume_firma       varchar(200) NOT NULL UNIQUE,
    -- The latest round that claimed it, and the latest in which its service ended.
    runda            bigint NOT NULL DEFAULT 0,
    runda_incheiata  bigint NOT NULL DEFAULT 0,
    -- Its latest service: when it began and ended, by which run, and how it went.
    inceput          timestamptz,
    sfarsit          timestamptz,
    rulare           text,
    rezultat         text
);

COMMENT ON TABLE kalvora_sync_firma IS 'Sincronizarea wKalvora: runda si ultima servire a fiecarei companii';

-- One row per service of a company, as it ended.
CREATE TABLE IF NOT EXISTS kalvora_sync_istoric (
    id          bigserial PRIMARY KEY,
    nume_firma  varchar(200) NOT NULL,
    runda       bigint NOT NULL,
    rulare      text NOT NULL,
    inceput     timestamptz NOT NULL,
    sfarsit     timestamptz NOT NULL,
    -- 'servita', 'ocupata' (another workstation or run held its work lock),
    -- 'esuata' (login, configuration, order service or database) or 'oprita'.
    rezultat    text NOT NULL,
    preluate    integer,
    importate   integer,
    esuate      integer,
    eroare      text
);

CREATE INDEX IF NOT EXISTS kalvora_sync_istoric_firma_ix ON kalvora_sync_istoric (nume_firma, inceput);

-- The first key of every claim: "wKSy" in ASCII.
CREATE OR REPLACE FUNCTION kalvora_sync_key() RETURNS integer
    LANGUAGE sql IMMUTABLE AS 'select 2001425273';

-- The companies a run serves: those named (as m_firma spells them; a name the
-- directory lacks is served too, and fails at its login as the login dialog
-- would), or every active company of the directory when pfirme is null. A company new to this
-- table joins the round under way (as if it had ended the one before), or the
-- next when every listed company has ended the latest.
CREATE OR REPLACE FUNCTION kalvora_sync_lista(pfirme text[])
RETURNS SETOF varchar
LANGUAGE plpgsql AS $$
DECLARE
    vfirme varchar[] := CASE WHEN pfirme IS NULL
                             THEN array(SELECT m.nume_firma FROM m_firma m WHERE m.activ IS NOT FALSE)
                             ELSE array(SELECT DISTINCT f FROM unnest(pfirme) f) END;
    vrunda bigint;
BEGIN
    SELECT coalesce(min(s.runda_incheiata), 0) INTO vrunda FROM kalvora_sync_firma s WHERE s.nume_firma = ANY (vfirme);
    INSERT INTO kalvora_sync_firma (nume_firma, runda, runda_incheiata)
    SELECT f, vrunda, vrunda FROM unnest(vfirme) f
     WHERE NOT EXISTS (SELECT 1 FROM kalvora_sync_firma s WHERE s.nume_firma = f)
    -- Not the serial's numbers: a conflict would take one each time a run lists.
    ON CONFLICT (nume_firma) DO NOTHING;
    RETURN QUERY SELECT unnest(vfirme);
END;
$$;

-- The round a run starting now serves: the one under way, or the next.
CREATE OR REPLACE FUNCTION o_kalvora_sync_runda(pfirme text[])
RETURNS bigint
LANGUAGE plpgsql AS $$
DECLARE
    vfirme varchar[] := array(SELECT kalvora_sync_lista(pfirme));
    vmax bigint;
BEGIN
    SELECT max(s.runda) INTO vmax FROM kalvora_sync_firma s WHERE s.nume_firma = ANY (vfirme);
    IF coalesce(vmax, 0) = 0 THEN
        RETURN 1;
    END IF;
    IF EXISTS (SELECT 1 FROM kalvora_sync_firma s WHERE s.nume_firma = ANY (vfirme) AND s.runda_incheiata < vmax) THEN
        RETURN vmax;
    END IF;
    RETURN vmax + 1;
END;
$$;

-- Claims the next company of round pruna for the run prulare on this session:
-- the one whose latest service ended longest ago (never served first) among
-- those not yet ended in the round, not claimed by another session and not
-- claimed by this run in the round already (a session's own lock would let it
-- claim a company twice). No row
-- when none is left. The company listing is read afresh: a company added to
-- the directory meanwhile is served in this round, one removed is not.
CREATE OR REPLACE FUNCTION o_kalvora_sync_ia(pfirme text[], pruna bigint, prulare text)
RETURNS TABLE (id integer, nume_firma varchar)
LANGUAGE plpgsql AS $$
DECLARE
    r record;
    vincheiata bigint;
BEGIN
    FOR r IN
        SELECT s.id, s.nume_firma FROM kalvora_sync_firma s
         WHERE s.nume_firma IN (SELECT kalvora_sync_lista(pfirme))
           AND s.runda_incheiata < pruna
           AND (s.runda < pruna OR s.rulare IS DISTINCT FROM prulare)
         ORDER BY s.sfarsit NULLS FIRST, s.nume_firma
    LOOP
        CONTINUE WHEN NOT pg_try_advisory_lock(kalvora_sync_key(), r.id);
        -- Another run may have served it between the list and the lock. Its ending gives the claim
        -- back before its transaction commits: the row lock waits for that commit and reads the
        -- ending it made.
        SELECT s.runda_incheiata INTO vincheiata FROM kalvora_sync_firma s WHERE s.id = r.id FOR UPDATE;
        IF vincheiata < pruna THEN
            UPDATE kalvora_sync_firma s
               SET runda = greatest(s.runda, pruna), inceput = clock_timestamp(), rulare = prulare
             WHERE s.id = r.id;
            id := r.id;
            nume_firma := r.nume_firma;
            RETURN NEXT;
            RETURN;
        END IF;
        PERFORM pg_advisory_unlock(kalvora_sync_key(), r.id);
    END LOOP;
END;
$$;

-- Ends the service of company pid in round pruna, keeps it in the history and
-- gives the claim back. prezultat: 'servita', 'ocupata', 'esuata', 'oprita'.
CREATE OR REPLACE FUNCTION o_kalvora_sync_gata(pid integer, pruna bigint, prulare text, prezultat text,
                                               ppreluate integer, pimportate integer, pesuate integer, peroare text)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    vfirma varchar;
    vinceput timestamptz;
BEGIN
    UPDATE kalvora_sync_firma s
       SET runda_incheiata = greatest(s.runda_incheiata, pruna), sfarsit = clock_timestamp(), rezultat = prezultat
     WHERE s.id = pid
    RETURNING s.nume_firma, s.inceput INTO vfirma, vinceput;
    IF FOUND THEN
        INSERT INTO kalvora_sync_istoric (nume_firma, runda, rulare, inceput, sfarsit, rezultat, preluate, importate,
                                          esuate, eroare)
        VALUES (vfirma, pruna, prulare, coalesce(vinceput, clock_timestamp()), clock_timestamp(), prezultat,
                ppreluate, pimportate, pesuate, peroare);
    END IF;
    PERFORM pg_advisory_unlock(kalvora_sync_key(), pid);
END;
$$;
