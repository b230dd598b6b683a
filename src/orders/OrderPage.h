#pragma once

#include <QString>

#include <utility>
#include <vector>

// One page of the order service's getOrders answer, read strictly before it goes to the ERP
// database. The database keeps the page's text as sent. An order it cannot keep or would read
// ambiguously (a \u0000, a lone surrogate, a member named twice, a number no double holds, no
// usable order_id) is kept aside with the reason, so that one such order does not stop the ones
// after it; only a page that cannot be read as a whole is refused, with a message that names what.
class OrderPage
{
public:
    // Throws AppError: "(getOrders) Eroare la parsare Json" for a body that is not JSON, the
    // kind of value for JSON that is no object, and the order and field for anything else.
    static OrderPage read(const QString &body);

    // An order of the page that cannot be logged as sent.
    struct KeptAside
    {
        int number = 0;          // its place on the page, from 1
        QString orderId;         // empty when it has none the log could use
        QString reason;          // "campul buyer.name contine caracterul \u0000, ..."
        QString text;            // the order's JSON text exactly as received
        double confirmedSeconds = 0;   // its date_confirmed; NaN when missing or unreadable
    };

    // The orders listed under "orders" (0 when the page has no such list), those kept aside included.
    int orderCount() const { return int(m_confirmed.size()); }
    const std::vector<KeptAside> &keptAside() const { return m_keptAside; }
    // The page as the log takes it: the text as sent, less the orders kept aside.
    const QString &loggableText() const { return m_loggable; }
    // Each order's date_confirmed as a number of seconds (a number, or a text holding one);
    // NaN when it is missing or unreadable.
    const std::vector<double> &confirmedSeconds() const { return m_confirmed; }

    // True when every order on the page was confirmed in the given second.
    bool allConfirmedAt(qint64 second) const;

private:
    explicit OrderPage(std::vector<double> confirmed) : m_confirmed(std::move(confirmed)) {}

    std::vector<double> m_confirmed;
    std::vector<KeptAside> m_keptAside;
    QString m_loggable;
};
