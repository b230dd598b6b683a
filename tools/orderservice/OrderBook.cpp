/*
 * Keeps the orders in a list sorted by confirmation time and then by id, with a hash from order id
 * to list position. replace() loads and sorts a new set of orders. change() and cancel() only edit
 * members and never move an entry, so the sort and the hash stay valid. page() cuts slices by
 * binary search. Changes set aside for later wait in m_later, keyed by order id, until served() or
 * applyLaterChanges() passes them to change().
 */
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
    // toInteger returns the default, exactLimit, for a fraction or for a value outside qint64, so
    // the range test below rejects those as well; accepted values lie strictly between -2^53 and
    // 2^53.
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
        // An element that is not an object becomes an empty object and then fails the order_id
        // test.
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
    // The same key as page(): confirmation time first, with the id breaking ties, so (100, 7)
    // comes before (100, 9), which comes before (101, 3).
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.confirmed != b.confirmed ? a.confirmed < b.confirmed : a.id < b.id;
    });
    m_entries = std::move(entries);
    // Changes still waiting for the old orders are dropped, and the index is rebuilt from the
    // sorted positions.
    m_later.clear();
    m_index.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries.at(i).id, i);
}

qsizetype OrderBook::indexOf(const QJsonValue &orderId, qsizetype element) const
{
    qint64 id = 0;
    if (!wholeNumber(orderId, &id))
        throw AppError(QStringLiteral("change %1: \"order_id\" must be a whole number").arg(element));
    const auto found = m_index.constFind(id);
    if (found == m_index.constEnd())
        throw AppError(QStringLiteral("change %1: no order %2").arg(element).arg(id));
    return *found;
}

void OrderBook::change(const QJsonArray &changes)
{
    const QString idKey = QStringLiteral("order_id");
    const QString confirmedKey = QStringLiteral("date_confirmed");
    // Edits go to a copy, which replaces m_entries only after every element has passed, so a throw
    // halfway leaves the book unchanged. m_index still holds because no entry moves.
    QList<Entry> entries = m_entries;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (!changes.at(i).isObject())
            throw AppError(QStringLiteral("change %1: not an object").arg(i));
        const QJsonObject change = changes.at(i).toObject();
        Entry &entry = entries[indexOf(change.value(idKey), i)];
        for (auto member = change.begin(); member != change.end(); ++member) {
            if (member.key() == idKey)
                continue;
            qint64 confirmed = 0;
            // date_confirmed may appear only with its current value. A null or any other value
            // throws, so no change can remove the member or move the order.
            if (member.key() == confirmedKey
                && (!wholeNumber(member.value(), &confirmed) || confirmed != entry.confirmed))
                throw AppError(QStringLiteral("change %1: an order keeps its date_confirmed").arg(i));
            if (member.value().isNull())
                entry.order.remove(member.key());
            else
                entry.order.insert(member.key(), member.value());
        }
    }
    m_entries = std::move(entries);
}

void OrderBook::cancel(const QJsonArray &orderIds)
{
    QJsonArray changes;
    for (const QJsonValue &id : orderIds)
        changes.append(QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("order_status"), QStringLiteral("cancelled")}});
    change(changes);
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
    // Binary search for the first entry confirmed at or after confirmedFrom. With times 10, 20,
    // 20, 30 and confirmedFrom 20, the page starts at the first 20.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), confirmedFrom,
                               [](const Entry &entry, qint64 from) { return entry.confirmed < from; });
    QJsonArray orders;
    for (; it != m_entries.end() && orders.size() < pageSize; ++it)
        orders.append(it->order);
    return orders;
}

void OrderBook::setLaterChanges(const QJsonArray &changes)
{
    // Tried on a copy first: a change that could never apply is refused now, not when served.
    OrderBook trial = *this;
    // A throw here leaves both the book and the changes already waiting as they were.
    trial.change(changes);
    m_later.clear();
    for (const QJsonValue &change : changes) {
        qint64 id = 0;
        // The trial run has already checked that every id is a whole number. A second change for
        // the same order replaces the first in the hash.
        wholeNumber(change[QStringLiteral("order_id")], &id);
        m_later.insert(id, change.toObject());
    }
}

void OrderBook::served(const QJsonArray &orders)
{
    if (m_later.isEmpty())
        return;
    QJsonArray due;
    for (const QJsonValue &order : orders) {
        qint64 id = 0;
        // Only orders with a change waiting are collected. Each change is erased as it is
        // collected, so it applies once.
        if (wholeNumber(order[QStringLiteral("order_id")], &id)) {
            if (const auto found = m_later.constFind(id); found != m_later.constEnd()) {
                due.append(*found);
                m_later.erase(found);
            }
        }
    }
    change(due);
}

void OrderBook::applyLaterChanges()
{
    QJsonArray due;
    // m_later is keyed by id, so each waiting change targets a different order and the iteration
    // order of the hash does not affect the result.
    for (const QJsonObject &change : std::as_const(m_later))
        due.append(change);
    m_later.clear();
    change(due);
}
