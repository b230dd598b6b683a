/*
 * Qt Test suite for the Kalvora order-log import screen. init seeds a fresh TestDb with five
 * logged orders, built as SQL by order() and product(), plus one imported document with three
 * positions tied to order 9100000005, then opens the screen through ProgramFixture. Each test
 * drives the screen's date box and search button through search(), then reads the master grid
 * through listedIds() or reads the datasets directly. cleanup fails the test if DialogRecorder
 * caught any error, then drops the fixture and the database, so every test starts from a new,
 * unsearched screen.
 */
#include "DialogRecorder.h"
#include "ProgramFixture.h"
#include "KalvoraTestMain.h"
#include "SaveShot.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "DataGrid.h"
#include "DbCalcEdit.h"
#include "DbDateEdit.h"
#include "DbMemo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <memory>

namespace {

// SQL for one logged order confirmed at `confirmed` (an SQL timestamp expression).
QString order(qint64 id, const QString &confirmed, const QString &products, const QString &delivery = "12.5",
              const QString &currency = "RON")
{
    // %1 appears twice, so order_id and external_id share the id. The second arg call fills %2, %3
    // and %4 in one pass, so delivery and products go in verbatim: passing "\"\"" gives a JSON
    // empty string, and an empty products gives [].
    const QString json = QStringLiteral(R"({"order_id": %1, "external_id": "WEB-%1", "source": "shop", "currency": "%2", "delivery_price": %3, "products": [%4]})")
                             .arg(id).arg(currency, delivery, products);
    // Dollar quoting with the $j$ tag keeps quotes inside the JSON from ending the SQL string.
    // confirmed is spliced in unquoted, so it must be a valid SQL expression such as current_date
    // - 10 + time '23:59:59'.
    return QStringLiteral("insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c, data_log, data_creare, "
                          "id_doc_extern, sursa_cmd) values (%1, $j$%2$j$, %3, localtimestamp, current_date - 20, 'WEB-%1', 'shop');")
        .arg(id).arg(json, confirmed);
}

// ean is 594 followed by the sku. For example, product("Tricou", 1, 59.99, "SKU-0002") yields ean
// 594SKU-0002, quantity 1 and price_brutto 59.99, with tax_rate always 19.
QString product(const QString &name, double quantity, double price, const QString &sku)
{
    return QStringLiteral(R"({"name": "%1", "sku": "%2", "ean": "594%2", "quantity": %3, "price_brutto": %4, "tax_rate": 19})")
        .arg(name, sku).arg(quantity).arg(price);
}

// Reads a memo's text whatever widget class backs it, trying both Qt text editors before the
// plainText property; a missing property yields an empty string.
QString memoText(QWidget *memo)
{
    if (auto *p = qobject_cast<QPlainTextEdit *>(memo))
        return p->toPlainText();
    if (auto *t = qobject_cast<QTextEdit *>(memo))
        return t->toPlainText();
    return memo->property("plainText").toString();
}

} // namespace

// Each slot runs between init and cleanup, so each one sees its own seeded database and an
// unsearched screen.
class TstOrderLog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstShowingListsNothing();
    void searchByConfirmationDate_data();
    void searchByConfirmationDate();
    void detailsFollowTheCurrentOrder();
    void refreshKeepsTheCurrentOrder();
    void closingOnlyHides();
    void layoutFollowsTheWindow();
    void enterInTheDateBoxSearches();

private:
    // Takes the same path as a user: fill the start date, then click Cauta. An invalid QDate
    // leaves the box empty.
    void search(const QDate &from);
    // Returns id_doc values in the grid's displayed order; the expected lists below all run in
    // descending id.
    QList<qint64> listedIds() const;

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<ProgramFixture> app;
    DialogRecorder *rec = nullptr;
    TfKalvoraImportCmdC *screen = nullptr;
    const QDate today = QDate::currentDate();
};

void TstOrderLog::init()
{
    erp = std::make_unique<TestDb>();
    // Seed data: 9100000001 is confirmed at the last second of day -10 and 9100000002 at the last
    // second of day -11. 9100000003 is confirmed one second into today, with no products, EUR and
    // an empty-string delivery. 9100000004 is confirmed tomorrow, and 9100000005 at noon of day -5
    // with an empty-string delivery. The doc rows import 9100000005 as KV7, with positions
    // inserted out of sequence as 2, 1, 3.
    erp->exec(
        order(9100000001, "current_date - 10 + time '23:59:59'",
              product("Cana ceramica", 2, 35.5, "SKU-0001") + "," + product("Tricou", 1, 59.99, "SKU-0002"))
        + order(9100000002, "current_date - 11 + time '23:59:59'", product("Vechi", 1, 1, "SKU-0003"))
        + order(9100000003, "current_date + time '00:00:01'", "", "\"\"", "EUR")
        + order(9100000004, "current_date + 1 + time '00:00:01'", product("Maine", 1, 1, "SKU-0004"))
        + order(9100000005, "current_date - 5 + time '12:00:00'", product("Lampa", 1, 120, "SKU-0005"), "\"\"")
        + R"(
        insert into emitent(emitent) values ('ion');
        insert into partener(partener) values ('Client SRL');
        insert into articol(articol, um) values ('Lampa birou', 'buc'), ('Transport', 'buc'), ('Cablu', 'm');
        insert into doc(data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora)
          values (current_date, 'CMDC', 'KV7', 'Client SRL', 'ion', 9100000005);
        insert into doc_poz(data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva) values
          (current_date, 'CMDC', 'KV7', 2, 'Transport', 1, 15, 19),
          (current_date, 'CMDC', 'KV7', 1, 'Lampa birou', 1, 120, 19),
          (current_date, 'CMDC', 'KV7', 3, 'Cablu', 2, 5, 19);)");
    // The fixture starts the program on this database; showImportScreen returns the screen every
    // test drives.
    app = std::make_unique<ProgramFixture>(*erp);
    rec = &app->rec;
    screen = app->showImportScreen();
}

void TstOrderLog::cleanup()
{
    // Any error dialog caught during the test fails it, with the messages joined into the failure
    // text.
    QVERIFY2(rec->errors.isEmpty(), qPrintable(rec->errors.join(" | ")));
    // The fixture is released before erp, the database it was built from.
    app.reset();
    erp.reset();
}

void TstOrderLog::search(const QDate &from)
{
    screen->cxDateEditDataIncep->setDate(from);
    screen->ButtonCauta->click();
}

QList<qint64> TstOrderLog::listedIds() const
{
    QList<qint64> ids;
    for (const QVariant &v : screen->cxGrid1->valuesInViewOrder(QStringLiteral("id_doc")))
        ids << v.toLongLong();
    return ids;
}

void TstOrderLog::firstShowingListsNothing()
{
    // Before any search the box holds ten days back, and none of the three datasets is open.
    QCOMPARE(screen->cxDateEditDataIncep->date(), today.addDays(-10));
    QVERIFY(!screen->dsLogKalvora.isOpen());
    QVERIFY(!screen->dsLogKalvoraPozitii.isOpen());
    QVERIFY(!screen->dsDocPoz.isOpen());
    QCOMPARE(screen->cxGrid1->filteredRecordCount(), 0);
    QCOMPARE(dmCon->conKyv.connectCount(), 0);   // showing opened nothing
    saveShot(screen, "import_screen_empty");
}

void TstOrderLog::searchByConfirmationDate_data()
{
    QTest::addColumn<int>("daysBack");   // start date: today minus this; 999 leaves the box empty
    QTest::addColumn<QList<qint64>>("ids");
    // Ten days back takes 9100000001 at 23:59:59 of that day, but not 9100000002 a day earlier and
    // not 9100000004, which is confirmed tomorrow.
    QTest::newRow("ten days: the start day's last second counts, tomorrow does not")
        << 10 << QList<qint64>{9100000005, 9100000003, 9100000001};
    QTest::newRow("eleven days") << 11 << QList<qint64>{9100000005, 9100000003, 9100000002, 9100000001};
    QTest::newRow("today only") << 0 << QList<qint64>{9100000003};
    // Starting tomorrow still excludes 9100000004, so the range also ends at today.
    QTest::newRow("a start after today lists nothing") << -1 << QList<qint64>{};
    QTest::newRow("an empty box lists nothing") << 999 << QList<qint64>{};
}

void TstOrderLog::searchByConfirmationDate()
{
    QFETCH(int, daysBack);
    QFETCH(QList<qint64>, ids);
    // The sentinel 999 maps to an invalid QDate, which leaves the box empty.
    search(daysBack == 999 ? QDate() : today.addDays(-daysBack));
    QCOMPARE(listedIds(), ids);
    QCOMPARE(screen->dsLogKalvora.recordCount(), ids.size());
    // Both detail datasets open on every search, even one that lists nothing; in that case they
    // hold no rows.
    QVERIFY(screen->dsLogKalvoraPozitii.isOpen());
    QVERIFY(screen->dsDocPoz.isOpen());
    if (ids.isEmpty()) {
        QCOMPARE(screen->dsLogKalvoraPozitii.recordCount(), 0);
        QCOMPARE(screen->dsDocPoz.recordCount(), 0);
    }
}

void TstOrderLog::detailsFollowTheCurrentOrder()
{
    search(today.addDays(-10));
    DataGrid *list = screen->cxGrid1;

    // Newest first: the imported order, its items and its positions in sequence order.
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 9100000005LL);
    // Fields from the imported doc KV7 are joined onto the order row through id_doc_kalvora.
    QCOMPARE(screen->dsLogKalvora.fieldText("kyv_nr_doc"), QStringLiteral("KV7"));
    QCOMPARE(screen->dsLogKalvora.fieldText("kyv_partener"), QStringLiteral("Client SRL"));
    // Positions come back in scv order 1, 2, 3, though they were inserted as 2, 1, 3.
    QCOMPARE(screen->cxGrid3->valuesInViewOrder("articol"),
             (QList<QVariant>{"Lampa birou", "Transport", "Cablu"}));
    QCOMPARE(screen->cxGrid2->valuesInViewOrder("name"), QList<QVariant>{"Lampa"});
    QVERIFY(screen->cxDBCalcEdit1->value().isNull());   // "" shows empty, not 0
    QVERIFY(screen->cxDBCalcEdit1->lineEdit()->text().isEmpty());
    QCOMPARE(memoText(screen->cxDBMemo2), QStringLiteral("RON"));

    // An order without products: no items, and the boxes that show the item row are empty.
    list->focusNextRow();
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 9100000003LL);
    QCOMPARE(screen->dsLogKalvoraPozitii.recordCount(), 0);
    QVERIFY(screen->cxDBCalcEdit1->lineEdit()->text().isEmpty());
    // 9100000003 has currency EUR, yet the memo stays empty, so these boxes follow the item row
    // rather than the order.
    QVERIFY(memoText(screen->cxDBMemo2).isEmpty());
    QCOMPARE(screen->dsDocPoz.recordCount(), 0);   // not imported: no positions

    list->focusNextRow();
    QCOMPARE(screen->cxGrid2->valuesInViewOrder("name"), (QList<QVariant>{"Cana ceramica", "Tricou"}));
    QCOMPARE(screen->dsLogKalvoraPozitii.fieldValue("quantity").toDouble(), 2.0);
    QCOMPARE(screen->dsLogKalvoraPozitii.fieldValue("price_brutto").toDouble(), 35.5);
    QCOMPARE(screen->dsLogKalvoraPozitii.fieldText("sku"), QStringLiteral("SKU-0001"));
    QCOMPARE(screen->cxDBCalcEdit1->value().toDouble(), 12.5);
    QCOMPARE(screen->dsDocPoz.recordCount(), 0);
    // No doc carries id_doc_kalvora 9100000001, so its doc fields are null.
    QVERIFY(screen->dsLogKalvora.fieldIsNull("kyv_data_doc"));

    list->focusFirstRow();
    // Back on 9100000005, its three positions load again.
    QCOMPARE(screen->dsDocPoz.recordCount(), 3);
    saveShot(screen, "import_screen_with_data");
}

void TstOrderLog::refreshKeepsTheCurrentOrder()
{
    search(today.addDays(-10));
    screen->cxGrid1->focusNextRow();
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 9100000003LL);
    // The new order is confirmed today after the first search, so it falls inside the same range.
    erp->exec(order(9100000009, "current_date + time '00:00:02'", product("Nou", 1, 1, "SKU-0009")));
    search(today.addDays(-10));
    QCOMPARE(screen->dsLogKalvora.recordCount(), 4);
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 9100000003LL);
    // The list now runs 9100000009, 9100000005, 9100000003, 9100000001. The current row stays on
    // 9100000003, the third of the four.
    QCOMPARE(screen->cxGrid1->focusedRecordNumber(), 3);
}

void TstOrderLog::closingOnlyHides()
{
    search(today.addDays(-10));
    screen->cxGrid1->focusLastRow();
    // The box moves to thirty days back without a search before the close.
    screen->cxDateEditDataIncep->setDate(today.addDays(-30));
    screen->close();
    QVERIFY(!screen->isVisible());
    // The global pointer still names the same screen, so close hid the window instead of
    // destroying it.
    QCOMPARE(fKalvoraImportCmdC, screen);
    screen->show();
    // After showing again, the box reads ten days back. The dataset still holds the three rows of
    // the last search, its current row is still the last one, and its parameter is unchanged.
    QCOMPARE(screen->cxDateEditDataIncep->date(), today.addDays(-10));
    QCOMPARE(screen->dsLogKalvora.recordCount(), 3);
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 9100000001LL);
    QCOMPARE(screen->dsLogKalvora.param("pDataIncep").toDate(), today.addDays(-10));
}

void TstOrderLog::layoutFollowsTheWindow()
{
    // Every expected rect assumes this starting size; the resize then adds 100 to each dimension.
    QCOMPARE(screen->size(), QSize(1303, 722));
    QCOMPARE(screen->cxGrid1->geometry(), QRect(8, 103, 1281, 410));
    screen->resize(1403, 822);
    QCOMPARE(screen->cxGrid1->geometry(), QRect(8, 103, 1381, 510));   // grows
    QCOMPARE(screen->cxGrid2->geometry(), QRect(8, 671, 786, 143));    // widens
    QCOMPARE(screen->cxGrid3->geometry(), QRect(800, 671, 589, 143));  // keeps its size at the corner
    // The memo starts after its label (in whatever font the program got) and keeps its right edge.
    QVERIFY(screen->cxDBMemo1->x() >= screen->Label1->geometry().right());
    QCOMPARE(screen->cxDBMemo1->geometry().right(), 1388);
    QCOMPARE(screen->cxDBMemo1->geometry().top(), 619);
    QCOMPARE(screen->cxDBMemo1->height(), 35);
    QCOMPARE(screen->ButtonImportaToateCmd->geometry(), QRect(934, 42, 217, 25));
    // The re-check stands beside the fetch, on its line.
    QCOMPARE(screen->ButtonReverificaComenzi->geometry().top(), screen->ButtonPreluareCmdKalvora->geometry().top());
    QVERIFY(screen->ButtonReverificaComenzi->x() > screen->ButtonPreluareCmdKalvora->geometry().right());
    QVERIFY(screen->ButtonReverificaComenzi->geometry().right() < screen->ButtonImportaCmd->x());
}

// The moc include is needed because TstOrderLog, a Q_OBJECT class, is declared in this .cpp file.
WK_TEST_MAIN(TstOrderLog)
#include "tst_orderlog.moc"

void TstOrderLog::enterInTheDateBoxSearches()
{
    // The test starts from an unopened dataset, so only the Return key can open it.
    QVERIFY(!screen->dsLogKalvora.isOpen());
    screen->cxDateEditDataIncep->setDate(today.addDays(-10));
    screen->cxDateEditDataIncep->lineEdit()->setFocus();
    QTest::keyClick(screen->cxDateEditDataIncep->lineEdit(), Qt::Key_Return);
    // QTRY_VERIFY polls, so the search may finish after the key event returns.
    QTRY_VERIFY(screen->dsLogKalvora.isOpen());
    // As "Cauta" would: from ten days back to today, newest order first.
    QCOMPARE(screen->cxGrid1->valuesInViewOrder("id_doc"), (QList<QVariant>{9100000005LL, 9100000003LL, 9100000001LL}));
}
