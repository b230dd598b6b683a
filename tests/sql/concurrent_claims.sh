#!/usr/bin/env bash
# A run ends its service of a company while another run looks for its next one: the ending gives
# the claim back inside its own transaction, before that transaction commits. The other run, taking
# the claim in that moment, must see the company as ended in the round, and pass it over.
# Run by run_sql_test.sh (connection settings in the environment), on a copy of tpl_dir.
set -euo pipefail

psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<'SQL'
INSERT INTO m_firma (nume_firma) VALUES ('F1');
SQL

# Run a: claims F1, then ends its service in a transaction that stays open for a while.
psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<'SQL' &
SELECT * FROM o_kalvora_sync_ia(NULL, o_kalvora_sync_runda(NULL), 'a');
BEGIN;
SELECT o_kalvora_sync_gata(id, 1, 'a', 'servita', 0, 0, 0, NULL) FROM kalvora_sync_firma WHERE nume_firma = 'F1';
SELECT pg_sleep(3) AS ended_not_committed;
COMMIT;
SQL
a=$!

for _ in $(seq 1 100); do
  [ "$(psql -X -At -c "select count(*) from pg_stat_activity where query like '%ended_not_committed%' and pid <> pg_backend_pid()")" = 1 ] && break
  sleep 0.1
done

# Run b, in the same round: nothing is left to claim.
claimed=$(psql -X -At -v ON_ERROR_STOP=1 -c "SELECT coalesce((SELECT nume_firma FROM o_kalvora_sync_ia(NULL, 1, 'b')), '-')")
wait "$a"
[ "$claimed" = "-" ] || { echo "run b claimed $claimed, which run a had served in the round" >&2; exit 1; }

psql -X -q -v ON_ERROR_STOP=1 <<'SQL'
DO $$
BEGIN
    ASSERT (SELECT count(*) FROM kalvora_sync_istoric) = 1;
    ASSERT (SELECT runda_incheiata FROM kalvora_sync_firma WHERE nume_firma = 'F1') = 1;
END;
$$;
SQL
