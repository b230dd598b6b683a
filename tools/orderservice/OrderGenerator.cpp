#include "OrderGenerator.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace {

struct Article
{
    const char *sku;
    const char *name;
    double priceRon;
    int taxRate;
};

// SKU-0001 .. SKU-0040 are the articles of the demo company; prices are gross, in RON.
const Article catalogue[] = {
    {"SKU-0001", "Cana ceramica 350 ml", 24.90, 19},
    {"SKU-0002", "Set pahare apa 6 buc", 59.90, 19},
    {"SKU-0003", "Tigaie antiaderenta 28 cm", 129.00, 19},
    {"SKU-0004", "Cutit bucatarie inox", 45.50, 19},
    {"SKU-0005", "Tocator lemn fag", 39.99, 19},
    {"SKU-0006", "Prosop baie bumbac", 54.00, 19},
    {"SKU-0007", "Lenjerie pat dublu", 189.00, 19},
    {"SKU-0008", "Perna memory foam", 119.90, 19},
    {"SKU-0009", "Lampa birou LED", 99.00, 19},
    {"SKU-0010", "Bec LED E27 9W", 12.49, 19},
    {"SKU-0011", "Prelungitor 5 prize", 49.90, 19},
    {"SKU-0012", "Baterii AA 4 buc", 18.99, 19},
    {"SKU-0013", "Incarcator USB-C 20W", 69.00, 19},
    {"SKU-0014", "Cablu USB-C 1 m", 29.90, 19},
    {"SKU-0015", "Husa telefon silicon", 34.90, 19},
    {"SKU-0016", "Casti audio cu fir", 59.00, 19},
    {"SKU-0017", "Mouse optic wireless", 64.90, 19},
    {"SKU-0018", "Tastatura USB", 89.00, 19},
    {"SKU-0019", "Hartie copiator A4 500 coli", 27.50, 19},
    {"SKU-0020", "Pix gel albastru", 4.99, 19},
    {"SKU-0021", "Caiet A5 dictando", 6.50, 19},
    {"SKU-0022", "Agenda datata A5", 44.00, 19},
    {"SKU-0023", "Rucsac laptop 15.6 inch", 159.00, 19},
    {"SKU-0024", "Umbrela pliabila", 49.00, 19},
    {"SKU-0025", "Sticla apa 750 ml", 39.90, 19},
    {"SKU-0026", "Termos inox 500 ml", 79.90, 19},
    {"SKU-0027", "Cafea boabe 1 kg", 89.90, 9},
    {"SKU-0028", "Ceai verde 20 plicuri", 11.50, 9},
    {"SKU-0029", "Miere salcam 500 g", 42.00, 9},
    {"SKU-0030", "Ulei masline 750 ml", 64.50, 9},
    {"SKU-0031", "Detergent vase 1 l", 14.90, 19},
    {"SKU-0032", "Burete vase 5 buc", 7.99, 19},
    {"SKU-0033", "Sapun lichid 500 ml", 13.49, 19},
    {"SKU-0034", "Sampon 400 ml", 21.90, 19},
    {"SKU-0035", "Pasta dinti 75 ml", 12.90, 19},
    {"SKU-0036", "Periuta dinti medie", 9.90, 19},
    {"SKU-0037", "Carte bucate traditionale", 69.00, 5},
    {"SKU-0038", "Puzzle 1000 piese", 74.90, 19},
    {"SKU-0039", "Joc societate familie", 139.00, 19},
    {"SKU-0040", "Minge fotbal marimea 5", 99.90, 19},
};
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
    QString code = QStringLiteral("594%1").arg(articleNumber, 9, 10, QLatin1Char('0'));
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += code.at(i).digitValue() * (i % 2 == 0 ? 1 : 3);
    return code + QString::number((10 - sum % 10) % 10);
}

QString asciiLower(QString text)
{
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
    const qint64 span = std::max<qint64>(1, qint64(m_settings.daysBack) * 86400);
    QList<qint64> confirmed(count);
    for (qint64 &time : confirmed)
        time = m_settings.now - qint64(m_random.bounded(quint64(span)));

    // Followers take the second of a leader, so a share of orders shares its second with another.
    QList<int> indexes(count);
    for (int i = 0; i < count; ++i)
        indexes[i] = i;
    std::shuffle(indexes.begin(), indexes.end(), m_random);
    const int followers = std::min(count - 1, int(std::lround(m_settings.sameSecondShare * count)));
    const int leaders = count - std::max(0, followers);
    for (int i = 0; i < followers; ++i)
        confirmed[indexes[i]] = confirmed[indexes[followers + below(leaders)]];

    QJsonArray orders;
    for (int i = 0; i < count; ++i)
        orders.append(order(i, confirmed.at(i)));
    return orders;
}

QJsonObject OrderGenerator::order(int index, qint64 confirmed)
{
    const QString currency = chance(0.15) ? QStringLiteral("EUR") : QStringLiteral("RON");
    const QString source = chance(0.6) ? QStringLiteral("shop") : QStringLiteral("marketplace");
    const QString name = QString::fromUtf8(pick(m_random, firstNames)) + u' '
        + QString::fromUtf8(pick(m_random, lastNames));

    QJsonObject order;
    order[QStringLiteral("order_id")] = firstOrderId + qint64(index) * 10 + below(10);
    order[QStringLiteral("external_id")] = source == u"shop" ? QStringLiteral("WEB-") + digits(m_random, 6)
                                                             : QStringLiteral("MKT-") + digits(m_random, 9);
    order[QStringLiteral("source")] = source;
    order[QStringLiteral("date_created")] = confirmed - below(2 * 86400);
    order[QStringLiteral("date_confirmed")] = confirmed;
    order[QStringLiteral("currency")] = currency;
    if (chance(0.1)) {
        order[QStringLiteral("delivery_price")] = QString();
    } else {
        static const double fees[] = {0, 14.99, 19.99, 24.50};
        order[QStringLiteral("delivery_price")] = price(pick(m_random, fees), currency);
    }
    order[QStringLiteral("buyer")] = buyer(chance(0.25), name);
    order[QStringLiteral("delivery")] = delivery(name);
    order[QStringLiteral("products")] = chance(0.03) ? QJsonArray() : products(currency);
    return order;
}

QJsonObject OrderGenerator::buyer(bool withCompany, const QString &name)
{
    QJsonObject buyer;
    buyer[QStringLiteral("name")] = name;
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
    const int lines = 1 + below(4);
    QList<int> used;
    QJsonArray products;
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
        add(catalogue[article], ean13(article + 1));
    }
    if (chance(0.05))
        add(pick(m_random, unknownArticles), QString());
    return products;
}

double OrderGenerator::price(double ron, const QString &currency)
{
    const double amount = currency == u"EUR" ? ron / 4.97 : ron;
    return std::round(amount * 100) / 100;
}
