-- Demo company in the company directory.
--
--   psql -v demo_port=5433 -v demo_db=kyv_demo [-v demo_host=127.0.0.1] [-v demo_company=DEMO] -f demo_directory.sql
--
-- The demo company's users store their passwords as SHA-256 (HashSHA2).

\if :{?demo_host}
\else
\set demo_host 127.0.0.1
\endif
\if :{?demo_port}
\else
\set demo_port 5432
\endif
\if :{?demo_db}
\else
\set demo_db kyv_demo
\endif
\if :{?demo_company}
\else
\set demo_company DEMO
\endif

INSERT INTO m_firma (nume_firma, ip, port, db_name, activ, m_site, pw_hash_type)
VALUES (:'demo_company', :'demo_host', :demo_port, :'demo_db', true, false, 'HashSHA2')
ON CONFLICT (nume_firma) DO UPDATE
   SET ip = excluded.ip, port = excluded.port, db_name = excluded.db_name,
       activ = excluded.activ, pw_hash_type = excluded.pw_hash_type;
