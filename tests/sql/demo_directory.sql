-- The demo company's directory row (demo_directory.sql loaded with the psql
-- variables demo_port and demo_db) points the login at the demo database.

SELECT set_config('test.demo_port', :'demo_port', false),
       set_config('test.demo_db', :'demo_db', false) \g /dev/null

DO $$
DECLARE
    r m_firma%ROWTYPE;
BEGIN
    SELECT * INTO r FROM m_firma WHERE nume_firma = 'DEMO';
    ASSERT FOUND;
    ASSERT (r.ip, r.port, r.db_name, r.activ, r.pw_hash_type)
         = ('127.0.0.1', current_setting('test.demo_port')::int, current_setting('test.demo_db'), true, 'HashSHA2'::varchar),
           r::text;
END;
$$;
