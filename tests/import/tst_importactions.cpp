#include "DialogRecorder.h"
#include "ProgramFixture.h"
#include "KalvoraTestMain.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "OperatorActivity.h"
#include "TdmCon.h"
#include "TfArticolCauta.h"
#include "TfIstoricImport.h"
#include "TfKalvoraImportCmdC.h"
#include "TfMapareArticole.h"
#include "CompanyWorkLock.h"
#include "PgConnection.h"
#include "DataGrid.h"
#include "GridTableView.h"
#include "DbDateEdit.h"
#include "DbMemo.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kBase = 9200000000;

// One order of a service page; `sku` empty gives an order without products, "A+B" two products.
QString orderJson(qint64 id, const QString &sku, qint64 confirmed)
{
    QStringList items;
    for (const QString &code : sku.split(u'+', Qt::SkipEmptyParts))
        items << QStringLiteral(R"({"name": "Produs %1", "sku": "%1", "ean": "", "quantity": 2, "price_brutto": 10.5, "tax_rate": 19})").arg(code);
    const QString products = items.join(u',');
    return QStringLiteral(R"({"order_id": %1, "external_id": "WEB-%1", "source": "shop", "date_created": %2, "date_confirmed": %2,
        "currency": "RON", "delivery_price": 0, "buyer": {"name": "Client %1", "company": "", "vat_id": "", "email": "c%1@example.test", "phone": ""},
        "delivery": {"name": "Client %1", "address": "Str. 1", "city": "Iasi", "postcode": "700001", "country": "RO"},
        "products": [%3]})").arg(id).arg(confirmed).arg(products);
}

QString memoText(QWidget *memo)
{
    if (auto *p = qobject_cast<QPlainTextEdit *>(memo))
        return p->toPlainText();
    if (auto *t = qobject_cast<QTextEdit *>(memo))
        return t->toPlainText();
    return {};
}

} // namespace

class TstImportActions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void checksCallNothing_data();
    void checksCallNothing();
    void failureIsStoredWithTheOrder();
    void importAfterFailureClearsTheError();
    void unstorableOutcomeIsDropped_data();
    void unstorableOutcomeIsDropped();
    void bulkImportsWhatTheGridShows_data();
    void bulkImportsWhatTheGridShows();
    void statusViewsInOneClick();
    void unknownCodesMappedOnceMendTheListedOrders();
    void importedOrderStaysInSight_data();
    void importedOrderStaysInSight();
    void bulkWalkIsExactWhenOrdersMove();
    void bulkBlocksActionsAndCanStop();
    void stopReachesAnImportThatWaits();
    void twoWorkstationsImportTheSameOrders();
    void sessionFollowsTheOperator();

private:
    void logOrders(const QList<QPair<qint64, QString>> &orders);
    void search();
    qint64 currentId() const { return screen->dsLogKalvora.fieldValue("id_doc").toLongLong(); }
    int functionCalls() const;

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<ProgramFixture> app;
    DialogRecorder *rec = nullptr;
    TfKalvoraImportCmdC *screen = nullptr;
};

void TstImportActions::init()
{
    erp = std::make_unique<TestDb>();
    erp->exec(QStringLiteral(
        "insert into emitent(emitent) values ('ion');"
        "insert into articol(articol, um, cod_art) select 'Articol ' || n, 'buc', 'SKU-' || n from generate_series(1, 5) n;"
        // Every call is counted, also one that fails: a sequence ignores the rollback.
        "alter function o_kalvora_doc_cmd_c_ins(bigint, text) rename to o_kalvora_doc_cmd_c_ins_counted;"
        "create sequence import_calls;"
        "create function o_kalvora_doc_cmd_c_ins(piddoc bigint, pemitent text)"
        "  returns table (kyv_data_doc date, kyv_tip_doc varchar(7), kyv_nr_doc varchar(15), kyv_partener varchar(100))"
        "  language plpgsql as $f$ begin perform nextval('import_calls');"
        "  return query select * from o_kalvora_doc_cmd_c_ins_counted(piddoc, pemitent); end $f$;"
        "grant all on sequence import_calls to kyv; alter function o_kalvora_doc_cmd_c_ins(bigint, text) owner to kyv;"));
    app = std::make_unique<ProgramFixture>(*erp);
    rec = &app->rec;
    screen = app->showImportScreen();
}

void TstImportActions::cleanup()
{
    app.reset();
    erp.reset();
}

// Logs the orders as the fetch does: one service page through o_kalvora_log_ins. Each pair is
// (offset from the base id, SKU); the first order is the oldest.
void TstImportActions::logOrders(const QList<QPair<qint64, QString>> &orders)
{
    QStringList list;
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 3600;
    for (qsizetype i = 0; i < orders.size(); ++i)
        list << orderJson(kBase + orders[i].first, orders[i].second, now + i);
    erp->exec(QStringLiteral("select o_kalvora_log_ins($p${\"status\":\"SUCCESS\",\"orders\":[%1]}$p$)").arg(list.join(',')));
}

void TstImportActions::search()
{
    screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-1));
    screen->ButtonCauta->click();
}

int TstImportActions::functionCalls() const
{
    return erp->scalar("select case when is_called then last_value else 0 end from import_calls").toInt();
}

void TstImportActions::checksCallNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("searched");
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QString>("message");
    QTest::newRow("single, before any search") << "ButtonImportaCmd" << false << false << "Nu aveti inregistrari.";
    QTest::newRow("bulk, before any search") << "ButtonImportaToateCmd" << false << false << "Nu aveti inregistrari.";
    QTest::newRow("single, on an imported order") << "ButtonImportaCmd" << true << true << "Comanda exista in KYV.";
}

void TstImportActions::checksCallNothing()
{
    QFETCH(QString, button);
    QFETCH(bool, searched);
    QFETCH(bool, imported);
    QFETCH(QString, message);
    logOrders({{1, "SKU-1"}});
    if (imported)
        erp->exec(QStringLiteral("select o_kalvora_doc_cmd_c_ins(%1, 'ion')").arg(kBase + 1));
    if (searched)
        search();
    const int calls = functionCalls();
    const int docs = erp->count("select count(*) from doc");
    screen->findChild<QPushButton *>(button)->click();
    QCOMPARE(rec->errors, QStringList{message});
    QCOMPARE(functionCalls(), calls);
    QCOMPARE(erp->count("select count(*) from doc"), docs);
}

void TstImportActions::failureIsStoredWithTheOrder()
{
    logOrders({{1, "SKU-1"}, {2, ""}});
    search();
    QCOMPARE(currentId(), kBase + 2);
    screen->ButtonImportaCmd->click();

    const QString expected = QStringLiteral("Fara produse. Verificati comanda in Kalvora.");
    QCOMPARE(rec->errors, QStringList());   // no box: the operator reads it with the order
    QCOMPARE(currentId(), kBase + 2);
    QCOMPARE(screen->dsLogKalvora.fieldText("err_la_import"), expected);
    QCOMPARE(memoText(screen->cxDBMemo1), expected);
    QVERIFY(screen->dsLogKalvora.fieldIsNull("kyv_nr_doc"));
    QCOMPARE(erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = %1").arg(kBase + 2)), expected);
    QCOMPARE(erp->count("select count(*) from doc"), 0);
}

void TstImportActions::importAfterFailureClearsTheError()
{
    logOrders({{1, "SKU-7"}});
    search();
    screen->ButtonImportaCmd->click();
    QVERIFY(screen->dsLogKalvora.fieldText("err_la_import").contains("SKU-7"));

    erp->exec("insert into articol(articol, um, cod_art) values ('Articol 7', 'buc', 'SKU-7')");
    screen->ButtonImportaCmd->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(screen->dsLogKalvora.fieldText("err_la_import"), QString());
    QVERIFY(memoText(screen->cxDBMemo1).isEmpty());
    QCOMPARE(screen->dsLogKalvora.fieldText("kyv_nr_doc"), erp->scalar("select nr_doc from doc"));
    QVERIFY(!screen->dsLogKalvora.fieldText("kyv_partener").isEmpty());
    // The imported order stays current and its positions show at once.
    QCOMPARE(currentId(), kBase + 1);
    QCOMPARE(screen->cxGrid3->valuesInViewOrder("articol"), QList<QVariant>{"Articol 7"});
}

void TstImportActions::unstorableOutcomeIsDropped_data()
{
    QTest::addColumn<QString>("sku");   // empty: the order has no products and fails
    QTest::addColumn<int>("documents");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("failed import, its message cannot be stored")
        << "" << 0 << QStringList{"Jurnalul comenzilor nu poate fi modificat acum."};
    // The import function empties the error itself, in its own transaction: nothing is left to store.
    QTest::newRow("good import, nothing to store after it") << "SKU-1" << 1 << QStringList();
}

// When the outcome cannot be written to the order log, the failure is shown and nothing is left
// behind for a later refresh of the list to write.
void TstImportActions::unstorableOutcomeIsDropped()
{
    QFETCH(QString, sku);
    QFETCH(int, documents);
    QFETCH(QStringList, shown);
    logOrders({{1, sku}});
    erp->exec("create function wk_refuse() returns trigger language plpgsql as $f$ begin"
              "  raise exception 'Jurnalul comenzilor nu poate fi modificat acum'; end $f$;"
              "create trigger wk_refuse before update on log_kalvora for each row execute function wk_refuse()");
    search();
    screen->ButtonImportaCmd->click();
    QCOMPARE(rec->errors, shown);
    QCOMPARE(erp->count("select count(*) from doc"), documents);

    erp->exec("drop trigger wk_refuse on log_kalvora");
    rec->clear();
    search();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = %1").arg(kBase + 1)),
             QStringLiteral("<null>"));
    QCOMPARE(screen->dsLogKalvora.fieldText("err_la_import"), QString());
    QCOMPARE(screen->dsLogKalvora.fieldIsNull("kyv_nr_doc"), documents == 0);
}

void TstImportActions::bulkImportsWhatTheGridShows_data()
{
    QTest::addColumn<QString>("filter");   // on the order id column
    QTest::addColumn<QList<qint64>>("visited");
    QTest::newRow("no filter") << "" << QList<qint64>{1, 2, 3, 4, 5};
    QTest::newRow("filter hides some") << QString::number(kBase + 3) << QList<qint64>{3};
    QTest::newRow("filter hides all") << "8" << QList<qint64>{};
}

void TstImportActions::bulkImportsWhatTheGridShows()
{
    QFETCH(QString, filter);
    QFETCH(QList<qint64>, visited);
    // 2 fails (no article), 4 fails (no products), 5 is imported already.
    logOrders({{1, "SKU-1"}, {2, "SKU-8"}, {3, "SKU-3"}, {4, ""}, {5, "SKU-5"}});
    erp->exec(QStringLiteral("select o_kalvora_doc_cmd_c_ins(%1, 'ion')").arg(kBase + 5));
    const QString docOf5 = erp->scalar(QStringLiteral("select nr_doc from doc where id_doc_kalvora = %1").arg(kBase + 5));
    search();
    screen->cxGrid1->setFilterText("id_doc", filter);
    const int callsBefore = functionCalls();

    screen->ButtonImportaToateCmd->click();
    QCOMPARE(rec->errors, QStringList());

    auto imported = [&](qint64 k) {
        return erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = %1").arg(kBase + k));
    };
    auto error = [&](qint64 k) {
        return erp->scalar(QStringLiteral("select coalesce(err_la_import, '') from log_kalvora where id_doc = %1").arg(kBase + k));
    };
    QCOMPARE(imported(1), visited.contains(1) ? 1 : 0);
    QCOMPARE(imported(3), visited.contains(3) ? 1 : 0);
    QCOMPARE(imported(2) + imported(4), 0);
    QCOMPARE(error(2).contains("SKU-8"), visited.contains(2));   // each failure with its own order
    QCOMPARE(error(4).startsWith("Fara produse"), visited.contains(4));
    QCOMPARE(erp->scalar(QStringLiteral("select nr_doc from doc where id_doc_kalvora = %1").arg(kBase + 5)), docOf5);
    // Imported orders are skipped; each other visible order is called once.
    QCOMPARE(functionCalls() - callsBefore, int(visited.size() - visited.count(5)));
    // The walk ends by saying what it did.
    const int good = int(visited.count(1) + visited.count(3)), bad = int(visited.count(2) + visited.count(4));
    QString summary = QStringLiteral("Import terminat: %1 importate, %2 esuate, %3 aveau deja document in KYV.")
                          .arg(good).arg(bad).arg(visited.count(5));
    if (bad > 0)
        summary += QStringLiteral("\nMotivul fiecarei comenzi esuate este in coloana errLaImport.");
    QCOMPARE(rec->messages, QStringList{summary});
    // With failures, one click in the summary lists just them.
    const QList<QStringList> offered = bad > 0 ? QList<QStringList>{{"Arata comenzile esuate", "OK"}} : QList<QStringList>{};
    QCOMPARE(rec->choices, offered);
    if (bad > 0) {
        rec->clear();
        rec->choiceAnswer = 0;
        screen->ButtonImportaToateCmd->click();
        QCOMPARE(screen->cxGrid1->valuesInViewOrder("id_doc"), (QList<QVariant>{kBase + 4, kBase + 2}));
        QCOMPARE(screen->cxGrid1->filterText("err_la_import"), QStringLiteral("(completat)"));
    }
}

// An order fails on two codes no article carries. The operator gives each its article with the
// picker; the order imports, and in one step so do the listed orders those codes mend, while
// the orders still missing an article stay as they were. The history keeps every attempt.
void TstImportActions::unknownCodesMappedOnceMendTheListedOrders()
{
    erp->exec("insert into articol(articol, um) values ('Voucher cadou', 'buc'), ('Ambalaj cadou', 'buc')");
    logOrders({{1, "SKU-7+SKU-8"}, {2, "SKU-7"}, {3, "SKU-8+SKU-1"}, {4, "SKU-7+SKU-9"}, {5, "SKU-1"}, {6, ""}});
    search();
    rec->choiceAnswer = -1;
    screen->ButtonImportaToateCmd->click();
    QCOMPARE(erp->count("select count(*) from doc"), 1);
    rec->clear();

    // Nothing to map on an imported order, nor on one without products: the operator is told why.
    QVERIFY(screen->dsLogKalvora.locate("id_doc", kBase + 5));
    screen->ButtonAsociazaArticole->click();
    QCOMPARE(rec->errors, QStringList{"Comanda exista in KYV."});
    rec->clear();
    QVERIFY(screen->dsLogKalvora.locate("id_doc", kBase + 6));
    screen->ButtonAsociazaArticole->click();
    QCOMPARE(rec->errors, QStringList{QStringLiteral("Comanda %1 nu are produse: nu are ce articole asocia si nu se poate "
                                                     "completa aici. Magazinul trebuie sa o retrimita cu produsele ei.")
                                          .arg(kBase + 6)});
    rec->clear();

    QVERIFY(screen->dsLogKalvora.locate("id_doc", kBase + 1));
    QStringList listedCodes;
    int pickerShown = 0;
    // The dialog made larger by the operator: each control's place before and after, by name.
    const QSize grown(200, 120);
    const QStringList followers{"GridProduse", "ButtonOK", "ButtonRenunta"};
    QList<QRect> designed, resized;
    rec->onModal = [&](QDialog &dialog) {
        if (auto *picker = qobject_cast<TfArticolCauta *>(&dialog)) {
            // The picker: the article whose name fits the product, as the operator would find it.
            ++pickerShown;
            picker->ButtonCauta->click();
            picker->cxGrid1->setFilterText("articol", pickerShown == 1 ? "Voucher" : "Ambalaj");
            return int(QDialog::Accepted);
        }
        auto *map = qobject_cast<TfMapareArticole *>(&dialog);
        if (!map)
            return int(QDialog::Rejected);
        for (int r = 0; r < map->GridProduse->rowCount(); ++r)
            listedCodes << map->GridProduse->item(r, 1)->text() + u'/' + map->GridProduse->item(r, 2)->text();
        map->show();
        for (const QString &name : followers)
            designed << map->findChild<QWidget *>(name)->geometry();
        map->resize(map->size() + grown);
        QCoreApplication::processEvents();
        for (const QString &name : followers)
            resized << map->findChild<QWidget *>(name)->geometry();
        map->pickButton(0)->click();
        map->pickButton(1)->click();
        map->ButtonOK->click();
        return map->result();
    };
    rec->choiceAnswer = 0;   // "Importa-le acum"
    screen->ButtonAsociazaArticole->click();

    // The list takes what the dialog gained; its buttons stay at the bottom right corner.
    QCOMPARE(designed.size(), 3);
    QCOMPARE(resized, (QList<QRect>{designed[0].adjusted(0, 0, grown.width(), grown.height()),
                                    designed[1].translated(grown.width(), grown.height()),
                                    designed[2].translated(grown.width(), grown.height())}));
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(listedCodes, (QStringList{"SKU-7/Produs SKU-7", "SKU-8/Produs SKU-8"}));
    QCOMPARE(pickerShown, 2);
    QCOMPARE(erp->scalar("select string_agg(cod || '=' || articol || ' ' || emitent, ',' order by cod) from articol_cod_kalvora"),
             QStringLiteral("SKU-7=Voucher cadou ion,SKU-8=Ambalaj cadou ion"));
    QCOMPARE(rec->choices, (QList<QStringList>{{"Importa-le acum", "Nu acum"}}));
    QVERIFY(rec->messages.first().contains("2 alte comenzi din lista au esuat pe aceleasi coduri"));
    // 1 by the mapping, 2 and 3 by the retry; 4 still names SKU-9.
    auto imported = [&](qint64 k) {
        return erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = %1").arg(kBase + k));
    };
    QCOMPARE(imported(1) + imported(2) + imported(3), 3);
    QCOMPARE(imported(4), 0);
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(p.articol, ',' order by p.articol) from doc_poz p "
                                        "join doc d using (data_doc, tip_doc, nr_doc) where d.id_doc_kalvora = %1").arg(kBase + 1)),
             QStringLiteral("Ambalaj cadou,Voucher cadou"));
    QVERIFY(screen->dsLogKalvora.locate("id_doc", kBase + 4));
    QVERIFY(screen->dsLogKalvora.fieldText("err_la_import").contains("SKU-7") || screen->dsLogKalvora.fieldText("err_la_import").contains("SKU-9"));

    // The history of order 1: the failed attempt of the walk, then the import after the mapping.
    QVERIFY(screen->dsLogKalvora.locate("id_doc", kBase + 1));
    QList<QVariant> outcomes, errors;
    rec->onModal = [&](QDialog &dialog) {
        if (auto *history = qobject_cast<TfIstoricImport *>(&dialog)) {
            outcomes = history->cxGrid1->valuesInViewOrder("rezultat");
            errors = history->cxGrid1->valuesInViewOrder("err");
        }
        return int(QDialog::Accepted);
    };
    screen->ButtonIstoricImport->click();
    QCOMPARE(outcomes, (QList<QVariant>{"importat", "esuat"}));
    QVERIFY(errors.at(1).toString().contains("SKU-7"));
}

void TstImportActions::importedOrderStaysInSight_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("then");   // what the operator does next
    QTest::newRow("mapped in the failed orders, moves on") << "map" << "moves on";
    QTest::newRow("mapped in the failed orders, filters") << "map" << "filters";
    QTest::newRow("imported from the orders not imported, moves on") << "import" << "moves on";
    QTest::newRow("imported from the orders not imported, filters") << "import" << "filters";
}

// An order imported from a view that no longer matches it stays current and listed, with its
// document and its history at hand, until the operator moves on; then the view lists it no more.
void TstImportActions::importedOrderStaysInSight()
{
    QFETCH(QString, how);
    QFETCH(QString, then);
    erp->exec("insert into articol(articol, um) values ('Voucher cadou', 'buc')");
    logOrders({{1, "SKU-7"}, {2, "SKU-7"}, {3, "SKU-9"}});
    search();
    rec->choiceAnswer = -1;
    screen->ButtonImportaToateCmd->click();
    QCOMPARE(erp->count("select count(*) from doc"), 0);
    if (how == "map") {
        screen->ButtonArataEsuate->click();
    } else {
        erp->exec("insert into articol(articol, um, cod_art) values ('Articol 7', 'buc', 'SKU-7')");
        screen->ButtonArataNeimportate->click();
    }
    QCOMPARE(screen->cxGrid1->filteredRecordCount(), 3);
    QVERIFY(screen->dsLogKalvora.locate("id_doc", kBase + 2));
    QCOMPARE(currentId(), kBase + 2);
    rec->clear();

    if (how == "map") {
        rec->onModal = [&](QDialog &dialog) {
            if (auto *picker = qobject_cast<TfArticolCauta *>(&dialog)) {
                picker->ButtonCauta->click();
                picker->cxGrid1->setFilterText("articol", "Voucher");
                return int(QDialog::Accepted);
            }
            auto *map = qobject_cast<TfMapareArticole *>(&dialog);
            if (!map)
                return int(QDialog::Rejected);
            map->pickButton(0)->click();
            map->ButtonOK->click();
            return map->result();
        };
        rec->choiceAnswer = 1;   // "Nu acum": the other order on the same code waits
        screen->ButtonAsociazaArticole->click();
    } else {
        screen->ButtonImportaCmd->click();
    }
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = %1").arg(kBase + 2)), 1);
    QCOMPARE(currentId(), kBase + 2);
    QVERIFY(screen->cxGrid1->hasVisibleCurrentRow());
    QCOMPARE(screen->cxGrid1->filteredRecordCount(), 3);
    QVERIFY(!screen->dsLogKalvora.fieldIsNull("kyv_nr_doc"));
    QCOMPARE(screen->dsDocPoz.recordCount(), 1);
    QList<QVariant> outcomes;
    rec->onModal = [&](QDialog &dialog) {
        if (auto *history = qobject_cast<TfIstoricImport *>(&dialog))
            outcomes = history->cxGrid1->valuesInViewOrder("rezultat");
        return int(QDialog::Accepted);
    };
    screen->ButtonIstoricImport->click();
    QCOMPARE(outcomes, (QList<QVariant>{"importat", "esuat"}));
    // A refresh while it is current keeps it.
    screen->ButtonCauta->click();
    QCOMPARE(currentId(), kBase + 2);
    QCOMPARE(screen->cxGrid1->filteredRecordCount(), 3);

    if (then == "moves on") {
        // The next refresh lists what the view asks for.
        QTest::keyClick(screen->cxGrid1->tableView(), Qt::Key_Down);
        QVERIFY(currentId() != kBase + 2);
        screen->ButtonCauta->click();
    } else {
        // Another filter is a new question: the order is listed by what it holds, like any other.
        screen->cxGrid1->setFilterText("sursa_cmd", "shop");
        QVERIFY(currentId() != kBase + 2);
    }
    QCOMPARE(screen->cxGrid1->filteredRecordCount(), 2);
    QVERIFY(!screen->cxGrid1->valuesInViewOrder("id_doc").contains(QVariant(kBase + 2)));
}

// Each status view is one click, shows as filters in the filter row, keeps the operator's own
// filters, and goes like any filter.
void TstImportActions::statusViewsInOneClick()
{
    logOrders({{1, "SKU-1"}, {2, "SKU-8"}, {3, "SKU-3"}, {4, ""}, {5, "SKU-5"}});
    erp->exec(QStringLiteral("select o_kalvora_doc_cmd_c_ins(%1, 'ion'); select o_kalvora_doc_cmd_c_ins(%3, 'ion');"
                             "select o_kalvora_import_esuat(%2, 'ion', 'Articol lipsa');"
                             "update log_kalvora set data_log = data_log - interval '2 hours' where id_doc in (%1, %2, %3)")
                  .arg(kBase + 1).arg(kBase + 2).arg(kBase + 5));

    // Before any fetch there is nothing "new since the last fetch".
    screen->ButtonArataNoi->click();
    QCOMPARE(rec->errors, QStringList{"Nu s-a facut inca nicio preluare de comenzi noi."});
    rec->clear();
    erp->exec("insert into log_kalvora_preluare (data_start, pagini, comenzi_preluate) values (localtimestamp - interval '1 hour', 1, 2)");

    auto ids = [&](std::initializer_list<qint64> offsets) {
        QList<QVariant> list;
        for (const qint64 k : offsets)
            list << kBase + k;
        return list;
    };
    const struct { QPushButton *button; QList<QVariant> listed; } views[] = {
        {screen->ButtonArataNeimportate, ids({4, 3, 2})},
        {screen->ButtonArataEsuate, ids({2})},
        {screen->ButtonArataImportate, ids({5, 1})},
        {screen->ButtonArataNoi, ids({4, 3})},
        {screen->ButtonArataToate, ids({5, 4, 3, 2, 1})},
    };
    search();
    for (const auto &view : views) {
        view.button->click();
        QCOMPARE(rec->errors, QStringList());
        QCOMPARE(screen->cxGrid1->valuesInViewOrder("id_doc"), view.listed);
        // The current order is a listed one.
        QVERIFY(view.listed.contains(screen->dsLogKalvora.fieldValue("id_doc")));
    }
    // A view keeps the operator's filter on another column and goes when its text is cleared.
    screen->cxGrid1->setFilterText("id_doc", QString::number(kBase + 3));
    screen->ButtonArataNeimportate->click();
    QCOMPARE(screen->cxGrid1->valuesInViewOrder("id_doc"), ids({3}));
    QCOMPARE(screen->cxGrid1->filterText("kyv_nr_doc"), QStringLiteral("(gol)"));
    screen->cxGrid1->setFilterText("kyv_nr_doc", QString());
    screen->cxGrid1->setFilterText("id_doc", QString());
    QCOMPARE(screen->cxGrid1->valuesInViewOrder("id_doc"), ids({5, 4, 3, 2, 1}));
}

// Sorted by the error column, every failing import moves its order; sorted by the document
// number, every successful one does. The walk still visits each order shown at the start once.
void TstImportActions::bulkWalkIsExactWhenOrdersMove()
{
    QList<QPair<qint64, QString>> orders;
    for (int k = 1; k <= 12; ++k)
        orders.append({k, k % 3 == 0 ? QStringLiteral("SKU-9") : QStringLiteral("SKU-%1").arg(k % 5 + 1)});
    logOrders(orders);
    search();
    screen->cxGrid1->sortBy("err_la_import", Qt::DescendingOrder);
    screen->cxGrid1->groupBy("kyv_nr_doc");
    const int callsBefore = functionCalls();
    screen->ButtonImportaToateCmd->click();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(functionCalls() - callsBefore, 12);
    QCOMPARE(erp->count("select count(*) from doc"), 8);
    QCOMPARE(erp->count("select count(*) from log_kalvora where err_la_import like '%SKU-9%'"), 4);
    QCOMPARE(screen->dsLogKalvora.recordCount(), 12);
}

void TstImportActions::bulkBlocksActionsAndCanStop()
{
    QList<QPair<qint64, QString>> orders;
    for (int k = 1; k <= 6; ++k)
        orders.append({k, QStringLiteral("SKU-1")});
    logOrders(orders);
    search();
    // Each import takes a while on the server, so that the screen turns while it waits.
    erp->exec(QStringLiteral("create or replace function o_kalvora_doc_cmd_c_ins(piddoc bigint, pemitent text)"
                             "  returns table (kyv_data_doc date, kyv_tip_doc varchar(7), kyv_nr_doc varchar(15), kyv_partener varchar(100))"
                             "  language plpgsql as $f$ begin perform nextval('import_calls'), pg_sleep(1);"
                             "  return query select * from o_kalvora_doc_cmd_c_ins_counted(piddoc, pemitent); end $f$;"));

    QStringList seen;
    int walksStarted = 0;
    // Runs once the first order is done, while the screen repaints or the next order waits on the
    // server: a second click must start nothing.
    QTimer poll;
    connect(&poll, &QTimer::timeout, screen, [&] {
        if (screen->LabelProgresImport->text() != QStringLiteral("Comanda 2 din 6"))
            return;
        poll.stop();
        seen << screen->LabelProgresImport->text();
        QVERIFY(screen->isBulkImportRunning());
        QVERIFY(!screen->ButtonImportaToateCmd->isEnabled());
        QVERIFY(!screen->ButtonImportaCmd->isEnabled());
        QVERIFY(!screen->ButtonCauta->isEnabled());
        QVERIFY(!screen->ButtonPreluareCmdKalvora->isEnabled());
        QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
                 Qt::WaitCursor);
        screen->ButtonImportaToateCmd->click();
        screen->ButtonImportaCmd->click();
        ++walksStarted;
        screen->ButtonOpresteImport->click();
    });
    poll.start(1);
    screen->ButtonImportaToateCmd->click();

    QCOMPARE(walksStarted, 1);
    QCOMPARE(seen, QStringList{"Comanda 2 din 6"});
    QCOMPARE(rec->errors, QStringList());
    // Stopped after the first order (between two orders, or while the second one's import ran,
    // which the server then rolled back): the first stays imported, the rest wait.
    QCOMPARE(erp->count("select count(*) from doc"), 1);
    QVERIFY(screen->ButtonImportaToateCmd->isEnabled());
    QVERIFY(!screen->LabelProgresImport->isVisible());
    QVERIFY(!QApplication::overrideCursor());
}

// Order 2's log row is locked by another session, so its import waits on the server; the stop
// reaches that statement (the screen stays alive while it waits) and the walk, newest order
// first, ends within seconds: order 3 imported, order 2 untouched (no error stored, nothing in
// its history), order 1 not reached.
void TstImportActions::stopReachesAnImportThatWaits()
{
    logOrders({{1, QStringLiteral("SKU-1")}, {2, QStringLiteral("SKU-1")}, {3, QStringLiteral("SKU-1")}});
    search();
    PgConnection holder(QStringLiteral("holder"));
    erp->configure(holder);
    holder.exec("begin");
    holder.exec("select 1 from log_kalvora where id_doc = " + QByteArray::number(kBase + 2) + " for update");

    QElapsedTimer clock;
    QTimer::singleShot(1500, screen, [&] {
        QVERIFY(screen->isBulkImportRunning());
        clock.start();
        screen->ButtonOpresteImport->click();
    });
    screen->ButtonImportaToateCmd->click();
    QVERIFY2(clock.isValid() && clock.elapsed() < 5000, qPrintable(QString::number(clock.isValid() ? clock.elapsed() : -1)));
    holder.exec("rollback");

    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages.size(), 1);
    QVERIFY2(rec->messages.at(0).startsWith(QStringLiteral("Import oprit: 1 importate, 0 esuate")), qPrintable(rec->messages.at(0)));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc - %1 || ' ' || rezultat, ',' order by id) from log_kalvora_import")
                             .arg(kBase)),
             QStringLiteral("3 importat"));
    QCOMPARE(erp->scalar(QStringLiteral("select coalesce(err_la_import, '') from log_kalvora where id_doc = %1").arg(kBase + 2)),
             QString());
    QVERIFY(!screen->isBulkImportRunning());
    QVERIFY(screen->ButtonImportaToateCmd->isEnabled());
}

// Two workstations start a bulk import of the same orders at once. The company's work lock lets
// one walk: the other is told that the company is busy and changes nothing, unless the first had
// already finished (then it walks and finds every order imported). Either way each order gets
// exactly one document and no order keeps an error text beside its document. (Imports that do
// overlap in the database are tested on the import function itself, tests/sql.)
void TstImportActions::twoWorkstationsImportTheSameOrders()
{
    const QStringList busy{CompanyWorkLock::Busy::message()};
    const bool child = qEnvironmentVariableIsSet("WK_IMPORT_CHILD_DB");
    if (child) {
        // The other workstation: the same database, a bulk import started at the same moment.
        const QString shared = qEnvironmentVariable("WK_IMPORT_CHILD_DB");
        dmCon->conKyv.setDatabase(shared);
        search();
        // Both walks start together: ready, then wait for the other's word.
        TestDb::adminExec(shared, "insert into walk_ready values (1)");
        QElapsedTimer waited;
        waited.start();
        while (TestDb::adminScalar(shared, "select count(*) from walk_go") == "0") {
            QVERIFY(!waited.hasExpired(60000));
            QThread::msleep(2);
        }
        screen->ButtonImportaToateCmd->click();
        QVERIFY2(rec->errors.isEmpty() || rec->errors == busy, qPrintable(rec->errors.join(u'\n')));
        std::printf("%s\n", rec->errors.isEmpty() ? "walked" : "busy");
        return;
    }
    QList<QPair<qint64, QString>> orders;
    for (int k = 1; k <= 500; ++k)
        orders.append({k, QStringLiteral("SKU-%1").arg(k % 5 + 1)});
    logOrders(orders);
    erp->exec("create table walk_ready (n int); create table walk_go (n int);");
    search();

    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WK_IMPORT_CHILD_DB", erp->name());
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QCoreApplication::applicationFilePath(), {"twoWorkstationsImportTheSameOrders"});
    QVERIFY(other.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(erp->count("select count(*) from walk_ready") == 1, 60000);
    erp->exec("insert into walk_go values (1)");
    screen->ButtonImportaToateCmd->click();
    // The other one may have ended while this walk let the screen repaint.
    if (other.state() != QProcess::NotRunning)
        QVERIFY(other.waitForFinished(180000));
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    const QByteArray out = other.readAll();
    QVERIFY2(other.exitCode() == 0, out.constData());

    QVERIFY2(rec->errors.isEmpty() || rec->errors == busy, qPrintable(rec->errors.join(u'\n')));
    // Never both refused: the one that took the lock walked.
    // A line of its own, whatever line end the system writes.
    const bool otherWalked = QString::fromLocal8Bit(out).contains(
        QRegularExpression(QStringLiteral("^walked\\r?$"), QRegularExpression::MultilineOption));
    QVERIFY2(rec->errors.isEmpty() || otherWalked, out.constData());
    QCOMPARE(erp->count("select count(*) from doc"), 500);
    QCOMPARE(erp->count("select count(distinct id_doc_kalvora) from doc"), 500);
    QCOMPARE(erp->count("select count(*) from log_kalvora where coalesce(err_la_import, '') <> ''"), 0);
}

WK_TEST_MAIN(TstImportActions)
// The company session follows the operator at the screen: input keeps it past its release
// delay, every window minimized lets it go, and the operator's return opens it before the next
// click, which then connects nothing. Closed, the screen opens nothing on input.
void TstImportActions::sessionFollowsTheOperator()
{
    logOrders({{1, "SKU-1"}, {2, "SKU-2"}});
    search();
    PgConnection &con = dmCon->conKyv;
    QVERIFY(con.disconnectedMode());
    con.setReleaseDelay(50);
    QWidget *grid = screen->cxGrid1->tableView();
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::qWait(500);
    QVERIFY(con.isConnected());

    const QWidgetList windows = QApplication::topLevelWidgets();
    QList<QWidget *> shown;
    for (QWidget *window : windows)
        if (window->isVisible())
            shown << window;
    for (QWidget *window : shown)
        window->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!con.isConnected(), 5000);
    const int sessions = con.connectCount();

    for (QWidget *window : shown)
        window->showNormal();
    QTest::qWait(OperatorActivity::kQuietMs + 50);
    QTest::keyClick(grid, Qt::Key_Up);
    QTRY_VERIFY_WITH_TIMEOUT(con.isConnected() && !con.connectingAhead(), 10000);
    QCOMPARE(con.connectCount(), sessions + 1);
    search();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(screen->dsLogKalvora.recordCount(), 2);
    QCOMPARE(con.connectCount(), sessions + 1);

    screen->close();
    QVERIFY(!con.isConnected());
    QTest::qWait(OperatorActivity::kQuietMs + 50);
    QTest::keyClick(fMenuKalvora, Qt::Key_Tab);
    QTest::qWait(300);
    QVERIFY(!con.isConnected());
    QVERIFY(!con.connectingAhead());
}

#include "tst_importactions.moc"
