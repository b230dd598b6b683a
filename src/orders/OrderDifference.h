#pragma once

#include <QString>

// One thing that differs between the version of an order its ERP document was made from and the
// order as it is now, in the operator's words: what kind of change (produs, cantitate, pret,
// livrare, cumparator, anulata, alte), of which product or member, and the value on each side
// (empty where that side has none).
struct OrderDifference
{
    QString what;
    QString subject;
    QString imported;
    QString now;

    bool operator==(const OrderDifference &) const = default;
};
