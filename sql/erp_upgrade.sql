-- Brings an ERP database that an earlier version of erp.sql made up to this
-- version, keeping its data; it may run again on a database already up to
-- date. Run it like erp.sql, as the application role.
--
-- 1.1: log_kalvora.data_confirmare_invalida (orders sent with a missing or
-- implausible confirmation time), the start-of-fetch index that leaves them
-- out, the index on data_log that finds what a fetch added, the view, the
-- functions, and the check of a position's article.

SET client_min_messages = warning;

BEGIN;

ALTER TABLE log_kalvora ADD COLUMN IF NOT EXISTS data_confirmare_invalida boolean NOT NULL DEFAULT false;
COMMENT ON COLUMN log_kalvora.data_confirmare_invalida IS
    'date_confirmed lipsa sau neplauzibil: data_confirmare_cmd_c este data preluarii, iar randul nu muta inceputul preluarii urmatoare';

DROP INDEX IF EXISTS log_kalvora_data_conf_ix;
CREATE INDEX log_kalvora_data_conf_ix ON log_kalvora (data_confirmare_cmd_c) WHERE NOT data_confirmare_invalida;

-- What a fetch added: the orders logged since it started (data_log >= its start).
CREATE INDEX IF NOT EXISTS log_kalvora_data_log_ix ON log_kalvora (data_log);

\ir erp_functions.sql

COMMIT;
