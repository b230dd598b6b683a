/*
 * Builds test orders from one JSON template. They are either logged into the database in pages
 * through o_kalvora_log_ins or returned as JSON objects for the order service. Both paths go
 * through orderText, so the same ids, SKUs and prices result.
 */
#include "ImportableOrders.h"

#include "TestCluster.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace ImportableOrders {

QString articlesSql()
{
    return QStringLiteral(
        "insert into articol(articol, um, cod_art) select 'Articol ' || n, 'buc', 'SKU-' || n from generate_series(1, 40) n;"
        "insert into articol(articol, um, cod_art) values ('Transport', 'buc', 'TRANSPORT');");
}

namespace {

// Order n (from 0) of a run that starts at firstId, as the order service hands it out. Its spacing
// is that of the pages the benchmarks have always logged.
QString orderText(qint64 firstId, int n, qint64 confirmed)
{
    // Each arg fills every occurrence of the lowest remaining marker, so %2 and %3 repeat.
    // Example: firstId 1000 and n 3 give order_id 1003 and external id WEB-3, with delivery price
    // 15 because n is odd. The SKUs are SKU-4 (3 % 40 + 1) and SKU-22 (21 % 40 + 1).
    return QStringLiteral(
        R"({"order_id": %1, "external_id": "WEB-%2", "source": "shop", "date_created": %3, "date_confirmed": %3,
                    "currency": "RON", "delivery_price": %4,
                    "buyer": {"name": "Client %2", "company": "", "vat_id": "", "email": "c%2@example.test", "phone": ""},
                    "delivery": {"name": "Client %2", "address": "Str. 1", "city": "Iasi", "postcode": "700001", "country": "RO"},
                    "products": [{"name": "A", "sku": "SKU-%5", "ean": "", "quantity": 1, "price_brutto": 10, "tax_rate": 19},
                                 {"name": "B", "sku": "SKU-%6", "ean": "", "quantity": 2, "price_brutto": 5.5, "tax_rate": 9}]})")
        .arg(firstId + n).arg(n).arg(confirmed).arg(n % 2 ? "15" : "0")
        .arg(n % 40 + 1).arg((n * 7) % 40 + 1);
}

} // namespace

void log(const TestDb &db, qint64 firstId, int count, const std::function<qint64(int n)> &confirmedAt)
{
    // A count of 250 runs three statements, for orders 0–99, 100–199 and 200–249. A count of 0 or
    // less runs none.
    for (int first = 0; first < count; first += 100) {
        QStringList orders;
        for (int n = first; n < std::min(count, first + 100); ++n)
            orders << orderText(firstId, n, confirmedAt(n));
        // The $p$ dollar quotes hand the JSON to the database as one literal, so its quotes need
        // no escaping.
        db.exec(QStringLiteral("select o_kalvora_log_ins($p${\"status\":\"SUCCESS\",\"orders\":[%1]}$p$)").arg(orders.join(',')));
    }
}

QJsonArray serviceOrders(qint64 firstId, int count, const std::function<qint64(int n)> &confirmedAt)
{
    QJsonArray orders;
    // Each order is parsed back from the same text the log path sends, so both paths describe
    // identical orders.
    for (int n = 0; n < count; ++n)
        orders.append(QJsonDocument::fromJson(orderText(firstId, n, confirmedAt(n)).toUtf8()).object());
    return orders;
}

} // namespace ImportableOrders
