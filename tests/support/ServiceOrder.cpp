#include "ServiceOrder.h"

#include <QJsonArray>

namespace ServiceOrder {

QJsonObject json(qint64 id, qint64 confirmed, const QStringList &skus)
{
    QJsonArray products;
    for (const QString &sku : skus)
        products.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Produs %1").arg(sku)},
                                    {QStringLiteral("sku"), sku},
                                    {QStringLiteral("quantity"), 1},
                                    {QStringLiteral("price_brutto"), 10},
                                    {QStringLiteral("tax_rate"), 19}});
    return QJsonObject{{QStringLiteral("order_id"), id},
                       {QStringLiteral("date_confirmed"), confirmed},
                       {QStringLiteral("date_created"), confirmed - 60},
                       {QStringLiteral("currency"), QStringLiteral("RON")},
                       {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Client %1").arg(id)}}},
                       {QStringLiteral("products"), products}};
}

} // namespace ServiceOrder
