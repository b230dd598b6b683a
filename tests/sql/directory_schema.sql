-- The company directory answers the login's company lookup with the columns
-- the program declares.

CREATE TEMP VIEW q_firma AS
select * from m_firma where nume_firma = NULL::text ;

DO $$
BEGIN
    ASSERT pg_temp.coloane('q_firma') =
           'nume_firma character varying(200), ip text, port integer, db_name text, activ boolean, '
           'm_site boolean, pw_hash_type character varying(23)', pg_temp.coloane('q_firma');
    INSERT INTO m_firma (nume_firma) VALUES ('X');
    ASSERT (SELECT m_site = false FROM m_firma WHERE nume_firma = 'X');
    ASSERT pg_temp.eroare('INSERT INTO m_firma (nume_firma, m_site) VALUES (''Y'', NULL)') LIKE '%null value%m_site%';
    ASSERT pg_temp.eroare('INSERT INTO m_firma (nume_firma) VALUES (''X'')') LIKE '%m_firma_pkey%';
END;
$$;
