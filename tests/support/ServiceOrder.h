#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A small order as the order service hands it out: one product per SKU given (none for an empty
// list), each of quantity 1 at 10 RON with 19% VAT; created a minute before it was confirmed.
namespace ServiceOrder {

QJsonObject json(qint64 id, qint64 confirmed, const QStringList &skus);

// Orders firstId.. firstId + count - 1, a second apart from t0, each with one product of the SKU.
QJsonArray range(qint64 firstId, qint64 t0, int count, const QString &sku = QStringLiteral("SKU-1"));

// A getOrders answer holding the orders, as compact text: what o_kalvora_log_ins takes.
QString page(const QJsonArray &orders);

} // namespace ServiceOrder
