#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// The orders the service holds, kept in the order pages are cut from: by confirmation time,
// then by order id.
class OrderBook
{
public:
    static constexpr int pageSize = 100;

    // Throws AppError when an element is not an order object with a whole-number "order_id"
    // and "date_confirmed", or when two orders share an id.
    void replace(const QJsonArray &orders);

    QJsonArray all() const;
    qsizetype size() const { return m_entries.size(); }

    // The shop changes confirmed orders, as shops do: each change names an order by "order_id"
    // and gives the members that take new values (products, quantities and prices, delivery,
    // buyer, ...); a member given as null is removed. An order keeps its id and its confirmation
    // time, so it stays in its place on the pages. All or nothing: throws AppError, changing no
    // order, for an unknown order, a change of "date_confirmed" or an element that is no change.
    void change(const QJsonArray &changes);
    // The shop cancels these orders: each gets "order_status": "cancelled" and keeps the rest.
    // All or nothing, as change().
    void cancel(const QJsonArray &orderIds);

    // At most pageSize orders confirmed at or after confirmedFrom (Unix seconds).
    QJsonArray page(qint64 confirmedFrom) const;

    // Changes the shop makes only after an order was fetched as confirmed: each, as change()
    // takes it, waits until its order has been served on a page, and then applies from the next
    // request on. Replaces the changes still waiting; replace() drops them.
    void setLaterChanges(const QJsonArray &changes);
    // Tells the book that these orders went out on a page.
    void served(const QJsonArray &orders);
    // Makes every change still waiting, served or not.
    void applyLaterChanges();
    qsizetype laterChangesWaiting() const { return m_later.size(); }

private:
    struct Entry
    {
        qint64 confirmed;
        qint64 id;
        QJsonObject order;
    };
    qsizetype indexOf(const QJsonValue &orderId, qsizetype element) const;

    QList<Entry> m_entries;
    QHash<qint64, qsizetype> m_index; // order id -> its place in m_entries
    QHash<qint64, QJsonObject> m_later; // order id -> the change waiting for it to be served
};
