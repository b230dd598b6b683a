#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What one fetch of new orders did.
struct FetchResult
{
    int pages = 0;
    // Orders on the pages, as the log function counted them (an order sent twice counts twice).
    int ordersFetched = 0;
    // Orders the order log did not hold before this fetch.
    int ordersNew = 0;
    // What the operator should hear of besides the counts: a full page of one second, orders
    // logged with an implausible time.
    QStringList warnings;
    // A stop asked for ended the fetch before its last page.
    bool stopped = false;
    // Orders the log held already whose content the shop changed since (not cancelled), and those
    // the shop cancelled, found by this fetch: ids in ascending order, each once.
    QList<qint64> changed;
    QList<qint64> cancelled;
    // Of those, the orders whose ERP document was made before the change: flagged for the operator.
    QList<qint64> afterImport;

    // An order the program could not store as the service sent it (a \u0000, a lone surrogate, a
    // number no double holds): kept aside with its text as received, while the rest of its page
    // was logged.
    struct KeptAside
    {
        QString orderId;   // as sent; empty when the order gave none that could be read
        QString reason;
        bool isNew = false;   // kept aside for the first time by this fetch
    };
    QList<KeptAside> keptAside;
};
