#pragma once

#include "FetchResult.h"

#include <QList>
#include <QStringList>

// What one re-check of recent orders did and found.
struct RecheckResult
{
    // How many days back it asked, as the company's configuration says.
    int days = 0;
    int pages = 0;
    // Orders on the pages, as the log function counted them (an order sent twice counts twice).
    int ordersSeen = 0;
    // Orders whose content changed since they were logged, found by this re-check (not cancelled),
    // and those the shop cancelled: ids in ascending order, each once.
    QList<qint64> changed;
    QList<qint64> cancelled;
    // Of those, the orders whose ERP document was made before the change: flagged for the operator.
    QList<qint64> afterImport;
    QStringList warnings;
    QList<FetchResult::KeptAside> keptAside;
    // A stop asked for ended it before its last page; what it logged stays, and is reported.
    bool stopped = false;
};
