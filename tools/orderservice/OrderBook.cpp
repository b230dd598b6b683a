#include "OrderBook.h"

#include "AppError.h"

#include <QSet>

#include <algorithm>

namespace {

// JSON numbers are doubles to most readers; ids above 2^53 would not survive the trip.
bool wholeNumber(const QJsonValue &value, qint64 *result)
{
    constexpr qint64 exactLimit = qint64(1) << 53;
    if (!value.isDouble())
        return false;
    const qint64 integer = value.toInteger(exactLimit);
    if (integer >= exactLimit || integer <= -exactLimit)
        return false;
    *result = integer;
    return true;
}

} // namespace

void OrderBook::replace(const QJsonArray &orders)
{
    QList<Entry> entries;
    entries.reserve(orders.size());
    QSet<qint64> ids;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const QJsonObject order = orders.at(i).toObject();
        Entry entry{0, 0, order};
        if (!wholeNumber(order.value(QStringLiteral("order_id")), &entry.id)
            || !wholeNumber(order.value(QStringLiteral("date_confirmed")), &entry.confirmed))
            throw AppError(QStringLiteral("order %1: \"order_id\" and \"date_confirmed\" must be whole numbers").arg(i));
        if (ids.contains(entry.id))
            throw AppError(QStringLiteral("order %1: order_id %2 appears twice").arg(i).arg(entry.id));
        ids.insert(entry.id);
        entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.confirmed != b.confirmed ? a.confirmed < b.confirmed : a.id < b.id;
    });
    m_entries = std::move(entries);
}

QJsonArray OrderBook::all() const
{
    QJsonArray orders;
    for (const Entry &entry : m_entries)
        orders.append(entry.order);
    return orders;
}

QJsonArray OrderBook::page(qint64 confirmedFrom) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), confirmedFrom,
                               [](const Entry &entry, qint64 from) { return entry.confirmed < from; });
    QJsonArray orders;
    for (; it != m_entries.end() && orders.size() < pageSize; ++it)
        orders.append(it->order);
    return orders;
}
