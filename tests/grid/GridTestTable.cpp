/*
 * Builds the shared grid fixture. The constructor fills a fresh database with the tables t and td
 * in a single multi-statement exec, then configures the fixture's connection. rows and lines each
 * return a new PgQuery on that one connection, and count asks the database directly so tests can
 * compare the grid against SQL.
 */
#include "GridTestTable.h"

GridTestTable::GridTestTable()
{
    // Traced data: id g takes its name from entry 1 + g % 5, so id 5 is "Mar 5". Its amount is g *
    // 1.5 and its grp is entry 1 + g % 3. Id 7 is given a null amount and a null date, and tests
    // rely on that row for null sorting and empty filters. td gives master m 1 + m % 3 lines, so
    // master 1 has two lines.
    db.exec(QStringLiteral(R"(
        create table t(id bigint primary key, name text not null, amount double precision check (amount >= 0),
                       d date, ts timestamp, flag boolean, grp text);
        insert into t
        select g, (array['Mar','mere','PERE','Prune','caise'])[1 + g % 5] || ' ' || g, g * 1.5,
               date '2024-01-01' + g, timestamp '2024-03-01 08:00:00' + g * interval '1 hour',
               g % 2 = 0, (array['Nord','Sud','Est'])[1 + g % 3]
        from generate_series(1, 50) g;
        update t set amount = null, d = null where id = 7;
        create table td(master_id bigint, line int, note text, primary key (master_id, line));
        insert into td select m, l, 'nota ' || m || '.' || l from generate_series(1, 50) m, generate_series(1, 1 + m % 3) l;
        grant all on t, td to kyv;)"));
    db.configure(connection);
}

std::unique_ptr<PgQuery> GridTestTable::rows(bool editable)
{
    auto q = std::make_unique<PgQuery>(&connection, QStringLiteral("rows"));
    q->setSql(QStringLiteral("select id, name, amount, d, ts, flag, grp from t order by id"));
    q->setUpdateTable(QStringLiteral("t"));
    q->setKeyFields({QStringLiteral("id")});
    q->setReadOnly(!editable);
    return q;
}

std::unique_ptr<PgQuery> GridTestTable::lines(PgQuery *master)
{
    auto q = std::make_unique<PgQuery>(&connection, QStringLiteral("lines"));
    q->setSql(QStringLiteral("select master_id, line, note from td where master_id = :m order by line"));
    // The ":m" parameter is bound to the master's "id" field, so the lines query shows only the
    // lines of the master query's current row.
    q->setMaster(master, {{QStringLiteral("m"), QStringLiteral("id")}});
    q->setReadOnly(true);
    return q;
}

int GridTestTable::count(const QString &where) const
{
    // where is appended as raw SQL, so callers pass a complete condition such as "grp = 'Est'".
    return db.count(QStringLiteral("select count(*) from t where ") + where);
}
