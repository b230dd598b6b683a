#pragma once

#include <QString>

#include <utility>
#include <vector>

// One page of the order service's getOrders answer, read strictly before it goes to the ERP
// database. The database keeps the page's text as sent; what it cannot keep or would read
// ambiguously (a \u0000, a lone surrogate, a member named twice, a number no double holds) is
// refused here, whole, with a message that names the order and the field.
class OrderPage
{
public:
    // Throws AppError: "(getOrders) Eroare la parsare Json" for a body that is not JSON, the
    // kind of value for JSON that is no object, and the order and field for anything else.
    static OrderPage read(const QString &body);

    // The orders listed under "orders" (0 when the page has no such list).
    int orderCount() const { return int(m_confirmed.size()); }
    // Each order's date_confirmed as a number of seconds (a number, or a text holding one);
    // NaN when it is missing or unreadable.
    const std::vector<double> &confirmedSeconds() const { return m_confirmed; }

    // True when every order on the page was confirmed in the given second.
    bool allConfirmedAt(qint64 second) const;

private:
    explicit OrderPage(std::vector<double> confirmed) : m_confirmed(std::move(confirmed)) {}

    std::vector<double> m_confirmed;
};
