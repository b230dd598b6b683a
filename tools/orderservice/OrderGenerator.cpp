/*
 * Builds repeatable sample orders from a seed. generate() first draws every confirmation time,
 * makes a share of the orders reuse another order's second, and then builds each order through
 * order(), which calls buyer(), delivery() and products() in turn. All of these draw from the one
 * m_random, so the same Settings give the same orders only while the number and sequence of draws
 * stay unchanged; adding or moving a draw shifts every order after it. laterChanges() works on an
 * array that is already built, uses a generator of its own, and returns elements in the form
 * OrderBook::change() takes.
 */
#include "OrderGenerator.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace {

// A gross price in RON and the tax_rate copied into each product line.
struct Article
{
    const char *sku;
    const char *name;
    double priceRon;
    int taxRate;
};

// SKU-0001 .. SKU-0040 are the articles of the demo company (sql/demo.sql), named as the shop
// names them: the ERP calls each "Demo " and the same name, so a position made from an order item
// reads as the item. Prices are gross, in RON.
const Article catalogue[] = {
    {"SKU-0001", "Cana ceramica alba 300 ml", 24.90, 19},
    {"SKU-0002", "Cana ceramica neagra 300 ml", 24.90, 19},
    {"SKU-0003", "Farfurie intinsa 26 cm", 19.90, 19},
    {"SKU-0004", "Farfurie adanca 22 cm", 17.50, 19},
    {"SKU-0005", "Pahar sticla 250 ml", 8.99, 19},
    {"SKU-0006", "Set 6 pahare vin", 79.90, 19},
    {"SKU-0007", "Tigaie antiaderenta 24 cm", 99.00, 19},
    {"SKU-0008", "Tigaie antiaderenta 28 cm", 129.00, 19},
    {"SKU-0009", "Oala inox 3 l", 119.90, 19},
    {"SKU-0010", "Oala inox 5 l", 149.90, 19},
    {"SKU-0011", "Cutit bucatar 20 cm", 45.50, 19},
    {"SKU-0012", "Set cutite 5 piese", 189.00, 19},
    {"SKU-0013", "Tocator lemn 40 cm", 39.99, 19},
    {"SKU-0014", "Lingura lemn", 6.50, 19},
    {"SKU-0015", "Prosop bucatarie bumbac", 14.90, 19},
    {"SKU-0016", "Prosop baie 70x140", 54.00, 19},
    {"SKU-0017", "Lenjerie pat dublu", 189.00, 19},
    {"SKU-0018", "Perna 50x70", 59.90, 19},
    {"SKU-0019", "Pilota 200x220", 219.00, 19},
    {"SKU-0020", "Husa canapea", 139.00, 19},
    {"SKU-0021", "Lumanare parfumata", 29.90, 19},
    {"SKU-0022", "Vaza sticla 30 cm", 64.90, 19},
    {"SKU-0023", "Rama foto 13x18", 19.99, 19},
    {"SKU-0024", "Ceas perete", 89.00, 19},
    {"SKU-0025", "Cos rufe", 69.90, 19},
    {"SKU-0026", "Organizator sertar", 24.50, 19},
    {"SKU-0027", "Cutie depozitare 20 l", 34.90, 19},
    {"SKU-0028", "Galeata 10 l", 15.90, 19},
    {"SKU-0029", "Mop cu galeata", 119.00, 19},
    {"SKU-0030", "Perie vase", 7.99, 19},
    {"SKU-0031", "Detergent vase 1 l", 14.90, 19},
    {"SKU-0032", "Detergent rufe 3 kg", 59.90, 19},
    {"SKU-0033", "Balsam rufe 2 l", 27.50, 19},
    {"SKU-0034", "Saci menajeri 35 l", 9.90, 19},
    {"SKU-0035", "Folie alimentara 30 m", 12.49, 19},
    {"SKU-0036", "Hartie copt 10 m", 11.50, 19},
    {"SKU-0037", "Bec LED E27 10 W", 12.90, 19},
    {"SKU-0038", "Prelungitor 3 prize", 39.90, 19},
    {"SKU-0039", "Baterii AA 4 buc", 18.99, 19},
    {"SKU-0040", "Lanterna LED", 49.00, 19},
};
// Keeps the table in step with catalogueSize, which products() and laterChanges() use as the bound
// for catalogue indexes.
static_assert(std::size(catalogue) == OrderGenerator::catalogueSize);

// Sold by the shop but unknown to the ERP, so that importing them has something to refuse.
const Article unknownArticles[] = {
    {"SKU-9001", "Voucher cadou 100 lei", 100.00, 19},
    {"SKU-9002", "Ambalaj cadou", 9.90, 19},
    {"SKU-9003", "Set pensule pictura", 35.00, 19},
};

const char *const firstNames[] = {"Ioana", "Andrei", "Maria", "Ștefan", "Elena", "Mihai", "Ana",
                                  "Radu", "Cristina", "Gheorghe", "Alexandra", "Bogdan", "Irina",
                                  "Tudor", "Răzvan", "Oana"};
const char *const lastNames[] = {"Popescu", "Ionescu", "Dumitrescu", "Constantinescu", "Stănescu",
                                 "Georgescu", "Marinescu", "Țurcanu", "Munteanu", "Lungu",
                                 "Bălan", "Rusu", "Moldovan", "Păun"};
const char *const companies[] = {"Alfa Distributie SRL", "Beta Consult SRL", "Carpați Trade SA",
                                 "Delta Service SRL", "Eco Birou SRL", "Făgăraș Impex SRL"};

// delivery() appends four random digits to postcodePrefix.
struct City
{
    const char *name;
    const char *postcodePrefix;
};
const City cities[] = {{"București", "03"}, {"Cluj-Napoca", "40"}, {"Iași", "70"},
                       {"Timișoara", "30"}, {"Constanța", "90"}, {"Brașov", "50"},
                       {"Craiova", "20"},   {"Oradea", "41"},    {"Sibiu", "55"}};
const char *const streets[] = {"Str. Mihai Eminescu", "Bd. Unirii", "Str. Florilor",
                               "Calea Victoriei", "Str. Avram Iancu", "Str. Libertății"};

// A choice from a fixed array whose size N comes from the type, so growing a name list needs no
// other edit.
template <typename T, std::size_t N>
const T &pick(QRandomGenerator &random, const T (&items)[N])
{
    return items[random.bounded(int(N))];
}

QString digits(QRandomGenerator &random, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(u'0' + random.bounded(10));
    return text;
}

// A well-formed EAN-13: the check digit is computed, so EAN validators accept it.
QString ean13(int articleNumber)
{
    // Twelve digits, then the check digit, with digits at even positions weighted 1 and at odd
    // positions 3. For articleNumber 1 the code 594000000001 sums to 5+27+4+3 = 39, so the check
    // digit is (10-9)%10 = 1 and the result is 5940000000011.
    QString code = QStringLiteral("594%1").arg(articleNumber, 9, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += code.at(i).digitValue() * (i % 2 == 0 ? 1 : 3);
    return code + QString::number((10 - sum % 10) % 10);
}

QString asciiLower(QString text)
{
    // Decomposing first splits a letter such as Ș into S and a combining mark. Only ASCII letters
    // are kept, so "Ștefan" becomes "stefan" and spaces or hyphens vanish.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    for (QChar c : decomposed) {
        if (c.isLetter() && c.unicode() < 128)
            result += c.toLower();
    }
    return result;
}

} // namespace

OrderGenerator::OrderGenerator(const Settings &settings)
    : m_settings(settings), m_random(settings.seed)
{
}

QJsonArray OrderGenerator::generate()
{
    const int count = std::max(0, m_settings.count);
    // The span is the number of seconds in daysBack days, at least 1 so the bound given to
    // bounded() is never zero. Times fall in the span ending at now, with now included.
    const qint64 span = std::max<qint64>(1, qint64(m_settings.daysBack) * 86400);
    QList<qint64> confirmed(count);
    for (qint64 &time : confirmed)
        time = m_settings.now - qint64(m_random.bounded(quint64(span)));

    // Followers take the second of a leader, so a share of orders shares its second with another.
    QList<int> indexes(count);
    for (int i = 0; i < count; ++i)
        indexes[i] = i;
    std::shuffle(indexes.begin(), indexes.end(), m_random);
    // With count 10 and sameSecondShare 0.3, followers is 3 and leaders is 7. Capping at count - 1
    // keeps at least one leader. With count 0, followers is -1, leaders is 0 and nothing is built.
    const int followers = std::min(count - 1, int(std::lround(m_settings.sameSecondShare * count)));
    const int leaders = count - std::max(0, followers);
    // Followers take their time from the part of the shuffle after them, which this loop only
    // reads and never writes.
    for (int i = 0; i < followers; ++i)
        confirmed[indexes[i]] = confirmed[indexes[followers + below(leaders)]];

    QJsonArray orders;
    for (int i = 0; i < count; ++i)
        orders.append(order(i, confirmed.at(i)));
    return orders;
}

QJsonObject OrderGenerator::order(int index, qint64 confirmed)
{
    // The currency is drawn first because every price below depends on it.
    const QString currency = chance(0.15) ? QStringLiteral("EUR") : QStringLiteral("RON");
    const QString source = chance(0.6) ? QStringLiteral("shop") : QStringLiteral("marketplace");
    const QString name = QString::fromUtf8(pick(m_random, firstNames)) + u' '
        + QString::fromUtf8(pick(m_random, lastNames));

    QJsonObject order;
    // Each index has its own block of ten ids. With below(10) from 0 to 9, index 3 gets an id from
    // firstOrderId+30 to firstOrderId+39, so ids of different indexes never collide.
    order[QStringLiteral("order_id")] = firstOrderId + qint64(index) * 10 + below(10);
    order[QStringLiteral("external_id")] = source == u"shop" ? QStringLiteral("WEB-") + digits(m_random, 6)
                                                             : QStringLiteral("MKT-") + digits(m_random, 9);
    order[QStringLiteral("source")] = source;
    order[QStringLiteral("date_created")] = confirmed - below(2 * 86400);
    order[QStringLiteral("date_confirmed")] = confirmed;
    order[QStringLiteral("currency")] = currency;
    if (chance(0.1)) {
        // In this branch delivery_price is an empty string instead of a number.
        order[QStringLiteral("delivery_price")] = QString();
    } else {
        static const double fees[] = {0, 14.99, 19.99, 24.50};
        order[QStringLiteral("delivery_price")] = price(pick(m_random, fees), currency);
    }
    order[QStringLiteral("buyer")] = buyer(chance(0.25), name);
    order[QStringLiteral("delivery")] = delivery(name);
    // Some orders carry an empty products array.
    order[QStringLiteral("products")] = chance(0.03) ? QJsonArray() : products(currency);
    return order;
}

QJsonObject OrderGenerator::buyer(bool withCompany, const QString &name)
{
    QJsonObject buyer;
    buyer[QStringLiteral("name")] = name;
    // Without a company, company and vat_id are still present, as empty strings, rather than left
    // out.
    buyer[QStringLiteral("company")] = withCompany ? QString::fromUtf8(pick(m_random, companies)) : QString();
    buyer[QStringLiteral("vat_id")] = withCompany ? QStringLiteral("RO") + digits(m_random, 8) : QString();
    buyer[QStringLiteral("email")] = asciiLower(name.section(u' ', 0, 0)) + u'.'
        + asciiLower(name.section(u' ', 1)) + QStringLiteral("@example.ro");
    buyer[QStringLiteral("phone")] = QStringLiteral("07") + digits(m_random, 8);
    return buyer;
}

QJsonObject OrderGenerator::delivery(const QString &name)
{
    const City &city = pick(m_random, cities);
    QJsonObject delivery;
    delivery[QStringLiteral("name")] = name;
    delivery[QStringLiteral("address")] = QString::fromUtf8(pick(m_random, streets))
        + QStringLiteral(" nr. ") + QString::number(1 + below(120));
    delivery[QStringLiteral("city")] = QString::fromUtf8(city.name);
    delivery[QStringLiteral("postcode")] = QString::fromLatin1(city.postcodePrefix) + digits(m_random, 4);
    delivery[QStringLiteral("country")] = QStringLiteral("RO");
    return delivery;
}

QJsonArray OrderGenerator::products(const QString &currency)
{
    // lines counts distinct catalogue articles. The loop below draws again on an article already
    // used, and it ends because catalogueSize, 40, is far above the largest line count.
    const int lines = 1 + below(4);
    QList<int> used;
    QJsonArray products;
    // Shared by catalogue lines and unknown lines, so both carry the same members; quantity and
    // price are drawn again for each line.
    const auto add = [&](const Article &article, const QString &ean) {
        QJsonObject product;
        product[QStringLiteral("name")] = QString::fromUtf8(article.name);
        product[QStringLiteral("sku")] = QString::fromLatin1(article.sku);
        product[QStringLiteral("ean")] = ean;
        product[QStringLiteral("quantity")] = 1 + below(3);
        product[QStringLiteral("price_brutto")] = price(article.priceRon, currency);
        product[QStringLiteral("tax_rate")] = article.taxRate;
        products.append(product);
    };
    while (products.size() < lines) {
        const int article = below(catalogueSize);
        if (used.contains(article))
            continue;
        used.append(article);
        // EANs are numbered from 1, so catalogue[0], which is SKU-0001, gets ean13(1).
        add(catalogue[article], ean13(article + 1));
    }
    // The extra line comes after the catalogue lines, is not tracked in used, and has an empty
    // ean.
    if (chance(0.05))
        add(pick(m_random, unknownArticles), QString());
    return products;
}

double OrderGenerator::price(double ron, const QString &currency)
{
    // For EUR the RON price is divided by 4.97 and rounded to two decimals, so 24.90 gives 5.01.
    const double amount = currency == u"EUR" ? ron / 4.97 : ron;
    return std::round(amount * 100) / 100;
}

QJsonArray OrderGenerator::laterChanges(const QJsonArray &orders, int changed, int cancelled, quint32 seed)
{
    // A generator of its own, so that asking for changes leaves the orders as they were.
    QRandomGenerator random(seed ^ 0x5eedc0deu);
    // Orders are visited in a shuffled sequence drawn from this generator, so the same seed picks
    // the same orders.
    QList<qsizetype> order(orders.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    // Shops amend and cancel what they confirmed lately: the orders of the last week are changed
    // first, so that a re-check of recent days finds every change.
    qint64 newest = 0;
    for (const QJsonValue &o : orders)
        newest = std::max(newest, o[QStringLiteral("date_confirmed")].toInteger());
    // The stable partition keeps the shuffled sequence inside each of the two groups.
    std::stable_partition(order.begin(), order.end(), [&orders, newest](qsizetype i) {
        return orders.at(i)[QStringLiteral("date_confirmed")].toInteger() >= newest - 7 * 86400;
    });

    QJsonArray changes;
    // kind advances only when a products change is made, so successive changes cycle through
    // quantity, price, added line, address and phone.
    int kind = 0;
    for (qsizetype i : std::as_const(order)) {
        const QJsonObject original = orders.at(i).toObject();
        QJsonObject change{{QStringLiteral("order_id"), original.value(QStringLiteral("order_id"))}};
        QJsonArray products = original.value(QStringLiteral("products")).toArray();
        // Changes are handed out first; while changes remain, an order without products is
        // cancelled if cancellations remain. With changed 2 and cancelled 1, the first two orders
        // with products get kinds 0 and 1, the next order is cancelled, and the order after that
        // ends the loop.
        if (changed > 0 && !products.isEmpty()) {
            QJsonObject first = products.at(0).toObject();
            // Each kind sends the whole products, delivery or buyer value, because change()
            // replaces a member as a whole.
            switch (kind++ % 5) {
            case 0:
                first[QStringLiteral("quantity")] = first.value(QStringLiteral("quantity")).toInt() + 1;
                products[0] = first;
                change[QStringLiteral("products")] = products;
                break;
            case 1:
                // The price loses a tenth and is rounded to two decimals: 24.90 becomes 2241/100 =
                // 22.41.
                first[QStringLiteral("price_brutto")] = std::round(first.value(QStringLiteral("price_brutto")).toDouble() * 90) / 100;
                products[0] = first;
                change[QStringLiteral("products")] = products;
                break;
            case 2: {
                // The digits after "SKU-" plus six, modulo catalogueSize, index the added article:
                // SKU-0005 gives (5 + 6) % 40 = 11, which is SKU-0012.
                const Article &article = catalogue[(first.value(QStringLiteral("sku")).toString().mid(4).toInt() + 6) % catalogueSize];
                // The added line has an empty ean and quantity 1, and its price is converted the
                // way price() converts for EUR orders.
                products.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(article.name)},
                                            {QStringLiteral("sku"), QString::fromLatin1(article.sku)},
                                            {QStringLiteral("ean"), QString()},
                                            {QStringLiteral("quantity"), 1},
                                            {QStringLiteral("price_brutto"),
                                             original.value(QStringLiteral("currency")) == QStringLiteral("EUR")
                                                 ? std::round(article.priceRon / 4.97 * 100) / 100 : article.priceRon},
                                            {QStringLiteral("tax_rate"), article.taxRate}});
                change[QStringLiteral("products")] = products;
                break;
            }
            case 3: {
                QJsonObject delivery = original.value(QStringLiteral("delivery")).toObject();
                // Appends an apartment number from 1 to 40 to the existing address.
                delivery[QStringLiteral("address")] = delivery.value(QStringLiteral("address")).toString()
                    + QStringLiteral(", ap. ") + QString::number(1 + random.bounded(40));
                change[QStringLiteral("delivery")] = delivery;
                break;
            }
            default: {
                QJsonObject buyer = original.value(QStringLiteral("buyer")).toObject();
                // The new phone number is drawn from this generator, not from m_random.
                buyer[QStringLiteral("phone")] = QStringLiteral("07") + digits(random, 8);
                change[QStringLiteral("buyer")] = buyer;
                break;
            }
            }
            --changed;
        } else if (cancelled > 0) {
            change[QStringLiteral("order_status")] = QStringLiteral("cancelled");
            --cancelled;
        } else if (changed == 0) {
            // Reached only once no changes and no cancellations are left, so nothing more is to be
            // made.
            break;
        } else {
            // Changes remain, but this order has no products and no cancellation is left, so the
            // order is skipped without adding an element.
            continue;
        }
        changes.append(change);
    }
    return changes;
}
