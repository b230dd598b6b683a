// A page of the order service's answer read by OrderPage::read alone, case by case: what it keeps,
// what it keeps aside and why, what it refuses whole, and the page text the log gets.

#include "OrderPage.h"
#include "AppError.h"

#include <QtTest>

#include <cmath>

namespace {

// The message read throws for any body that is not one whole JSON value: the truncated rows, text
// after the page and the empty body all expect it word for word.
const QString notJson = QStringLiteral("(getOrders) Eroare la parsare Json");

// A member holding a value nested in `levels` lists.
QString nested(int levels)
{
    // The page object, the orders list and the order wrap the `levels` lists, so nested(2) gives
    // {"orders":[{"order_id":1,"x":[[]]}]}; %1 takes the opening brackets and %2 the closing ones.
    return QStringLiteral("{\"orders\":[{\"order_id\":1,\"x\":%1%2}]}")
        .arg(QString(levels, u'['), QString(levels, u']'));
}

// "n|id|reason" for each order kept aside.
QStringList asideOf(const OrderPage &page)
{
    QStringList out;
    // The loop keeps the order of keptAside(), so comparing the lists also checks that orders are
    // kept aside in page order; an order without a readable id leaves the middle field empty, as
    // in "1||...".
    for (const OrderPage::KeptAside &k : page.keptAside())
        out << QStringLiteral("%1|%2|%3").arg(k.number).arg(k.orderId, k.reason);
    return out;
}

} // namespace

// One data-driven test covers whole pages. A second test covers date_confirmed and allConfirmedAt.
class TstOrderPage : public QObject
{
    Q_OBJECT
private slots:
    void pages_data();
    void pages();
    void confirmationsAsSeconds();
};

// A row either names the message that refuses the page, with the other columns left at zero or
// empty, or gives the count, the orders kept aside and the expected log text.
void TstOrderPage::pages_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("refused");        // the message, when the page is refused whole
    QTest::addColumn<int>("orders");
    QTest::addColumn<QStringList>("aside");      // "n|id|reason"
    QTest::addColumn<QStringList>("asideTexts");
    QTest::addColumn<QString>("loggable");       // empty: the body as it came

    // Its first 11 characters are {"orders":[, so page2.mid(11) is the second order plus the
    // closing brackets. A row that puts one order and a comma in front of it makes a two-order
    // page, and once that first order is kept aside, the log text is exactly page2.
    const QString page2 = QStringLiteral("{\"orders\":[{\"order_id\":2,\"date_confirmed\":2}]}");

    // Good pages: every byte goes to the log as it came.
    QTest::newRow("two orders")
        << QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":1,\"date_confirmed\":1700000000,"
                          "\"products\":[{\"sku\":\"A\",\"quantity\":2}]},\n  {\"order_id\":\"2\",\"date_confirmed\":\"1700000001\"}]}")
        << QString() << 2 << QStringList() << QStringList() << QString();
    // A page without an orders member is read as zero orders, not refused.
    QTest::newRow("no order list") << QStringLiteral("{\"status\":\"SUCCESS\"}") << QString() << 0 << QStringList()
                                   << QStringList() << QString();
    // Nothing is kept aside, so the log gets the body with its spaces, and the spaces are compared
    // too.
    QTest::newRow("an empty list") << QStringLiteral(" {\"orders\":[ ]} ") << QString() << 0 << QStringList()
                                   << QStringList() << QString();
    QTest::newRow("a text with every escape")
        << QStringLiteral("{\"orders\":[{\"order_id\":1,\"note\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"}]}")
        << QString() << 1 << QStringList() << QStringList() << QString();

    // Numbers stay as they were written: the page is never written again from read values.
    QTest::newRow("a price with many decimals")
        << QStringLiteral("{\"orders\":[{\"order_id\":1,\"products\":[{\"price_brutto\":12.345678901234567890123456789}]}]}")
        << QString() << 1 << QStringList() << QStringList() << QString();
    // A quantity wider than 64 bits inside products is kept as written. Compare the order_id rows
    // below, where such a width keeps the order aside.
    QTest::newRow("an integer past 64 bits")
        << QStringLiteral("{\"orders\":[{\"order_id\":1,\"products\":[{\"quantity\":123456789012345678901234567890}]}]}")
        << QString() << 1 << QStringList() << QStringList() << QString();
    // Order 1 is kept aside for its repeated member. The log text drops it, yet order 2's numbers
    // still appear digit for digit, sign and exponent of -0.0e-0 included. Both orders still
    // count: orderCount counts every element of the list.
    QTest::newRow("exact numbers beside an order kept aside")
        << QStringLiteral("{\"orders\":[{\"order_id\":1,\"a\":1,\"a\":1},{\"order_id\":2,\"price\":0.1000000000000000055511151231257827,"
                          "\"n\":-0.0e-0,\"big\":18446744073709551616}]}")
        << QString() << 2 << QStringList{QStringLiteral("1|1|campul a apare de doua ori")}
        << QStringList{QStringLiteral("{\"order_id\":1,\"a\":1,\"a\":1}")}
        << QStringLiteral("{\"orders\":[{\"order_id\":2,\"price\":0.1000000000000000055511151231257827,\"n\":-0.0e-0,"
                          "\"big\":18446744073709551616}]}");
    // The largest qint64 is still a valid id; the next row goes one past it.
    QTest::newRow("the largest order_id") << QStringLiteral("{\"orders\":[{\"order_id\":9223372036854775807}]}") << QString()
                                          << 1 << QStringList() << QStringList() << QString();
    // Both orders are kept aside with an empty id field, because their id is not read. The log
    // text keeps the orders list, empty.
    QTest::newRow("an order_id past 64 bits")
        << QStringLiteral("{\"orders\":[{\"order_id\":9223372036854775808},{\"order_id\":12345678901234567890}]}") << QString()
        << 2
        << QStringList{QStringLiteral("1||nu are un order_id valid (9223372036854775808)"),
                       QStringLiteral("2||nu are un order_id valid (12345678901234567890)")}
        << QStringList{QStringLiteral("{\"order_id\":9223372036854775808}"), QStringLiteral("{\"order_id\":12345678901234567890}")}
        << QStringLiteral("{\"orders\":[]}");
    // The path in the reason names the list index, p[0]. Only this order is kept aside; the rest
    // of the page is read.
    QTest::newRow("a number no double holds")
        << QStringLiteral("{\"orders\":[{\"order_id\":3,\"p\":[1e400]},") + page2.mid(11)
        << QString() << 2 << QStringList{QStringLiteral("1|3|campul p[0] are un numar in afara domeniului: 1e400")}
        << QStringList{QStringLiteral("{\"order_id\":3,\"p\":[1e400]}")} << page2;
    // A number too small for a double is also kept aside rather than read as zero.
    QTest::newRow("a number that vanishes in a double")
        << QStringLiteral("{\"orders\":[{\"order_id\":3,\"p\":1e-400}]}") << QString() << 1
        << QStringList{QStringLiteral("1|3|campul p are un numar in afara domeniului: 1e-400")}
        << QStringList{QStringLiteral("{\"order_id\":3,\"p\":1e-400}")} << QStringLiteral("{\"orders\":[]}");
    // NaN is not JSON, yet the page is not refused whole: the order holding it is kept aside.
    QTest::newRow("NaN") << QStringLiteral("{\"orders\":[{\"order_id\":4,\"total\":NaN}]}") << QString() << 1
                         << QStringList{QStringLiteral("1|4|campul total are valoarea NaN, care nu este un numar JSON")}
                         << QStringList{QStringLiteral("{\"order_id\":4,\"total\":NaN}")} << QStringLiteral("{\"orders\":[]}");

    // Members named twice: an order is kept aside, the list itself twice refuses the page.
    QTest::newRow("a member twice in an order")
        << QStringLiteral("{\"orders\":[{\"order_id\":1,\"buyer\":{\"name\":\"A\",\"name\":\"B\"}},") + page2.mid(11) << QString()
        << 2 << QStringList{QStringLiteral("1|1|campul buyer.name apare de doua ori")}
        << QStringList{QStringLiteral("{\"order_id\":1,\"buyer\":{\"name\":\"A\",\"name\":\"B\"}}")} << page2;
    // The reason names the id from the second order_id, 5. A repeated list at the top of the page,
    // as in the next row, refuses the page instead.
    QTest::newRow("order_id twice") << QStringLiteral("{\"orders\":[{\"order_id\":1,\"order_id\":5}]}") << QString() << 1
                                    << QStringList{QStringLiteral("1|5|campul order_id apare de doua ori")}
                                    << QStringList{QStringLiteral("{\"order_id\":1,\"order_id\":5}")}
                                    << QStringLiteral("{\"orders\":[]}");
    QTest::newRow("the order list twice") << QStringLiteral("{\"orders\":[],\"orders\":[]}")
                                          << QStringLiteral("(getOrders) Raspunsul serviciului: campul orders apare de doua ori.")
                                          << 0 << QStringList() << QStringList() << QString();

    // \u0000: no text the database keeps holds it.
    QTest::newRow("\\u0000 in an order")
        << QStringLiteral("{\"orders\":[{\"order_id\":7,\"buyer\":{\"name\":\"A\\u0000B\"}},") + page2.mid(11) << QString() << 2
        << QStringList{QStringLiteral("1|7|campul buyer.name contine caracterul \\u0000, care nu poate fi pastrat")}
        << QStringList{QStringLiteral("{\"order_id\":7,\"buyer\":{\"name\":\"A\\u0000B\"}}")} << page2;
    // Outside any order, the same character that only keeps an order aside refuses the whole page.
    QTest::newRow("\\u0000 outside the orders")
        << QStringLiteral("{\"note\":\"\\u0000\",\"orders\":[]}")
        << QStringLiteral("(getOrders) Raspunsul serviciului: campul note contine caracterul \\u0000, care nu poate fi pastrat.")
        << 0 << QStringList() << QStringList() << QString();

    // Text that is no Unicode: bytes that are not UTF-8 are refused by the HTTP client's strict
    // decoder before a page is read; what can still reach the reader is a lone surrogate.
    QTest::newRow("an escaped lone surrogate")
        << QStringLiteral("{\"orders\":[{\"order_id\":8,\"name\":\"\\ud800x\"}]}") << QString() << 1
        << QStringList{QStringLiteral("1|8|campul name contine un surogat Unicode izolat (\\uD800), care nu este un caracter")}
        << QStringList{QStringLiteral("{\"order_id\":8,\"name\":\"\\ud800x\"}")} << QStringLiteral("{\"orders\":[]}");
    // The surrogate sits in the text as a raw QChar, not as an escape, so the reason shows no code
    // in parentheses.
    QTest::newRow("a lone surrogate in the text")
        << QStringLiteral("{\"orders\":[{\"order_id\":8,\"name\":\"") + QChar(0xDC00) + QStringLiteral("\"}]}") << QString() << 1
        << QStringList{QStringLiteral("1|8|campul name contine un surogat Unicode izolat, care nu este un caracter")}
        << QStringList{QStringLiteral("{\"order_id\":8,\"name\":\"") + QChar(0xDC00) + QStringLiteral("\"}")}
        << QStringLiteral("{\"orders\":[]}");
    // QString::fromUtf8 turns the bad bytes into a replacement character before read runs, so read
    // sees a valid character and keeps the order.
    QTest::newRow("bad UTF-8 decoded leniently is a character")
        << QString::fromUtf8("{\"orders\":[{\"order_id\":8,\"name\":\"\xC3\x28\"}]}") << QString() << 1 << QStringList()
        << QStringList() << QString();

    // Orders the log cannot name.
    QTest::newRow("an element that is no object")
        << QStringLiteral("{\"orders\":[17,") + page2.mid(11) << QString() << 2
        << QStringList{QStringLiteral("1||nu este un obiect JSON")} << QStringList{QStringLiteral("17")} << page2;
    // The first order has no order_id and is kept aside. The second, " 12 " with spaces, counts as
    // valid and reaches the log as written.
    QTest::newRow("no order_id") << QStringLiteral("{\"orders\":[{\"date_confirmed\":1},{\"order_id\":\" 12 \"}]}") << QString()
                                 << 2 << QStringList{QStringLiteral("1||nu are un order_id valid (lipsa)")}
                                 << QStringList{QStringLiteral("{\"date_confirmed\":1}")}
                                 << QStringLiteral("{\"orders\":[{\"order_id\":\" 12 \"}]}");

    // Nesting: 254 lists inside an order's member reach the bound of 256 levels, one more passes it.
    QTest::newRow("nesting at the bound") << nested(254) << QString() << 1 << QStringList() << QStringList() << QString();
    // Past the bound the whole page is refused with its own message, and no order is counted.
    QTest::newRow("nesting past the bound")
        << nested(255)
        << QStringLiteral("(getOrders) Raspunsul serviciului are o structura imbricata prea adanc (peste 256 niveluri).") << 0
        << QStringList() << QStringList() << QString();

    // Truncated or no JSON: the page is refused whole.
    QTest::newRow("truncated after an order") << QStringLiteral("{\"orders\":[{\"order_id\":1}") << notJson << 0 << QStringList()
                                              << QStringList() << QString();
    // A text cut off before its closing quote.
    QTest::newRow("truncated in a text") << QStringLiteral("{\"orders\":[{\"order_id\":1,\"name\":\"Ion") << notJson << 0
                                         << QStringList() << QStringList() << QString();
    QTest::newRow("truncated in an escape") << QStringLiteral("{\"orders\":[{\"order_id\":1,\"name\":\"\\u00") << notJson << 0
                                            << QStringList() << QStringList() << QString();
    // "1." ends without the digits a fraction needs.
    QTest::newRow("truncated in a number") << QStringLiteral("{\"orders\":[{\"order_id\":1.") << notJson << 0 << QStringList()
                                           << QStringList() << QString();
    // A whole page followed by anything else is refused too.
    QTest::newRow("text after the page") << QStringLiteral("{\"orders\":[]} x") << notJson << 0 << QStringList()
                                         << QStringList() << QString();
    QTest::newRow("empty") << QString() << notJson << 0 << QStringList() << QStringList() << QString();
    // Valid JSON whose top level is a list gets its own message, not notJson.
    QTest::newRow("a list, not an object")
        << QStringLiteral("[{\"order_id\":1}]")
        << QStringLiteral("(getOrders) Raspunsul serviciului este JSON, dar nu un obiect: este o lista.") << 0 << QStringList()
        << QStringList() << QString();
}

// A row runs through one of two paths: for a refused page, read must throw; otherwise every
// accessor is compared with its column.
void TstOrderPage::pages()
{
    QFETCH(QString, body);
    QFETCH(QString, refused);
    QFETCH(int, orders);
    QFETCH(QStringList, aside);
    QFETCH(QStringList, asideTexts);
    QFETCH(QString, loggable);
    // read must throw AppError with the exact message. If it returns, QFAIL fails the row.
    if (!refused.isEmpty()) {
        try {
            OrderPage::read(body);
            QFAIL("the page was read");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), refused);
        }
        // A refused page leaves nothing to check in the other columns.
        return;
    }
    const OrderPage page = OrderPage::read(body);
    QCOMPARE(page.orderCount(), orders);
    // confirmedSeconds holds one entry per order, kept-aside orders included, so its size matches
    // orderCount.
    QCOMPARE(int(page.confirmedSeconds().size()), orders);
    QCOMPARE(asideOf(page), aside);
    QStringList texts;
    // Each text is the kept-aside element as written in the body, even the bare 17 of a non-object
    // element.
    for (const OrderPage::KeptAside &k : page.keptAside())
        texts << k.text;
    QCOMPARE(texts, asideTexts);
    // An empty loggable column stands for the body itself, as for every row where nothing is kept
    // aside.
    QCOMPARE(page.loggableText(), loggable.isEmpty() ? body : loggable);
}

// date_confirmed as a number or as a text holding one; NaN for one missing or unreadable, which
// keeps a page from counting as confirmed in one second.
void TstOrderPage::confirmationsAsSeconds()
{
    // The four orders cover a number, a text with a leading space, a missing member and a text
    // that holds no number.
    const OrderPage page = OrderPage::read(QStringLiteral(
        "{\"orders\":[{\"order_id\":1,\"date_confirmed\":1700000000},{\"order_id\":2,\"date_confirmed\":\" 1700000000.5\"},"
        "{\"order_id\":3},{\"order_id\":4,\"date_confirmed\":\"ieri\"}]}"));
    const std::vector<double> &seconds = page.confirmedSeconds();
    QCOMPARE(int(seconds.size()), 4);
    QCOMPARE(seconds[0], 1700000000.0);
    QCOMPARE(seconds[1], 1700000000.5);
    QVERIFY(std::isnan(seconds[2]));
    QVERIFY(std::isnan(seconds[3]));
    // Orders 3 and 4 give NaN, which equals no second, so the page is not all confirmed at
    // 1700000000.
    QVERIFY(!page.allConfirmedAt(1700000000));

    // 1700000000 and 1700000000.9 share a whole second: the page counts as confirmed at 1700000000
    // and not at 1700000001.
    const OrderPage sameSecond = OrderPage::read(QStringLiteral(
        "{\"orders\":[{\"order_id\":1,\"date_confirmed\":1700000000},{\"order_id\":2,\"date_confirmed\":\"1700000000.9\"}]}"));
    QVERIFY(sameSecond.allConfirmedAt(1700000000));
    QVERIFY(!sameSecond.allConfirmedAt(1700000001));
    // An empty page is never all confirmed at any second.
    QVERIFY(!OrderPage::read(QStringLiteral("{\"orders\":[]}")).allConfirmedAt(1700000000));
}

// Runs the tests in a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TstOrderPage)
#include "tst_orderpage.moc"
