// What differs between the version of an order its ERP document was made from and the order as it
// is now: the lines the versions window shows, computed from two texts of the order. No server.

#include "OrderVersions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The order as it was imported: two products, a delivery with its price, a buyer.
const char kImported[] = R"({"order_id": 501, "date_confirmed": 1767000000, "currency": "RON", "delivery_price": 15,
  "buyer": {"name": "Ana Pop", "email": "ana@example.ro", "phone": "0700000000"},
  "delivery": {"name": "Ana Pop", "address": "Str. Lunga 1", "city": "Brasov"},
  "products": [{"name": "Cana", "sku": "SKU-1", "ean": "", "quantity": 2, "price_brutto": 24.9, "tax_rate": 19},
               {"name": "Farfurie", "sku": "SKU-2", "ean": "", "quantity": 1, "price_brutto": 10, "tax_rate": 19}]})";

// These are kImported's two products written apart, so rows can rebuild or alter the product list.
// Each replace must match their exact spacing, for example "\"quantity\": 2".
const char kCana[] = R"({"name": "Cana", "sku": "SKU-1", "ean": "", "quantity": 2, "price_brutto": 24.9, "tax_rate": 19})";
const char kFarfurie[] = R"({"name": "Farfurie", "sku": "SKU-2", "ean": "", "quantity": 1, "price_brutto": 10, "tax_rate": 19})";

// The imported order with the members of `change` put in (a null removes one), as the shop
// changes an order.
QString changed(const QString &change)
{
    // Members are merged at the top level only. A nested object such as buyer is replaced whole,
    // and a null value, as in {"delivery_price": null}, removes the member instead of storing
    // null.
    QJsonObject order = QJsonDocument::fromJson(kImported).object();
    const QJsonObject members = QJsonDocument::fromJson(change.toUtf8()).object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.value().isNull())
            order.remove(it.key());
        else
            order.insert(it.key(), it.value());
    }
    // QJsonObject keeps its keys sorted and Compact drops blanks. The "now" text therefore never
    // matches kImported character for character, so the differences have to come from the parsed
    // content.
    return QString::fromUtf8(QJsonDocument(order).toJson(QJsonDocument::Compact));
}

// Replaces the whole products array; changed inserts it over the imported one.
QString products(const QStringList &items)
{
    return QStringLiteral(R"({"products": [%1]})").arg(items.join(u','));
}

// Each difference becomes its four fields joined by " | ", in the form of the expected lines. An
// empty field leaves two spaces between bars.
QStringList lines(const QList<OrderDifference> &differences)
{
    QStringList shown;
    for (const OrderDifference &d : differences)
        shown << QStringList{d.what, d.subject, d.imported, d.now}.join(QStringLiteral(" | "));
    return shown;
}

} // namespace

class TstOrderDifferences : public QObject
{
    Q_OBJECT
private slots:
    void differences_data();
    void differences();
    void sameOrderWrittenOtherwiseDiffersInNothing();
};

void TstOrderDifferences::differences_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unchanged") << changed("{}") << QStringList();
    // A product is named as its name with its SKU in brackets. A quantity change gives one line
    // with the old and new number.
    QTest::newRow("a quantity") << changed(products({QString(kCana).replace("\"quantity\": 2", "\"quantity\": 5"), kFarfurie}))
                                << QStringList{"cantitate | Cana (SKU-1) | 2 | 5"};
    // A quantity given as text is not read as a number here. The row expects one line holding both
    // whole product lists, written compact with sorted keys.
    QTest::newRow("a quantity sent as text, same number")
        << changed(products({QString(kCana).replace("\"quantity\": 2", "\"quantity\": \" 2.0 \""), kFarfurie}))
        << QStringList{"produs | (lista produselor) | "
                       R"([{"ean":"","name":"Cana","price_brutto":24.9,"quantity":2,"sku":"SKU-1","tax_rate":19},)"
                       R"({"ean":"","name":"Farfurie","price_brutto":10,"quantity":1,"sku":"SKU-2","tax_rate":19}])"
                       " | "
                       R"([{"ean":"","name":"Cana","price_brutto":24.9,"quantity":" 2.0 ","sku":"SKU-1","tax_rate":19},)"
                       R"({"ean":"","name":"Farfurie","price_brutto":10,"quantity":1,"sku":"SKU-2","tax_rate":19}])"};
    QTest::newRow("a product added")
        << changed(products({kCana, kFarfurie, R"({"name": "Lingura", "sku": "SKU-3", "quantity": 4, "price_brutto": 3, "tax_rate": 9})"}))
        << QStringList{"produs | Lingura (SKU-3) | (nu era in comanda) | cantitate 4"};
    QTest::newRow("a product removed") << changed(products({kCana}))
                                       << QStringList{"produs | Farfurie (SKU-2) | cantitate 1 | (scos din comanda)"};
    // A product whose SKU changes shows as the old code removed and the new code added, with the
    // removal first.
    QTest::newRow("a product replaced by another code")
        << changed(products({kCana, QString(kFarfurie).replace("SKU-2", "SKU-9")}))
        << QStringList{"produs | Farfurie (SKU-2) | cantitate 1 | (scos din comanda)",
                       "produs | Farfurie (SKU-9) | (nu era in comanda) | cantitate 1"};
    // Two lines of one product whose quantities sum to the old one are reported as a count of
    // lines (1 versus 2), not as a quantity change.
    QTest::newRow("one line split in two, the same quantity")
        << changed(products({QString(kCana).replace("\"quantity\": 2", "\"quantity\": 1"),
                             QString(kCana).replace("\"quantity\": 2", "\"quantity\": 1"), kFarfurie}))
        << QStringList{"produs | Cana (SKU-1) | 1 pozitie | 2 pozitii"};
    // The price lines carry the VAT rate, so a rate change alone shows as a price line too.
    QTest::newRow("a price") << changed(products({QString(kCana).replace("24.9", "19.9"), kFarfurie}))
                             << QStringList{"pret | Cana (SKU-1) | 24.9 (TVA 19%) | 19.9 (TVA 19%)"};
    QTest::newRow("a VAT rate") << changed(products({kCana, QString(kFarfurie).replace("\"tax_rate\": 19", "\"tax_rate\": 9")}))
                                << QStringList{"pret | Farfurie (SKU-2) | 10 (TVA 19%) | 10 (TVA 9%)"};
    // For one product, the quantity line comes before the price line.
    QTest::newRow("quantity and price of one product")
        << changed(products({QString(kCana).replace("\"quantity\": 2", "\"quantity\": 3").replace("24.9", "20"), kFarfurie}))
        << QStringList{"cantitate | Cana (SKU-1) | 2 | 3", "pret | Cana (SKU-1) | 24.9 (TVA 19%) | 20 (TVA 19%)"};
    // When only the order of the products changes, one line lists both sequences of products.
    QTest::newRow("the products only moved")
        << changed(products({kFarfurie, kCana}))
        << QStringList{"produs | (lista produselor) | Cana (SKU-1), Farfurie (SKU-2) | Farfurie (SKU-2), Cana (SKU-1)"};
    // With no SKU, the EAN stands in brackets after the name.
    QTest::newRow("a product known by its EAN only")
        << changed(products({kCana, kFarfurie, R"({"name": "Set", "ean": "5940000000257", "quantity": 1, "price_brutto": 50, "tax_rate": 19})"}))
        << QStringList{"produs | Set (5940000000257) | (nu era in comanda) | cantitate 1"};
    QTest::newRow("the currency") << changed(R"({"currency": "EUR"})") << QStringList{"pret | currency | RON | EUR"};
    // A changed nested member is named by its dotted path.
    QTest::newRow("the delivery address")
        << changed(R"({"delivery": {"name": "Ana Pop", "address": "Str. Scurta 2", "city": "Brasov"}})")
        << QStringList{"livrare | delivery.address | Str. Lunga 1 | Str. Scurta 2"};
    QTest::newRow("the delivery price") << changed(R"({"delivery_price": 20.5})") << QStringList{"livrare | delivery_price | 15 | 20.5"};
    // A member that was removed shows an empty "now" field.
    QTest::newRow("the delivery price taken away") << changed(R"({"delivery_price": null})") << QStringList{"livrare | delivery_price | 15 | "};
    // Buyer lines come in path order, company before phone. A member that did not exist before
    // shows an empty imported field.
    QTest::newRow("the buyer's phone and a new member")
        << changed(R"({"buyer": {"name": "Ana Pop", "email": "ana@example.ro", "phone": "0711111111", "company": "Pop SRL"}})")
        << QStringList{"cumparator | buyer.company |  | Pop SRL", "cumparator | buyer.phone | 0700000000 | 0711111111"};
    // When buyer changes from an object to a string, the old value is shown whole as compact JSON
    // with sorted keys.
    QTest::newRow("the buyer as a name only") << changed(R"({"buyer": "Ana Pop"})")
        << QStringList{R"(cumparator | buyer | {"email":"ana@example.ro","name":"Ana Pop","phone":"0700000000"} | Ana Pop)"};
    QTest::newRow("cancelled") << changed(R"({"order_status": "cancelled"})") << QStringList{"anulata | order_status | nu | da"};
    // The status counts as cancelled despite other case, spelling and surrounding blanks, and
    // shows as nu/da.
    QTest::newRow("cancelled, written otherwise") << changed(R"({"order_status": " Canceled "})")
                                                 << QStringList{"anulata | order_status | nu | da"};
    // Any other status is filed with the other kinds, with an empty imported field, since the
    // imported order had no status.
    QTest::newRow("another status is no cancellation") << changed(R"({"order_status": "paid"})")
                                                       << QStringList{"alte | order_status |  | paid"};
    QTest::newRow("something else") << changed(R"({"note": "livrare dupa ora 17"})")
                                    << QStringList{"alte | note |  | livrare dupa ora 17"};
    // Kinds come in the order products, price, buyer, cancelled, whatever the order of the
    // members. Replacing buyer with {"name":"Ion"} empties its email and phone.
    QTest::newRow("several kinds at once, in their order")
        << changed(QStringLiteral(R"({"order_status": "cancelled", "currency": "EUR", "buyer": {"name": "Ion"}, "products": [%1]})").arg(kCana))
        << QStringList{"produs | Farfurie (SKU-2) | cantitate 1 | (scos din comanda)", "pret | currency | RON | EUR",
                       "cumparator | buyer.email | ana@example.ro | ", "cumparator | buyer.name | Ana Pop | Ion",
                       "cumparator | buyer.phone | 0700000000 | ", "anulata | order_status | nu | da"};
    // A text that does not parse gives one line, with both texts in full and the imported one as
    // written.
    QTest::newRow("a text that is no order") << QStringLiteral("nu este JSON")
                                             << QStringList{QStringLiteral("alte | (textul comenzii) | %1 | nu este JSON").arg(kImported)};
}

void TstOrderDifferences::differences()
{
    QFETCH(QString, now);
    QFETCH(QStringList, expected);
    // The imported text goes first and the current text second.
    QCOMPARE(lines(OrderVersions::differences(QString::fromUtf8(kImported), now)), expected);
}

// The order log keeps the text as the service sent it: the same order with its members in another
// order and other blanks is the same order.
void TstOrderDifferences::sameOrderWrittenOtherwiseDiffersInNothing()
{
    const QString compact = QString::fromUtf8(QJsonDocument::fromJson(kImported).toJson(QJsonDocument::Compact));
    // Guards that the two texts really differ, so the comparisons below check more than identical
    // strings.
    QVERIFY(compact != QString::fromUtf8(kImported));
    // Both argument orders must find nothing.
    QCOMPARE(OrderVersions::differences(QString::fromUtf8(kImported), compact), QList<OrderDifference>());
    QCOMPARE(OrderVersions::differences(compact, QString::fromUtf8(kImported)), QList<OrderDifference>());
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TstOrderDifferences)
#include "tst_orderdifferences.moc"
