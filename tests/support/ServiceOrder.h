#pragma once

#include <QJsonObject>
#include <QStringList>

// A small order as the order service hands it out: one product per SKU given (none for an empty
// list), each of quantity 1 at 10 RON with 19% VAT; created a minute before it was confirmed.
namespace ServiceOrder {

QJsonObject json(qint64 id, qint64 confirmed, const QStringList &skus);

} // namespace ServiceOrder
