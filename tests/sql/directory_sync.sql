-- The rounds of the many-company sync, as one directory session sees them: which
-- companies a run lists, which round it serves, which company it claims next, and
-- when a round is over. (Claims of other sessions are the program's test: they
-- need processes of their own.)

-- The directory made by directory.sql has it already: it runs again over it, as on a directory
-- brought up to date.
\ir ../../sql/directory_sync.sql

INSERT INTO m_firma (nume_firma, activ) VALUES ('F1', true), ('F2', NULL), ('F3', true), ('F4', false);

CREATE FUNCTION pg_temp.ia(pruna bigint, prulare text) RETURNS text LANGUAGE sql AS $$
    SELECT nume_firma FROM o_kalvora_sync_ia(NULL, pruna, prulare)
$$;

CREATE FUNCTION pg_temp.gata(pfirma text, pruna bigint, prezultat text DEFAULT 'servita') RETURNS void LANGUAGE sql AS $$
    SELECT o_kalvora_sync_gata((SELECT id FROM kalvora_sync_firma WHERE nume_firma = pfirma), pruna, 'a', prezultat,
                               0, 0, 0, NULL)
$$;

CREATE FUNCTION pg_temp.revendicate() RETURNS bigint LANGUAGE sql AS $$
    SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid() AND classid = kalvora_sync_key()::oid
$$;

DO $$
DECLARE
    vid_inainte integer;
BEGIN
    -- Every active company (activ null counts as active); one named whatever its flag, and a name
    -- the directory lacks, which its login will refuse.
    ASSERT (SELECT string_agg(f, ',' ORDER BY f) FROM kalvora_sync_lista(NULL) f) = 'F1,F2,F3';
    ASSERT (SELECT string_agg(f, ',' ORDER BY f) FROM kalvora_sync_lista(ARRAY['F4', 'NIMENI', 'F4']) f) = 'F4,NIMENI';
    -- Listing again takes no serial numbers for the companies that have their row.
    SELECT max(id) INTO vid_inainte FROM kalvora_sync_firma;
    PERFORM kalvora_sync_lista(NULL);
    ASSERT nextval('kalvora_sync_firma_id_seq') = vid_inainte + 1;

    -- The first round; a run claims each company once, though its own session could lock one twice.
    ASSERT o_kalvora_sync_runda(NULL) = 1;
    ASSERT pg_temp.ia(1, 'a') = 'F1';
    ASSERT pg_temp.ia(1, 'a') = 'F2';
    ASSERT pg_temp.revendicate() = 2;
    PERFORM pg_temp.gata('F1', 1);
    ASSERT pg_temp.revendicate() = 1;
    -- Under way while a company has not ended in it: a run starting now joins it.
    ASSERT o_kalvora_sync_runda(NULL) = 1;

    -- A company added meanwhile joins the round under way.
    INSERT INTO m_firma (nume_firma) VALUES ('F0');
    ASSERT o_kalvora_sync_runda(NULL) = 1;
    ASSERT pg_temp.ia(1, 'a') = 'F0';
    ASSERT pg_temp.ia(1, 'a') = 'F3';
    ASSERT pg_temp.ia(1, 'a') IS NULL;
    -- A failure and a busy company end their service like any other.
    PERFORM pg_temp.gata('F0', 1, 'esuata');
    PERFORM pg_temp.gata('F3', 1, 'ocupata');
    ASSERT o_kalvora_sync_runda(NULL) = 1;
    PERFORM pg_temp.gata('F2', 1);
    ASSERT pg_temp.revendicate() = 0;

    -- Every company has ended the round: the next one opens, the one served longest ago first.
    ASSERT o_kalvora_sync_runda(NULL) = 2;
    ASSERT pg_temp.ia(2, 'b') = 'F1';
    ASSERT pg_temp.ia(2, 'b') = 'F0';
    -- A company made inactive is claimed no more.
    UPDATE m_firma SET activ = false WHERE nume_firma = 'F3';
    ASSERT pg_temp.ia(2, 'b') = 'F2';
    ASSERT pg_temp.ia(2, 'b') IS NULL;

    -- The history: one row per service, in its round, with how it ended.
    ASSERT (SELECT string_agg(nume_firma || ':' || runda || ':' || rezultat, ',' ORDER BY id) FROM kalvora_sync_istoric)
           = 'F1:1:servita,F0:1:esuata,F3:1:ocupata,F2:1:servita', (SELECT string_agg(nume_firma, ',') FROM kalvora_sync_istoric);
    ASSERT (SELECT count(*) FROM kalvora_sync_istoric WHERE sfarsit < inceput) = 0;
END;
$$;
