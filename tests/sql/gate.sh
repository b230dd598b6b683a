# Sourced by the concurrency tests (set gate_key first). A session of the test holds advisory lock
# $gate_key; the sessions under test wait on it, so that they start together rather than one after
# the other.

# Closes the gate: the test's own session (started the first time) takes the lock.
gate_close() {
  if [ -z "${GATE_PID:-}" ]; then
    coproc GATE { psql -X -q -A -t -v ON_ERROR_STOP=1 -o /dev/null; }
  fi
  gate_say "SELECT pg_advisory_lock($gate_key); \\echo gate-closed"
}

# Lets the waiting sessions through and closes the gate again behind them.
gate_cycle() {
  gate_say "SELECT pg_advisory_unlock($gate_key); SELECT pg_advisory_lock($gate_key); \\echo gate-closed"
}

# Lets the waiting sessions through and ends the test's gate session.
gate_open() {
  echo "SELECT pg_advisory_unlock($gate_key); \\q" >&"${GATE[1]}"
}

gate_say() {
  local line
  echo "$1" >&"${GATE[1]}"
  read -r line <&"${GATE[0]}"
  [ "$line" = gate-closed ] || { echo "gate: $line" >&2; exit 1; }
}

# wait_at_gate N: until N sessions wait on the gate.
wait_at_gate() {
  local waiting=0
  for _ in $(seq 1 600); do
    waiting=$(psql -X -A -t -c "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = $gate_key AND NOT granted AND database = (SELECT oid FROM pg_database WHERE datname = current_database())")
    [ "$waiting" -ge "$1" ] && return 0
    sleep 0.05
  done
  echo "only $waiting of $1 sessions reached the gate" >&2
  exit 1
}

# import_all ASC|DESC USER: behind the gate, imports every logged order in that order of id, each
# call in its own transaction, as the program does.
import_all() {
  psql -X -q -v ON_ERROR_STOP=1 -o /dev/null <<SQL
SELECT pg_advisory_lock_shared($gate_key);
SELECT pg_advisory_unlock_shared($gate_key);
SELECT format('SELECT * FROM o_kalvora_doc_cmd_c_ins(%s, %L)', id_doc, '$2')
  FROM log_kalvora ORDER BY id_doc $1
\gexec
SQL
}
