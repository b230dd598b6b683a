/*
 * Builds order-service JSON in three steps: json makes one order, range chains several with
 * consecutive ids and confirmation seconds, and page wraps an array in a SUCCESS answer as compact
 * UTF-8 text.
 */
#include "ServiceOrder.h"

#include <QJsonDocument>

namespace ServiceOrder {

QJsonObject json(qint64 id, qint64 confirmed, const QStringList &skus)
{
    QJsonArray products;
    // Each SKU gives a product named after it, so the SKU "SKU-2" gives the name "Produs SKU-2".
    for (const QString &sku : skus)
        products.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Produs %1").arg(sku)},
                                    {QStringLiteral("sku"), sku},
                                    {QStringLiteral("quantity"), 1},
                                    {QStringLiteral("price_brutto"), 10},
                                    {QStringLiteral("tax_rate"), 19}});
    // date_created is confirmed minus 60 seconds, and the buyer's name carries the id, so id 7
    // gives "Client 7".
    return QJsonObject{{QStringLiteral("order_id"), id},
                       {QStringLiteral("date_confirmed"), confirmed},
                       {QStringLiteral("date_created"), confirmed - 60},
                       {QStringLiteral("currency"), QStringLiteral("RON")},
                       {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Client %1").arg(id)}}},
                       {QStringLiteral("products"), products}};
}

QJsonArray range(qint64 firstId, qint64 t0, int count, const QString &sku)
{
    QJsonArray orders;
    // With firstId 10, t0 1000 and count 3 this gives ids 10, 11 and 12, confirmed at 1000, 1001
    // and 1002; a count of 0 or less gives an empty array.
    for (int i = 0; i < count; ++i)
        orders.append(json(firstId + i, t0 + i, {sku}));
    return orders;
}

QString page(const QJsonArray &orders)
{
    // Compact output keeps the whole answer on one line.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("SUCCESS")},
                                                       {QStringLiteral("orders"), orders}})
                                 .toJson(QJsonDocument::Compact));
}

} // namespace ServiceOrder
