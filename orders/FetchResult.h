#pragma once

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
};
