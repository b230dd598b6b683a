// Orders the shop changes or cancels after they were fetched, as the operator meets them on the
// import screen: the re-check finds them, the "Arata:" views list them, the versions window shows
// what differs from the imported version beside the ERP positions, and marking the change as seen
// lifts the flag. The test cluster and our order service run as separate processes.

#include "DialogRecorder.h"
#include "ProgramFixture.h"
#include "KalvoraTestMain.h"
#include "OrderServiceProcess.h"
#include "SaveShot.h"
#include "ServiceOrder.h"
#include "TestCluster.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "TfVersiuniComanda.h"
#include "DataGrid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// One product, SKU-1, two pieces at 10.
QJsonArray products(int quantity)
{
    return QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Produs SKU-1")},
                                  {QStringLiteral("sku"), QStringLiteral("SKU-1")},
                                  {QStringLiteral("quantity"), quantity},
                                  {QStringLiteral("price_brutto"), 10},
                                  {QStringLiteral("tax_rate"), 19}}};
}

// Orders 1 to count, confirmed a second apart after `confirmed`, each of two pieces of SKU-1.
QJsonArray ordersOfTwoPieces(qint64 count, qint64 confirmed)
{
    QJsonArray orders;
    for (qint64 id = 1; id <= count; ++id) {
        QJsonObject order = ServiceOrder::json(id, confirmed + id, {QStringLiteral("SKU-1")});
        order[QStringLiteral("products")] = products(2);
        orders.append(order);
    }
    return orders;
}

QList<qint64> ids(const QList<QVariant> &values)
{
    QList<qint64> list;
    for (const QVariant &v : values)
        list << v.toLongLong();
    return list;
}

// What the versions window showed while it was open.
struct VersionsSeen
{
    QString name;
    QList<QVariant> versions, imported, current;
    QStringList differences;
    QString state;
    QList<QVariant> positionArticles, positionQuantities, positionPrices;
    bool markEnabled = false;
    QStringList errors;
    // After "Marcheaza ca vazuta".
    QList<QVariant> seenBy;
    QString seenLabel;
    bool markEnabledAfter = true;
};

} // namespace

class TstChangedOrders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recheckViewsVersionsAndMarkSeen();
    void cancelledOrdersAreNotImported();

private:
    VersionsSeen openVersions(bool markSeen);

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<ProgramFixture> app;
    DialogRecorder *rec = nullptr;
    TfKalvoraImportCmdC *screen = nullptr;
};

void TstChangedOrders::init()
{
    erp = std::make_unique<TestDb>();
    erp->exec(QStringLiteral(
        "insert into eu (denumire, moneda_nationala) select 'Firma Test SRL', 'RON' where not exists (select from eu);"
        "insert into emitent (emitent) values ('ion');"
        "insert into articol (articol, um, cod_art) values ('Articol 1', 'buc', 'SKU-1');"));
    service = std::make_unique<OrderServiceProcess>();
    erp->setServiceConfig(service->url(), service->token());
    app = std::make_unique<ProgramFixture>(*erp);
    rec = &app->rec;
    screen = app->showImportScreen(QStringLiteral("ion"));
}

void TstChangedOrders::cleanup()
{
    app.reset();
    service.reset();
    erp.reset();
}

// The versions of the list's current order, read while the window is open; marks the change seen
// when asked. The window is shown for its picture.
VersionsSeen TstChangedOrders::openVersions(bool markSeen)
{
    VersionsSeen seen;
    rec->onModal = [&](QDialog &dialog) {
        auto *form = qobject_cast<TfVersiuniComanda *>(&dialog);
        if (!form)
            return int(QDialog::Rejected);
        seen.name = form->objectName();
        seen.versions = form->cxGridVersiuni->valuesInViewOrder("versiune");
        seen.imported = form->cxGridVersiuni->valuesInViewOrder("importata");
        seen.current = form->cxGridVersiuni->valuesInViewOrder("curenta");
        for (int r = 0; r < form->GridDiferente->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < form->GridDiferente->columnCount(); ++c)
                cells << form->GridDiferente->item(r, c)->text();
            seen.differences << cells.join(" | ");
        }
        seen.state = form->LabelStareDiferente->text();
        seen.positionArticles = form->cxGridPozitii->valuesInViewOrder("articol");
        seen.positionQuantities = form->cxGridPozitii->valuesInViewOrder("cantitate");
        seen.positionPrices = form->cxGridPozitii->valuesInViewOrder("pret_brut");
        seen.markEnabled = form->ButtonMarcheazaVazuta->isEnabled();
        if (markSeen) {
            form->show();
            if (QTest::qWaitForWindowExposed(form))
                saveShot(form, "order_versions");
            const int errorsBefore = int(rec->errors.size());
            form->ButtonMarcheazaVazuta->click();
            seen.errors = rec->errors.mid(errorsBefore);
            seen.seenBy = form->cxGridVersiuni->valuesInViewOrder("vazuta_de");
            seen.seenLabel = form->LabelVazuta->text();
            seen.markEnabledAfter = form->ButtonMarcheazaVazuta->isEnabled();
            form->hide();
        }
        return int(QDialog::Accepted);
    };
    screen->ButtonVersiuni->click();
    rec->onModal = nullptr;
    return seen;
}

// Orders 1 to 4 fetched, 1 and 2 imported from the screen. The shop then changes order 1 (two
// pieces become five) and cancels order 2, both after their import, and changes order 3, not
// imported. One re-check from the screen finds them; the views list exactly the flagged orders.
void TstChangedOrders::recheckViewsVersionsAndMarkSeen()
{
    service->setOrders(ordersOfTwoPieces(4, QDateTime::currentSecsSinceEpoch() - 2 * 86400));

    screen->ButtonPreluareCmdKalvora->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(screen->dsLogKalvora.recordCount(), 4);
    for (const qint64 id : {1, 2}) {
        QVERIFY(screen->dsLogKalvora.locate("id_doc", id));
        screen->ButtonImportaCmd->click();
        QVERIFY2(!screen->dsLogKalvora.fieldIsNull("kyv_nr_doc"), qPrintable(screen->dsLogKalvora.fieldText("err_la_import")));
    }
    QCOMPARE(rec->errors, QStringList());

    service->changeOrders(QJsonArray{QJsonObject{{QStringLiteral("order_id"), 1}, {QStringLiteral("products"), products(5)}},
                                     QJsonObject{{QStringLiteral("order_id"), 3}, {QStringLiteral("products"), products(7)}}});
    service->cancelOrders({2});
    const QString documentsBefore = erp->scalar(QStringLiteral(
        "select concat_ws(' | ', (select string_agg(concat_ws(',', nr_doc, xmin), ';' order by nr_doc) from doc), "
        "(select string_agg(concat_ws(',', nr_doc, scv, xmin), ';' order by nr_doc, scv) from doc_poz))"));

    rec->messages.clear();
    screen->ButtonReverificaComenzi->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages.size(), 1);
    const QString message = rec->messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Sfarsit reverificare comenzi\n")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("2 comenzi modificate in Kalvora: 1, 3.\n1 comanda anulata in Kalvora: 2.")),
             qPrintable(message));
    // The screen is free again, and the list shows what the re-check found.
    QVERIFY(screen->ButtonReverificaComenzi->isEnabled());
    QVERIFY(screen->ButtonVersiuni->isVisible());
    QCOMPARE(screen->dsLogKalvora.recordCount(), 4);
    // The ERP documents stay as they were.
    QCOMPARE(erp->scalar(QStringLiteral(
                 "select concat_ws(' | ', (select string_agg(concat_ws(',', nr_doc, xmin), ';' order by nr_doc) from doc), "
                 "(select string_agg(concat_ws(',', nr_doc, scv, xmin), ';' order by nr_doc, scv) from doc_poz))")),
             documentsBefore);

    screen->ButtonArataModificate->click();
    QCOMPARE(screen->cxGrid1->filterText("modificare_dupa_import"), QStringLiteral("modificata dupa import"));
    QCOMPARE(ids(screen->cxGrid1->valuesInViewOrder("id_doc")), QList<qint64>{1});
    screen->ButtonArataAnulate->click();
    QCOMPARE(screen->cxGrid1->filterText("modificare_dupa_import"), QString());
    QCOMPARE(ids(screen->cxGrid1->valuesInViewOrder("id_doc")), QList<qint64>{2});
    QCOMPARE(screen->cxGrid1->valuesInViewOrder("modificare_dupa_import"), QList<QVariant>{"anulata dupa import"});

    // An order changed before its import: its versions, and no document to compare with.
    screen->ButtonArataToate->click();
    QCOMPARE(screen->cxGrid1->filteredRecordCount(), 4);
    QVERIFY(screen->dsLogKalvora.locate("id_doc", 3));
    const VersionsSeen notImported = openVersions(false);
    QCOMPARE(notImported.name, QStringLiteral("fVersiuniComanda"));
    QCOMPARE(notImported.versions, (QList<QVariant>{1, 2}));
    QCOMPARE(notImported.imported, (QList<QVariant>{false, false}));
    QCOMPARE(notImported.current, (QList<QVariant>{false, true}));
    QCOMPARE(notImported.state, QStringLiteral("Comanda nu a fost importata; se importa asa cum este acum."));
    QCOMPARE(notImported.differences, QStringList());
    QCOMPARE(notImported.positionArticles, QList<QVariant>());
    QVERIFY(!notImported.markEnabled);

    // The changed imported order: its two versions, the quantity from 2 to 5 beside the
    // document's position of 2, and the mark.
    screen->ButtonArataModificate->click();
    screen->cxGrid1->focusFirstRow();
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 1);
    QCOMPARE(screen->dsLogKalvora.fieldText("modificare_dupa_import"), QStringLiteral("modificata dupa import"));
    const VersionsSeen changed = openVersions(true);
    QCOMPARE(changed.versions, (QList<QVariant>{1, 2}));
    QCOMPARE(changed.imported, (QList<QVariant>{true, false}));
    QCOMPARE(changed.current, (QList<QVariant>{false, true}));
    QCOMPARE(changed.state, QStringLiteral("Versiunea importata 1 fata de versiunea curenta 2: 1 diferenta."));
    QCOMPARE(changed.differences, QStringList{"cantitate | Produs SKU-1 (SKU-1) | 2 | 5"});
    QCOMPARE(changed.positionArticles, QList<QVariant>{"Articol 1"});
    QCOMPARE(changed.positionQuantities, QList<QVariant>{2.0});
    QCOMPARE(changed.positionPrices, QList<QVariant>{10.0});
    QVERIFY(changed.markEnabled);
    QCOMPARE(changed.errors, QStringList());
    QCOMPARE(changed.seenBy, (QList<QVariant>{QVariant(), "ion"}));
    QVERIFY2(changed.seenLabel.startsWith(QStringLiteral("Versiunea 2 a fost marcata ca vazuta de ion la ")),
             qPrintable(changed.seenLabel));
    QVERIFY(!changed.markEnabledAfter);

    // The flag is gone from the list's row at once, and from the database; the row stays in sight
    // until the operator asks another view, and then the view of changed orders lists none.
    QCOMPARE(screen->dsLogKalvora.fieldValue("id_doc").toLongLong(), 1);
    QCOMPARE(ids(screen->cxGrid1->valuesInViewOrder("id_doc")), QList<qint64>{1});
    QCOMPARE(screen->cxGrid1->valuesInViewOrder("modificare_dupa_import"), QList<QVariant>{QVariant()});
    QVERIFY(screen->dsLogKalvora.fieldText("modificare_dupa_import").isEmpty());
    QCOMPARE(erp->scalar(QStringLiteral("select vazuta_de from log_kalvora_versiune where id_doc = 1 and versiune = 2")),
             QStringLiteral("ion"));
    QCOMPARE(erp->scalar(QStringLiteral("select modificare_dupa_import is null from log_kalvora where id_doc = 1")),
             QStringLiteral("t"));
    screen->ButtonArataToate->click();
    screen->ButtonArataModificate->click();
    QCOMPARE(ids(screen->cxGrid1->valuesInViewOrder("id_doc")), QList<qint64>());
    // The cancelled order keeps its flag until it is seen.
    screen->ButtonArataAnulate->click();
    QCOMPARE(ids(screen->cxGrid1->valuesInViewOrder("id_doc")), QList<qint64>{2});

    // Asked again, the service has nothing new.
    rec->messages.clear();
    screen->ButtonReverificaComenzi->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages.size(), 1);
    QVERIFY2(rec->messages.first().endsWith(QStringLiteral("Nicio comanda modificata sau anulata.")),
             qPrintable(rec->messages.first()));
    saveShot(screen, "import_screen_cancelled");
}

// The shop cancels orders 2 and 3 before their import. Imported on its own, order 2 says why it
// is not and keeps nothing of the attempt; "Importa toate" imports order 1, skips both and says so.
void TstChangedOrders::cancelledOrdersAreNotImported()
{
    service->setOrders(ordersOfTwoPieces(3, QDateTime::currentSecsSinceEpoch() - 86400));
    screen->ButtonPreluareCmdKalvora->click();
    QCOMPARE(rec->errors, QStringList());
    service->cancelOrders({2, 3});
    screen->ButtonReverificaComenzi->click();
    QCOMPARE(rec->errors, QStringList());

    rec->messages.clear();
    QVERIFY(screen->dsLogKalvora.locate("id_doc", 2));
    screen->ButtonImportaCmd->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages.size(), 1);
    QVERIFY2(rec->messages.first().startsWith(QStringLiteral("Comanda a fost anulata in Kalvora (versiunea 2, preluata la ")),
             qPrintable(rec->messages.first()));
    QVERIFY(rec->messages.first().endsWith(QStringLiteral("): nu se importa.")));
    QVERIFY(screen->dsLogKalvora.fieldText("err_la_import").isEmpty());
    QCOMPARE(erp->scalar(QStringLiteral("select count(*) from log_kalvora_import where id_doc = 2")), QStringLiteral("0"));

    rec->messages.clear();
    screen->ButtonArataToate->click();
    screen->ButtonImportaToateCmd->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages, QStringList{QStringLiteral("Import terminat: 1 importate, 0 esuate, 0 aveau deja document in KYV.\n"
                                                       "Anulate in Kalvora, nu se importa: 2 (Arata: Anulate).")});
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc_kalvora::text, ',' order by id_doc_kalvora) from doc")),
             QStringLiteral("1"));
    QCOMPARE(erp->scalar(QStringLiteral("select count(*) from log_kalvora where err_la_import is not null")), QStringLiteral("0"));
}

WK_TEST_MAIN(TstChangedOrders)
#include "tst_changedorders.moc"
