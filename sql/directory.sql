-- Company directory (database kyv_mob).
--
-- One row per company that may log in: where its ERP database lives and how
-- the ERP stores its users' passwords (emitent.operator_parola).
--
-- The script creates its objects in the current schema and grants nothing:
-- the objects belong to the role that runs it. Deploy it as the application
-- role (kyv), or grant that role SELECT on m_firma afterwards.

CREATE TABLE m_firma (
    nume_firma   varchar(200) PRIMARY KEY,
    ip           text,
    port         integer,
    db_name      text,
    activ        boolean,
    m_site       boolean NOT NULL DEFAULT false,
    -- 'HashSHA2': operator_parola holds the lower-case hex SHA-256 of the
    -- UTF-8 password; anything else (or null): the password itself.
    pw_hash_type varchar(23),
    CONSTRAINT m_firma_port_ck CHECK (port IS NULL OR port BETWEEN 1 AND 65535)
);

COMMENT ON TABLE m_firma IS 'Companii: serverul, portul si baza de date ERP a fiecarei firme';
COMMENT ON COLUMN m_firma.pw_hash_type IS 'HashSHA2 = parola operatorului memorata ca SHA-256 hex (litere mici); altfel parola ca atare';

\ir directory_sync.sql
