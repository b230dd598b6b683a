#pragma once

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

    // At most pageSize orders confirmed at or after confirmedFrom (Unix seconds).
    QJsonArray page(qint64 confirmedFrom) const;

private:
    struct Entry
    {
        qint64 confirmed;
        qint64 id;
        QJsonObject order;
    };
    QList<Entry> m_entries;
};
