#include "OrderPage.h"

#include "AppError.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

const QString notJson = QStringLiteral("(getOrders) Eroare la parsare Json");

// Deeper than any real page; a hostile one must not run the parser out of stack.
constexpr int maxDepth = 256;
constexpr qsizetype shownLength = 40;

// A text fit to quote in a message: control characters escaped, cut to a readable length.
QString printable(const QString &text)
{
    QString shown;
    for (const QChar c : text.left(shownLength)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate())
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (text.size() > shownLength)
        shown += QStringLiteral("...");
    return shown;
}

// Where a problem lies: member names and list positions from some object down.
class JsonPath
{
public:
    void pushKey(const QString &key) { m_parts.push_back(Part{key, -1}); }
    void pushIndex(qsizetype index) { m_parts.push_back(Part{{}, index}); }
    void pop() { m_parts.pop_back(); }
    qsizetype size() const { return qsizetype(m_parts.size()); }

    // The parts from the given one on, as "buyer.name" or "products[2].quantity".
    QString text(qsizetype from) const
    {
        QString out;
        for (qsizetype i = from; i < size(); ++i) {
            const Part &part = m_parts[size_t(i)];
            if (part.index >= 0) {
                out += QStringLiteral("[%1]").arg(part.index);
                continue;
            }
            if (!out.isEmpty())
                out += QLatin1Char('.');
            const bool plain = !part.key.isEmpty()
                && std::all_of(part.key.cbegin(), part.key.cend(),
                               [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-'; });
            out += plain ? printable(part.key) : QLatin1Char('"') + printable(part.key) + QLatin1Char('"');
        }
        return out;
    }

private:
    struct Part
    {
        QString key;
        qsizetype index;
    };
    std::vector<Part> m_parts;
};

// What the parser is inside of, for the few members the fetch reads itself.
enum class Within { Root, Orders, Order, Other };

// A reader of its own rather than Qt's (QJsonDocument), because the log keeps the page's text as
// the service sent it, less the orders kept aside, and judges each order alone:
// - Qt's reader gives values, not where they stand in the text: it cannot hand over an order's
//   text as received nor cut it out of the page. Written again from Qt's values, a page would
//   change: a number is a double there, so a price of 12.345678901234567890 comes back as
//   12.345678901234567 and 123456789012345678901234567890 as 1.2345678901234568e+29; this
//   reader never writes a value, so every digit reaches the database.
// - A member named twice: Qt keeps the last one without a word; here the order is kept aside.
// - \u0000 and a lone surrogate: Qt takes them into its text; the database keeps neither, so
//   here the order is kept aside.
// - NaN, Infinity, or a number no double holds (1e400): Qt refuses the whole page; here only
//   the order is kept aside and the rest of the page is logged.
// - Depth is no reason: Qt's reader stops at 1024 levels; this one recurses, so it has a bound
//   of its own (maxDepth), and refuses a page past it whole, with that message.
class Parser
{
public:
    explicit Parser(const QString &text) : m_text(text) {}

    struct Read
    {
        std::vector<double> confirmed;
        std::vector<OrderPage::KeptAside> keptAside;
        qsizetype ordersFrom = -1;   // just after the order list's "["
        qsizetype ordersTo = -1;     // at its "]"
        std::vector<std::pair<qsizetype, qsizetype>> kept;   // each order logged: where its text lies
    };

    Read run()
    {
        skipBlanks();
        if (peek() != u'{') {
            // Only the kind of value is told; anything that is no JSON at all is the plain parse error.
            const QString kind = kindOfValue();
            if (kind.isEmpty())
                throw AppError(notJson);
            throw AppError(QStringLiteral("(getOrders) Raspunsul serviciului este JSON, dar nu un obiect: este %1.").arg(kind));
        }
        parseValue(Within::Root, 0);
        skipBlanks();
        if (m_pos != m_text.size())
            throw AppError(notJson);
        if (m_problem)
            throw AppError(QStringLiteral("(getOrders) Raspunsul serviciului: campul %1 %2.")
                               .arg(m_problem->where, m_problem->what));
        return Read{std::move(m_confirmed), std::move(m_keptAside), m_ordersFrom, m_ordersTo, std::move(m_kept)};
    }


private:
    struct Problem
    {
        QString where;
        QString what;
        bool inOrder;
    };

    QChar peek() const { return m_pos < m_text.size() ? m_text.at(m_pos) : QChar(); }
    bool atEnd() const { return m_pos >= m_text.size(); }

    void skipBlanks()
    {
        while (!atEnd()) {
            const char16_t c = m_text.at(m_pos).unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++m_pos;
        }
    }

    void expect(char16_t c)
    {
        if (peek() != c)
            throw AppError(notJson);
        ++m_pos;
    }

    void note(const QString &what)
    {
        if (m_problem)
            return;
        const bool inOrder = m_orderPathSize >= 0;
        const QString where = m_path.text(inOrder ? m_orderPathSize : 0);
        m_problem = Problem{where, what, inOrder};
    }

    // The kind of a top-level value that is valid JSON but no object; empty when it is no JSON.
    QString kindOfValue()
    {
        const QChar first = peek();
        try {
            parseValue(Within::Other, 0);
            skipBlanks();
            if (!atEnd())
                return {};
        } catch (const AppError &) {
            return {};
        }
        if (first == u'[')
            return QStringLiteral("o lista");
        if (first == u'"')
            return QStringLiteral("un text");
        if (first == u't' || first == u'f')
            return QStringLiteral("o valoare logica");
        if (first == u'n')
            return QStringLiteral("null");
        return QStringLiteral("un numar");
    }

    // Parses one value; what the fetch reads of it goes to `scalar` when asked for.
    void parseValue(Within within, int depth, QString *scalar = nullptr)
    {
        if (depth > maxDepth)
            throw AppError(QStringLiteral("(getOrders) Raspunsul serviciului are o structura imbricata prea adanc (peste %1 niveluri).")
                               .arg(maxDepth));
        skipBlanks();
        const QChar c = peek();
        if (c == u'{')
            parseObject(within, depth);
        else if (c == u'[')
            parseArray(within, depth);
        else if (c == u'"') {
            const QString text = parseString();
            if (scalar)
                *scalar = text;
        } else if (c == u't')
            parseWord(u"true");
        else if (c == u'f')
            parseWord(u"false");
        else if (c == u'n')
            parseWord(u"null");
        else if (startsBareWord()) {
            // NaN and Infinity, as some serializers write them: no JSON, but the order they stand in
            // can be kept aside while the rest of the page is read.
            const QString word = parseBareWord();
            note(QStringLiteral("are valoarea %1, care nu este un numar JSON").arg(printable(word)));
        } else {
            const QString number = parseNumber();
            if (scalar)
                *scalar = number;
        }
    }

    bool startsBareWord() const
    {
        qsizetype at = m_pos;
        if (at < m_text.size() && (m_text.at(at) == u'-' || m_text.at(at) == u'+'))
            ++at;
        return at < m_text.size() && (m_text.at(at) == u'N' || m_text.at(at) == u'I');
    }

    QString parseBareWord()
    {
        const qsizetype start = m_pos;
        if (peek() == u'-' || peek() == u'+')
            ++m_pos;
        while (!atEnd() && m_text.at(m_pos).isLetter() && m_text.at(m_pos).unicode() < 0x80)
            ++m_pos;
        const QString word = m_text.mid(start, m_pos - start);
        static const QStringList known{QStringLiteral("NaN"), QStringLiteral("Infinity"), QStringLiteral("-Infinity"),
                                       QStringLiteral("+Infinity"), QStringLiteral("-NaN")};
        if (!known.contains(word))
            throw AppError(notJson);
        return word;
    }

    void parseWord(QStringView word)
    {
        if (QStringView(m_text).mid(m_pos, word.size()) != word)
            throw AppError(notJson);
        m_pos += word.size();
    }

    void parseObject(Within within, int depth)
    {
        expect(u'{');
        QSet<QString> keys;
        skipBlanks();
        if (peek() == u'}') {
            ++m_pos;
            return;
        }
        for (;;) {
            skipBlanks();
            if (peek() != u'"')
                throw AppError(notJson);
            const QString key = parseString();
            skipBlanks();
            expect(u':');
            m_path.pushKey(key);
            if (keys.contains(key))
                note(QStringLiteral("apare de doua ori"));
            keys.insert(key);

            Within inner = Within::Other;
            QString scalar;
            QString *wanted = nullptr;
            if (within == Within::Root && key == u"orders")
                inner = Within::Orders;
            else if (within == Within::Order && (key == u"order_id" || key == u"date_confirmed"))
                wanted = &scalar;
            parseValue(inner, depth + 1, wanted);
            if (within == Within::Order && key == u"order_id")
                m_orderId = scalar;
            else if (within == Within::Order && key == u"date_confirmed")
                m_orderConfirmed = scalar;
            m_path.pop();

            skipBlanks();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            expect(u'}');
            return;
        }
    }

    void parseArray(Within within, int depth)
    {
        expect(u'[');
        const bool orders = within == Within::Orders;
        if (orders) {
            // Of a list named twice, the last one is what a reader takes.
            m_confirmed.clear();
            m_keptAside.clear();
            m_kept.clear();
            m_ordersFrom = m_pos;
        }
        skipBlanks();
        if (peek() == u']') {
            if (orders)
                m_ordersTo = m_pos;
            ++m_pos;
            return;
        }
        for (qsizetype index = 0;; ++index) {
            m_path.pushIndex(index);
            if (orders) {
                skipBlanks();
                beginOrder();
            }
            parseValue(orders ? Within::Order : Within::Other, depth + 1);
            if (orders)
                endOrder(index);
            m_path.pop();
            skipBlanks();
            if (peek() == u',') {
                ++m_pos;
                continue;
            }
            if (orders)
                m_ordersTo = m_pos;
            expect(u']');
            return;
        }
    }

    void beginOrder()
    {
        m_orderPathSize = m_path.size();
        m_orderStart = m_pos;
        m_orderIsObject = peek() == u'{';
        m_orderId.clear();
        m_orderConfirmed.clear();
    }

    // What the order log needs of every order: an object with an order_id of at most 19 digits
    // that a 64-bit integer holds.
    static bool validOrderId(const QString &text)
    {
        const QString id = text.trimmed();
        if (id.isEmpty() || id.size() > 19
            || !std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }))
            return false;
        bool ok = false;
        id.toLongLong(&ok);
        return ok;
    }

    // An order the log cannot keep as sent is kept aside, whole, with the reason; the rest of the
    // page goes on. A problem is told once the whole order is read, so that its id can be named.
    void endOrder(qsizetype index)
    {
        m_orderPathSize = -1;
        bool ok = false;
        const double seconds = m_orderConfirmed.trimmed().toDouble(&ok);
        m_confirmed.push_back(ok ? seconds : std::numeric_limits<double>::quiet_NaN());

        const bool idUsable = m_orderIsObject && validOrderId(m_orderId);
        QString reason;
        if (!m_orderIsObject)
            reason = QStringLiteral("nu este un obiect JSON");
        else if (m_problem && m_problem->inOrder)
            reason = QStringLiteral("campul %1 %2").arg(m_problem->where, m_problem->what);
        else if (!idUsable)
            reason = QStringLiteral("nu are un order_id valid (%1)")
                         .arg(m_orderId.isEmpty() ? QStringLiteral("lipsa") : printable(m_orderId));
        if (reason.isEmpty()) {
            m_kept.emplace_back(m_orderStart, m_pos);
            return;
        }
        if (m_problem && m_problem->inOrder)
            m_problem.reset();
        OrderPage::KeptAside aside;
        aside.number = int(index + 1);
        aside.orderId = idUsable ? m_orderId.trimmed() : QString();
        aside.reason = reason;
        aside.text = m_text.mid(m_orderStart, m_pos - m_orderStart);
        aside.confirmedSeconds = m_confirmed.back();
        m_keptAside.push_back(std::move(aside));
    }

    static int hexDigit(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    }

    // The four hex digits after "\u"; the position moves past them.
    char16_t parseHex4()
    {
        if (m_pos + 4 > m_text.size())
            throw AppError(notJson);
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_text.at(m_pos + i));
            if (digit < 0)
                throw AppError(notJson);
            value = value * 16 + digit;
        }
        m_pos += 4;
        return char16_t(value);
    }

    QString parseString()
    {
        expect(u'"');
        QString out;
        for (;;) {
            if (atEnd())
                throw AppError(notJson);
            const QChar c = m_text.at(m_pos++);
            if (c == u'"')
                return out;
            if (c.unicode() < 0x20)
                throw AppError(notJson);
            if (c.isHighSurrogate() && !atEnd() && m_text.at(m_pos).isLowSurrogate()) {
                out += c;
                out += m_text.at(m_pos++);
                continue;
            }
            if (c.isSurrogate()) {
                note(QStringLiteral("contine un surogat Unicode izolat, care nu este un caracter"));
                out += c;
                continue;
            }
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (atEnd())
                throw AppError(notJson);
            const char16_t e = m_text.at(m_pos++).unicode();
            switch (e) {
            case u'"': out += u'"'; break;
            case u'\\': out += u'\\'; break;
            case u'/': out += u'/'; break;
            case u'b': out += u'\b'; break;
            case u'f': out += u'\f'; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'u': parseUnicodeEscape(out); break;
            default: throw AppError(notJson);
            }
        }
    }

    void parseUnicodeEscape(QString &out)
    {
        const char16_t unit = parseHex4();
        if (unit == 0) {
            note(QStringLiteral("contine caracterul \\u0000, care nu poate fi pastrat"));
            return;
        }
        if (QChar::isHighSurrogate(unit) && QStringView(m_text).mid(m_pos, 2) == u"\\u") {
            const qsizetype back = m_pos;
            m_pos += 2;
            const char16_t low = parseHex4();
            if (QChar::isLowSurrogate(low)) {
                out += QChar(unit);
                out += QChar(low);
                return;
            }
            m_pos = back;
        }
        if (QChar::isSurrogate(unit)) {
            note(QStringLiteral("contine un surogat Unicode izolat (\\u%1), care nu este un caracter")
                     .arg(QString::number(unit, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            return;
        }
        out += QChar(unit);
    }

    QString parseNumber()
    {
        const qsizetype start = m_pos;
        auto digits = [this] {
            const qsizetype from = m_pos;
            while (!atEnd() && m_text.at(m_pos).unicode() >= u'0' && m_text.at(m_pos).unicode() <= u'9')
                ++m_pos;
            return m_pos - from;
        };
        if (peek() == u'-')
            ++m_pos;
        if (peek() == u'0')
            ++m_pos;
        else if (digits() == 0)
            throw AppError(notJson);
        if (peek() == u'.') {
            ++m_pos;
            if (digits() == 0)
                throw AppError(notJson);
        }
        if (peek() == u'e' || peek() == u'E') {
            ++m_pos;
            if (peek() == u'+' || peek() == u'-')
                ++m_pos;
            if (digits() == 0)
                throw AppError(notJson);
        }
        const QString token = m_text.mid(start, m_pos - start);
        checkRange(token);
        return token;
    }

    // Numbers are read as double precision further on (the items of an order); one that overflows,
    // or underflows to zero, would fail there, long after the page was taken.
    void checkRange(const QString &token)
    {
        const QByteArray latin = token.toLatin1();
        errno = 0;
        char *end = nullptr;
        const double value = std::strtod(latin.constData(), &end);
        if (errno == ERANGE && (value == 0.0 || std::isinf(value)))
            note(QStringLiteral("are un numar in afara domeniului: %1").arg(printable(token)));
    }

    const QString &m_text;
    qsizetype m_pos = 0;
    JsonPath m_path;
    qsizetype m_orderPathSize = -1;
    qsizetype m_orderStart = 0;
    bool m_orderIsObject = false;
    qsizetype m_ordersFrom = -1;
    qsizetype m_ordersTo = -1;
    std::vector<OrderPage::KeptAside> m_keptAside;
    std::vector<std::pair<qsizetype, qsizetype>> m_kept;
    QString m_orderId;
    QString m_orderConfirmed;
    std::optional<Problem> m_problem;
    std::vector<double> m_confirmed;
};

} // namespace

OrderPage OrderPage::read(const QString &body)
{
    Parser::Read read = Parser(body).run();
    OrderPage page(std::move(read.confirmed));
    if (read.keptAside.empty()) {
        page.m_loggable = body;
        return page;
    }
    page.m_keptAside = std::move(read.keptAside);
    // The page as sent, without the orders kept aside: every other byte stays as it came.
    QString loggable = body.left(read.ordersFrom);
    for (size_t i = 0; i < read.kept.size(); ++i) {
        if (i > 0)
            loggable += QLatin1Char(',');
        loggable += QStringView(body).mid(read.kept[i].first, read.kept[i].second - read.kept[i].first);
    }
    loggable += QStringView(body).mid(read.ordersTo);
    page.m_loggable = loggable;
    return page;
}

bool OrderPage::allConfirmedAt(qint64 second) const
{
    return !m_confirmed.empty()
        && std::all_of(m_confirmed.cbegin(), m_confirmed.cend(),
                       [second](double seconds) { return std::floor(seconds) == double(second); });
}
