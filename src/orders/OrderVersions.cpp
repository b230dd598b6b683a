/*
 * Loads every version of one logged order through a read-only query and picks out the version
 * flagged as imported and the one flagged as current. When those two differ, it compares their
 * JSON texts into a list of OrderDifference rows. The comparison groups the products by SKU, EAN
 * and name, then compares currency, delivery, delivery price, buyer and the cancelled state, and
 * finally every other top-level member not already compared. markSeen works on the order that load
 * last read and reloads it afterwards, so load must run first. All numbers become text with twelve
 * significant digits, so a value written as a JSON number and one written as a numeric string
 * compare alike.
 */
#include "OrderVersions.h"

#include "AppError.h"
#include "CountText.h"
#include "PgParam.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// A number as the order log reads one: a JSON number, or a text that is one (blanks around it
// allowed); anything else is no number.
std::optional<double> numberOf(const QJsonValue &value)
{
    // A JSON number is taken as it is. A string counts only when its whole trimmed text matches
    // the pattern, so "12", " 3.5 ", ".5" and "1e3" are numbers while "12 kg" or "1,5" are not.
    if (value.isDouble())
        return value.toDouble();
    if (!value.isString())
        return std::nullopt;
    static const QRegularExpression number(QStringLiteral("^[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    const QString text = value.toString().trimmed();
    if (!number.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

// Twelve significant digits in 'g' form hide the last bits of a double: 0.1 + 0.2 shows as "0.3",
// and 2.0 shows as "2". Sums that differ only in rounding therefore print alike.
QString numberText(double value)
{
    return QString::number(value, 'g', 12);
}

// Having no value gives an empty text, so a missing price or VAT still keeps its side of the
// "price/VAT" pair.
QString numberText(const std::optional<double> &value)
{
    return value ? numberText(*value) : QString();
}

// Booleans become "da"/"nu", and objects and arrays become compact JSON. Null and an absent member
// both give an empty text, so the two read the same in a difference row.
QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("da") : QStringLiteral("nu");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

// A string is trimmed directly; any other kind goes through valueText first, so a numeric SKU 123
// gives "123" and a missing member gives an empty text.
QString trimmedText(const QJsonObject &object, const QString &member)
{
    const QJsonValue value = object.value(member);
    return value.isString() ? value.toString().trimmed() : valueText(value).trimmed();
}

// The products of one version that are the same product: same SKU, EAN and name.
struct ProductGroup
{
    QString key;
    QString subject;
    int lines = 0;
    std::optional<double> quantity;
    QStringList prices;   // the "price/VAT" of its lines, sorted, each once
};

// Groups come out in the order their key first appears in the products array, and items that are
// not objects are skipped. The key joins the trimmed SKU, EAN and name with '|'.
QList<ProductGroup> groupedProducts(const QJsonObject &order)
{
    QList<ProductGroup> groups;
    for (const QJsonValue &item : order.value(QStringLiteral("products")).toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject product = item.toObject();
        const QString sku = trimmedText(product, QStringLiteral("sku"));
        const QString ean = trimmedText(product, QStringLiteral("ean"));
        const QString name = trimmedText(product, QStringLiteral("name"));
        const QString key = QStringList{sku, ean, name}.join(u'|');
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ProductGroup &g) { return g.key == key; });
        if (group == groups.end()) {
            // The subject shown is the name with the code in parentheses: name "Mug" with an empty
            // SKU and EAN "590" gives "Mug (590)". Without a name, the SKU stands alone, or the
            // EAN when the SKU is empty.
            const QString code = sku.isEmpty() ? ean : sku;
            QString subject = name.isEmpty() ? code : name;
            if (!name.isEmpty() && !code.isEmpty())
                subject += QStringLiteral(" (%1)").arg(code);
            groups.append(ProductGroup{key, subject, 0, std::nullopt, {}});
            group = groups.end() - 1;
        }
        ++group->lines;
        // A line whose quantity is no number leaves the sum as it was. A group none of whose lines
        // has a numeric quantity keeps no quantity, shown as "(fara cantitate)" rather than 0.
        // Lines of 1 and 2 give 3.
        if (const std::optional<double> quantity = numberOf(product.value(QStringLiteral("quantity"))))
            group->quantity = group->quantity.value_or(0) + *quantity;
        const std::optional<double> price = numberOf(product.value(QStringLiteral("price_brutto")));
        const std::optional<double> vat = numberOf(product.value(QStringLiteral("tax_rate")));
        // Each line adds one pair, such as "10.5/19", or "10.5/" when the VAT is missing, so a
        // group holds as many pairs as lines until they are sorted and deduplicated below.
        group->prices << numberText(price) + u'/' + numberText(vat);
    }
    // A line split in two at the same price is a change of lines, not of price.
    for (ProductGroup &group : groups) {
        // Sorting makes the comparison independent of the order of the lines within the group.
        std::sort(group.prices.begin(), group.prices.end());
        group.prices.removeDuplicates();
    }
    return groups;
}

// "10.5 (TVA 19%)" for each line of the product, as the operator compares prices.
QString pricesText(const QStringList &prices)
{
    QStringList shown;
    for (const QString &price : prices) {
        // The pair is split at its first '/': "10.5/19" shows as "10.5 (TVA 19%)", and "10.5/"
        // shows as "10.5" alone.
        const QString unit = price.section(u'/', 0, 0), vat = price.section(u'/', 1);
        shown << (vat.isEmpty() ? unit : QStringLiteral("%1 (TVA %2%)").arg(unit, vat));
    }
    return shown.join(QStringLiteral(", "));
}

QString quantityText(const std::optional<double> &quantity)
{
    return quantity ? numberText(*quantity) : QStringLiteral("(fara cantitate)");
}

bool isCancelled(const QJsonObject &order)
{
    // The status is trimmed and lower-cased, and both spellings are accepted. Any other status, or
    // a member that is not a string, counts as not cancelled.
    const QString status = order.value(QStringLiteral("order_status")).toString().trimmed().toLower();
    return status == QLatin1String("cancelled") || status == QLatin1String("canceled");
}

void compareProducts(const QJsonObject &imported, const QJsonObject &now, QList<OrderDifference> &out)
{
    const QList<ProductGroup> before = groupedProducts(imported), after = groupedProducts(now);
    // found keeps the number of rows already in out, so the fallback further down adds a row only
    // when this function found no product difference of its own.
    const qsizetype found = out.size();
    const auto findIn = [](const QList<ProductGroup> &groups, const QString &key) -> const ProductGroup * {
        for (const ProductGroup &g : groups)
            if (g.key == key)
                return &g;
        return nullptr;
    };
    const QString what = QStringLiteral("produs");
    // A group that is gone in the current version gives one removal row. A group still present
    // gives up to three rows: one for the count of lines, one for the summed quantity and one for
    // the set of prices. Groups present only in the current version are added by the loop after
    // this one.
    for (const ProductGroup &was : before) {
        const ProductGroup *is = findIn(after, was.key);
        if (!is) {
            out.append({what, was.subject, QStringLiteral("cantitate %1").arg(quantityText(was.quantity)),
                        QStringLiteral("(scos din comanda)")});
            continue;
        }
        if (was.lines != is->lines)
            out.append({what, was.subject, CountText::of(was.lines, QStringLiteral("pozitie"), QStringLiteral("pozitii")),
                        CountText::of(is->lines, QStringLiteral("pozitie"), QStringLiteral("pozitii"))});
        // Sums compared as shown: a sum of decimals is no exact number.
        if (numberText(was.quantity) != numberText(is->quantity))
            out.append({QStringLiteral("cantitate"), was.subject, quantityText(was.quantity), quantityText(is->quantity)});
        if (was.prices != is->prices)
            out.append({QStringLiteral("pret"), was.subject, pricesText(was.prices), pricesText(is->prices)});
    }
    for (const ProductGroup &is : after)
        if (!findIn(before, is.key))
            out.append({what, is.subject, QStringLiteral("(nu era in comanda)"),
                        QStringLiteral("cantitate %1").arg(quantityText(is.quantity))});
    // The same products written otherwise (another order on the list, a member beside those
    // compared): still a change of the list, which the operator sees as the list.
    const QJsonValue productsBefore = imported.value(QStringLiteral("products"));
    const QJsonValue productsNow = now.value(QStringLiteral("products"));
    // When the arrays differ as JSON but no group row came out, the subject lists are shown; these
    // differ when only the order of the groups changed. When even they read alike, the two raw
    // arrays are shown as compact JSON instead.
    if (out.size() == found && productsBefore != productsNow) {
        const auto names = [](const QList<ProductGroup> &groups) {
            QStringList subjects;
            for (const ProductGroup &g : groups)
                subjects << g.subject;
            return subjects.join(QStringLiteral(", "));
        };
        QString wasText = names(before), isText = names(after);
        if (wasText == isText) {
            wasText = valueText(productsBefore);
            isText = valueText(productsNow);
        }
        out.append({what, QStringLiteral("(lista produselor)"), wasText, isText});
    }
}

// A member that holds an object (the delivery, the buyer) compared member by member; anything
// else as a whole.
void compareMember(const QString &what, const QString &member, const QJsonObject &imported, const QJsonObject &now,
                   QList<OrderDifference> &out)
{
    // Equal values add nothing. If either side is not an object (for example added, removed, or of
    // another kind), the whole member makes one row with both sides as text.
    const QJsonValue was = imported.value(member), is = now.value(member);
    if (was == is)
        return;
    if (!was.isObject() || !is.isObject()) {
        out.append({what, member, valueText(was), valueText(is)});
        return;
    }
    const QJsonObject wasObject = was.toObject(), isObject = is.toObject();
    // The keys of both objects are merged and sorted, and each key that differs makes one row
    // named like "delivery.city". A key present on one side only shows an empty text on the other.
    QStringList keys = wasObject.keys();
    for (const QString &key : isObject.keys())
        if (!keys.contains(key))
            keys << key;
    keys.sort();
    for (const QString &key : keys)
        if (wasObject.value(key) != isObject.value(key))
            out.append({what, member + u'.' + key, valueText(wasObject.value(key)), valueText(isObject.value(key))});
}

} // namespace

// The query joins the log row with every version that o_kalvora_versiuni returns for it, so the
// log's modificare_dupa_import repeats on each row. The dataset is read-only.
OrderVersions::OrderVersions(PgConnection *conKyv)
    : dsVersiuni(conKyv, QStringLiteral("dsVersiuni")), m_connection(conKyv)
{
    using F = PgQuery::Field;
    dsVersiuni.setSql(QStringLiteral(
        "select v.versiune, v.data_versiune, v.sursa, v.anulata, array_to_string(v.modificari, ', ') as modificari, "
        "v.importata, v.curenta, v.vazuta_de, v.vazuta_la, v.cmd_c_json, l.modificare_dupa_import "
        "from log_kalvora l cross join lateral o_kalvora_versiuni(l.id_doc) v where l.id_doc = :id_doc order by v.versiune ;"));
    dsVersiuni.setParamType(QStringLiteral("id_doc"), FieldType::Int64);
    dsVersiuni.addField(F{QStringLiteral("versiune"), FieldType::Int32});
    dsVersiuni.addField(F{QStringLiteral("data_versiune"), FieldType::DateTime});
    dsVersiuni.addField(F{QStringLiteral("sursa"), FieldType::String, 64});
    dsVersiuni.addField(F{QStringLiteral("anulata"), FieldType::Bool});
    dsVersiuni.addField(F{QStringLiteral("modificari"), FieldType::LongText});
    dsVersiuni.addField(F{QStringLiteral("importata"), FieldType::Bool});
    dsVersiuni.addField(F{QStringLiteral("curenta"), FieldType::Bool});
    dsVersiuni.addField(F{QStringLiteral("vazuta_de"), FieldType::String, 100});
    dsVersiuni.addField(F{QStringLiteral("vazuta_la"), FieldType::DateTime});
    dsVersiuni.addField(F{QStringLiteral("cmd_c_json"), FieldType::LongText});
    dsVersiuni.addField(F{QStringLiteral("modificare_dupa_import"), FieldType::LongText});
    dsVersiuni.setReadOnly(true);
}

void OrderVersions::load(qint64 idDoc)
{
    // All state is reset before the query opens, so an order with no versions leaves both versions
    // at 0, no differences, no pending change and no seen entry.
    m_order = idDoc;
    m_importedVersion = m_currentVersion = 0;
    m_differences.clear();
    m_pendingChange.clear();
    m_lastSeen = Seen();
    dsVersiuni.close();
    dsVersiuni.setParam(QStringLiteral("id_doc"), idDoc);
    dsVersiuni.open();
    const int version = dsVersiuni.fieldIndex(QStringLiteral("versiune"));
    const int text = dsVersiuni.fieldIndex(QStringLiteral("cmd_c_json"));
    const int seenBy = dsVersiuni.fieldIndex(QStringLiteral("vazuta_de"));
    QString importedJson, currentJson;
    // Rows arrive in ascending version order and each assignment overwrites the one before it, so
    // the last matching row wins. lastSeen ends as the newest version that has a vazuta_de, and if
    // several rows were flagged importata or curenta, the newest of each would be kept.
    for (int r = 0; r < dsVersiuni.recordCount(); ++r) {
        m_pendingChange = dsVersiuni.value(r, dsVersiuni.fieldIndex(QStringLiteral("modificare_dupa_import"))).toString();
        if (!dsVersiuni.isNull(r, seenBy))
            m_lastSeen = Seen{dsVersiuni.value(r, version).toInt(), dsVersiuni.value(r, seenBy).toString(),
                              dsVersiuni.value(r, dsVersiuni.fieldIndex(QStringLiteral("vazuta_la"))).toDateTime()};
        if (dsVersiuni.value(r, dsVersiuni.fieldIndex(QStringLiteral("importata"))).toBool()) {
            m_importedVersion = dsVersiuni.value(r, version).toInt();
            importedJson = dsVersiuni.value(r, text).toString();
        }
        if (dsVersiuni.value(r, dsVersiuni.fieldIndex(QStringLiteral("curenta"))).toBool()) {
            m_currentVersion = dsVersiuni.value(r, version).toInt();
            currentJson = dsVersiuni.value(r, text).toString();
        }
    }
    // The newest version stands on the grid: it is the one the operator came to look at.
    dsVersiuni.last();
    // Differences are computed only when an imported version exists and is not the current one.
    // Otherwise the list stays empty.
    if (hasImportedVersion() && m_currentVersion != m_importedVersion)
        m_differences = differences(importedJson, currentJson);
}

int OrderVersions::markSeen(const QString &emitent)
{
    // The order comes from the last load; 0 means none has been loaded.
    if (m_order == 0)
        throw AppError(QStringLiteral("Nu este aleasa nicio comanda."));
    // Sends the order, the user and the current version that was loaded. The first column of the
    // reply is the version marked: no row or a null gives 0. The reload that follows refreshes the
    // flag and lastSeen from the database.
    const PgResult marked = m_connection->exec(
        "select o_kalvora_modificare_vazuta($1::bigint, $2, $3::integer)",
        {PgParam::from(m_order, FieldType::Int64), PgParam::from(emitent, FieldType::LongText),
         PgParam::from(m_currentVersion, FieldType::Int32)});
    const int version = marked.rows() > 0 && !marked.isNull(0, 0) ? QByteArray(marked.value(0, 0)).toInt() : 0;
    load(m_order);
    return version;
}

// When either text is not a JSON object (malformed, empty or an array), texts that differ make one
// row holding both raw texts, and identical texts make none.
QList<OrderDifference> OrderVersions::differences(const QString &importedJson, const QString &currentJson)
{
    QList<OrderDifference> out;
    const QJsonDocument wasDocument = QJsonDocument::fromJson(importedJson.toUtf8());
    const QJsonDocument isDocument = QJsonDocument::fromJson(currentJson.toUtf8());
    if (!wasDocument.isObject() || !isDocument.isObject()) {
        if (importedJson != currentJson)
            out.append({QStringLiteral("alte"), QStringLiteral("(textul comenzii)"), importedJson, currentJson});
        return out;
    }
    const QJsonObject was = wasDocument.object(), is = isDocument.object();
    compareProducts(was, is, out);
    compareMember(QStringLiteral("pret"), QStringLiteral("currency"), was, is, out);
    compareMember(QStringLiteral("livrare"), QStringLiteral("delivery"), was, is, out);
    compareMember(QStringLiteral("livrare"), QStringLiteral("delivery_price"), was, is, out);
    compareMember(QStringLiteral("cumparator"), QStringLiteral("buyer"), was, is, out);
    // Cancellation is compared as a yes/no taken from the status. A move from "Canceled" to
    // "cancelled" therefore makes no row here, but it still appears below as an "alte" row for
    // order_status, because the raw values differ.
    const bool wasCancelled = isCancelled(was), isCancelledNow = isCancelled(is);
    if (wasCancelled != isCancelledNow)
        out.append({QStringLiteral("anulata"), QStringLiteral("order_status"),
                    wasCancelled ? QStringLiteral("da") : QStringLiteral("nu"),
                    isCancelledNow ? QStringLiteral("da") : QStringLiteral("nu")});
    // Whatever else the shop changed, member by member.
    static const QStringList compared{QStringLiteral("products"), QStringLiteral("currency"), QStringLiteral("delivery"),
                                      QStringLiteral("delivery_price"), QStringLiteral("buyer")};
    // The top-level keys of both versions are merged and sorted. Members already compared above
    // and members that are equal are skipped.
    QStringList others = was.keys();
    for (const QString &key : is.keys())
        if (!others.contains(key))
            others << key;
    others.sort();
    for (const QString &key : others) {
        if (compared.contains(key) || was.value(key) == is.value(key))
            continue;
        if (key == QLatin1String("order_status") && wasCancelled != isCancelledNow)
            continue;
        out.append({QStringLiteral("alte"), key, valueText(was.value(key)), valueText(is.value(key))});
    }
    return out;
}
