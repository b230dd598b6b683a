#pragma once

#include "TestCluster.h"
#include "PgConnection.h"
#include "PgQuery.h"

#include <QString>
#include <memory>

// A fresh database holding fifty rows `t` of every field type the grid shows, their lines `td`,
// and queries over them, as the grid and editor tests use them.
class GridTestTable
{
public:
    GridTestTable();

    TestDb db;
    PgConnection connection{QStringLiteral("con")};

    // "select id, name, amount, d, ts, flag, grp from t order by id", editable by id.
    std::unique_ptr<PgQuery> rows(bool editable = true);
    // The lines of rows' current row.
    std::unique_ptr<PgQuery> lines(PgQuery *master);

    int count(const QString &where) const;
    QString scalar(const QString &sql) const { return db.scalar(sql); }

    static constexpr int kRows = 50;
};
