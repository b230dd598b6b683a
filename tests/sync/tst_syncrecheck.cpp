// The re-check of recent orders as the unattended sync runs it: the real wkalvora-sync program as
// a process, a company directory found through PGHOST/PGPORT, a company database and our order
// service. The shop changes and cancels orders before and after their import; one run flags
// exactly those, imports the changed ones not yet imported as they are now, skips the cancelled
// one, and leaves every ERP document as it was.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "SyncDirectory.h"
#include "TestCluster.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kCompany = QStringLiteral("ACME");
const QString kUser = QStringLiteral("ion");
const QString kPassword = QStringLiteral("parola-ion");

struct Run
{
    int code = -1;   // -2 for a crash or a run that did not finish
    QString out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

QString describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.code).arg(run.out.left(4000), run.err.left(4000));
}

QList<qint64> idsOf(const QJsonValue &value)
{
    QList<qint64> ids;
    for (const QJsonValue &id : value.toArray())
        ids << id.toInteger(-1);
    return ids;
}

QJsonObject product(const QString &sku, int quantity, double price)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Produs %1").arg(sku)},
                       {QStringLiteral("sku"), sku},
                       {QStringLiteral("quantity"), quantity},
                       {QStringLiteral("price_brutto"), price},
                       {QStringLiteral("tax_rate"), 19}};
}

} // namespace

class TstSyncRecheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void changesBeforeAndAfterImport();
    void recheckRunsWhenDue_data();
    void recheckRunsWhenDue();
    void summaryNamesTheFirstTwenty();
    void failedRecheckLetsTheImportRun();

private:
    Run run(const QStringList &extra = {});
    // A checksum of the rows of the documents made from the given orders and of their
    // positions, row versions included: equal before and after means nothing was written to them.
    QString documentsChecksum(const QString &orderIds) const;
    // Every row the order log, its versions, the documents, their positions and the import history
    // hold, with their row versions.
    QString state() const;

    std::unique_ptr<SyncDirectory> directory;
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<QTemporaryDir> folder;
    QString passwordFile;
};

void TstSyncRecheck::init()
{
    directory = std::make_unique<SyncDirectory>();
    erp = std::make_unique<TestDb>();
    directory->addCompany(kCompany, *erp, kUser, kPassword);
    service = std::make_unique<OrderServiceProcess>();
    erp->setServiceConfig(service->url(), service->token());
    folder = std::make_unique<QTemporaryDir>();
    passwordFile = folder->filePath(QStringLiteral("parola"));
    QVERIFY(SyncDirectory::writePasswordFile(passwordFile, kPassword));
}

void TstSyncRecheck::cleanup()
{
    service.reset();
    erp.reset();
    folder.reset();
    directory.reset();
}

Run TstSyncRecheck::run(const QStringList &extra)
{
    QProcess process;
    process.setProcessEnvironment(SyncDirectory::programEnvironment());
    process.start(SyncDirectory::program(),
                  QStringList{QStringLiteral("--company"), kCompany, QStringLiteral("--user"), kUser,
                              QStringLiteral("--password-file"), passwordFile}
                      + extra);
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.code = -2;
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    // A scheduler's log on Windows keeps CRLF line ends; the texts are compared with LF alone.
    result.out = QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.err = QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

QString TstSyncRecheck::documentsChecksum(const QString &orderIds) const
{
    return erp->scalar(QStringLiteral(
        "select md5(concat_ws(' | ', "
        "(select string_agg(d::text || ' ' || d.xmin, ';' order by d.nr_doc) from doc d where d.id_doc_kalvora in (%1)), "
        "(select string_agg(p::text || ' ' || p.xmin, ';' order by p.nr_doc, p.scv) from doc_poz p join doc d "
        "   on (d.data_doc, d.tip_doc, d.nr_doc) = (p.data_doc, p.tip_doc, p.nr_doc) where d.id_doc_kalvora in (%1)))) "
        "|| ' ' || (select count(*) from doc_poz p join doc d on (d.data_doc, d.tip_doc, d.nr_doc) = "
        "           (p.data_doc, p.tip_doc, p.nr_doc) where d.id_doc_kalvora in (%1))")
                           .arg(orderIds));
}

QString TstSyncRecheck::state() const
{
    return erp->scalar(QStringLiteral(
        "select concat_ws(' | ', "
        "(select string_agg(concat_ws(',', id_doc, xmin, versiune, anulata, modificare_dupa_import), ';' order by id_doc) "
        "   from log_kalvora), "
        "(select string_agg(concat_ws(',', id_doc, versiune, xmin), ';' order by id_doc, versiune) from log_kalvora_versiune), "
        "(select string_agg(concat_ws(',', nr_doc, xmin), ';' order by nr_doc) from doc), "
        "(select string_agg(concat_ws(',', nr_doc, scv, xmin), ';' order by nr_doc, scv) from doc_poz), "
        "(select string_agg(concat_ws(',', id, xmin), ';' order by id) from log_kalvora_import))"));
}

// Orders 1-8 import at the first run; 11-13 name a code no article stands for and wait. The shop
// then changes 1, 2, 3 (imported) and 11, 12 (not imported; their new products are all known), and
// cancels 4, 5 (imported) and 13 (not imported).
void TstSyncRecheck::changesBeforeAndAfterImport()
{
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 6 * 3600;
    QJsonArray book;
    // Confirmed before order 8, the latest, which the next fetch asks for again: every change is
    // left to the re-check to find.
    for (qint64 id = 11; id <= 13; ++id)
        book.append(ServiceOrder::json(id, t0 + id - 10, {QStringLiteral("SKU-7")}));
    for (qint64 id = 1; id <= 8; ++id)
        book.append(ServiceOrder::json(id, t0 + 10 + id, {QStringLiteral("SKU-1"), QStringLiteral("SKU-2")}));
    service->setOrders(book);

    const Run first = run({QStringLiteral("--json")});
    QVERIFY2(first.code == 1, qPrintable(describe(first)));
    QCOMPARE(first.json().value(QStringLiteral("imported")).toInt(), 8);
    QCOMPARE(first.json().value(QStringLiteral("failed")).toInt(), 3);
    QCOMPARE(first.json().value(QStringLiteral("recheck")).toObject().value(QStringLiteral("ran")).toBool(), true);
    QCOMPARE(idsOf(first.json().value(QStringLiteral("changed_ids"))), QList<qint64>());
    const QString imported = QStringLiteral("1,2,3,4,5,6,7,8");
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc_kalvora::text, ',' order by id_doc_kalvora) from doc")),
             imported);
    const QString documentsBefore = documentsChecksum(imported);
    const int versionsBefore = erp->count(QStringLiteral("select count(*) from log_kalvora_versiune"));

    QJsonArray changes{
        QJsonObject{{QStringLiteral("order_id"), 1},
                    {QStringLiteral("products"), QJsonArray{product(QStringLiteral("SKU-1"), 5, 10), product(QStringLiteral("SKU-2"), 1, 10)}}},
        QJsonObject{{QStringLiteral("order_id"), 2},
                    {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Alt client")}}}},
        QJsonObject{{QStringLiteral("order_id"), 3},
                    {QStringLiteral("products"), QJsonArray{product(QStringLiteral("SKU-1"), 1, 14.5), product(QStringLiteral("SKU-2"), 1, 10)}}},
        QJsonObject{{QStringLiteral("order_id"), 11},
                    {QStringLiteral("products"), QJsonArray{product(QStringLiteral("SKU-1"), 3, 12), product(QStringLiteral("SKU-2"), 2, 7.5)}}},
        QJsonObject{{QStringLiteral("order_id"), 12},
                    {QStringLiteral("products"), QJsonArray{product(QStringLiteral("SKU-2"), 4, 9)}},
                    {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Client nou")}}}},
    };
    service->changeOrders(changes);
    service->cancelOrders({13, 4, 5});

    const Run second = run({QStringLiteral("--recheck"), QStringLiteral("--json")});
    // A change after an import is something new to act on, told once; the changes before the import
    // and the cancelled order skipped are not.
    QVERIFY2(second.code == 1, qPrintable(describe(second)));
    QCOMPARE(second.err, QString());
    const QJsonObject json = second.json();
    QCOMPARE(json.value(QStringLiteral("exit_code")).toInt(-1), 1);
    QCOMPARE(idsOf(json.value(QStringLiteral("after_import_ids"))), (QList<qint64>{1, 2, 3, 4, 5}));
    const QJsonObject recheck = json.value(QStringLiteral("recheck")).toObject();
    QCOMPARE(recheck.value(QStringLiteral("ran")).toBool(), true);
    QCOMPARE(recheck.value(QStringLiteral("days")).toInt(), 14);
    QCOMPARE(recheck.value(QStringLiteral("orders_seen")).toInt(), 11);
    QCOMPARE(recheck.value(QStringLiteral("stopped")).toBool(true), false);
    QCOMPARE(json.value(QStringLiteral("changed")).toInt(), 5);
    QCOMPARE(idsOf(json.value(QStringLiteral("changed_ids"))), (QList<qint64>{1, 2, 3, 11, 12}));
    QCOMPARE(json.value(QStringLiteral("cancelled")).toInt(), 3);
    QCOMPARE(idsOf(json.value(QStringLiteral("cancelled_ids"))), (QList<qint64>{4, 5, 13}));
    QCOMPARE(json.value(QStringLiteral("cancelled_not_imported")).toInt(), 1);
    QCOMPARE(idsOf(json.value(QStringLiteral("cancelled_not_imported_ids"))), (QList<qint64>{13}));
    QCOMPARE(json.value(QStringLiteral("imported")).toInt(), 2);
    QCOMPARE(json.value(QStringLiteral("failed")).toInt(-1), 0);
    QCOMPARE(json.value(QStringLiteral("new_failures")).toInt(-1), 0);
    QStringList done;
    for (const QJsonValue &order : json.value(QStringLiteral("orders")).toArray())
        done << QString::number(order[QStringLiteral("order_id")].toInteger()) + QLatin1Char(' ')
                + (order.toObject().contains(QStringLiteral("document")) ? QStringLiteral("document") : QStringLiteral("error"));
    QCOMPARE(done, (QStringList{QStringLiteral("11 document"), QStringLiteral("12 document")}));

    // Flagged exactly: the changes and cancellations after import; one version each.
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc || ' ' || modificare_dupa_import, ', ' order by id_doc) "
                                        "from log_kalvora where modificare_dupa_import is not null")),
             QStringLiteral("1 modificata dupa import, 2 modificata dupa import, 3 modificata dupa import, "
                            "4 anulata dupa import, 5 anulata dupa import"));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc::text, ',' order by id_doc) from log_kalvora where anulata")),
             QStringLiteral("4,5,13"));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_versiune")), versionsBefore + 8);
    // The order cancelled before its import was not tried: its earlier failure stays the last word.
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(rezultat, ',' order by id) from log_kalvora_import where id_doc = 13")),
             QStringLiteral("esuat"));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = 13")), 0);

    // The orders changed before their import were imported as they are now, from their new version.
    QCOMPARE(erp->scalar(QStringLiteral(
                 "select string_agg(concat_ws(' ', d.id_doc_kalvora, p.scv, p.articol, p.cantitate::float8, p.pret_brut::float8), "
                 "', ' order by d.id_doc_kalvora, p.scv) from doc d join doc_poz p "
                 "on (p.data_doc, p.tip_doc, p.nr_doc) = (d.data_doc, d.tip_doc, d.nr_doc) where d.id_doc_kalvora in (11, 12)")),
             QStringLiteral("11 1 Cana 3 12, 11 2 Farfurie 2 7.5, 12 1 Farfurie 4 9"));
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc || ':' || versiune_importata, ',' order by id_doc) "
                                        "from view_log_kalvora where id_doc in (1, 4, 11, 12)")),
             QStringLiteral("1:1,4:1,11:2,12:2"));
    // No ERP document or position of the earlier imports changed.
    QCOMPARE(documentsChecksum(imported), documentsBefore);

    // Marking each change as seen lifts its flag, and keeps who saw it.
    for (const int id : {1, 2, 3, 4, 5})
        QCOMPARE(erp->scalar(QStringLiteral("select o_kalvora_modificare_vazuta(%1, '%2')").arg(id).arg(kUser)), QStringLiteral("2"));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where modificare_dupa_import is not null")), 0);
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(id_doc || ' ' || vazuta_de, ',' order by id_doc) from log_kalvora_versiune "
                                        "where vazuta_la is not null")),
             QStringLiteral("1 ion,2 ion,3 ion,4 ion,5 ion"));

    // A second re-check finds nothing: no version, no row anywhere but its own history's and the
    // fetch's. The cancelled order is still skipped, and said so.
    const QString stateBefore = state();
    const int rechecks = erp->count(QStringLiteral("select count(*) from log_kalvora_reverificare"));
    const Run third = run({QStringLiteral("--recheck")});
    QVERIFY2(third.code == 0, qPrintable(describe(third)));
    const QStringList lines = third.lines();
    for (const QString &line : {QStringLiteral("Reverificare: 14 zile inapoi, 1 pagina, 11 comenzi"),
                                QStringLiteral("Modificate in Kalvora: 0"), QStringLiteral("Anulate in Kalvora: 0"),
                                QStringLiteral("Importate: 0"), QStringLiteral("Esuate: 0"),
                                QStringLiteral("Anulate inainte de import (nu se importa): 1"), QStringLiteral("  comenzile 13"),
                                QStringLiteral("Aveau deja document: 10")})
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + third.out));
    QCOMPARE(state(), stateBefore);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_reverificare")), rechecks + 1);
    // Every re-check of the sync is in the history, by the program and the user it ran for.
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(concat_ws(' ', sursa, emitent, zile, modificate, anulate, "
                                        "coalesce(eroare, '-')), ', ' order by id) from log_kalvora_reverificare")),
             QStringLiteral("wkalvora-sync ion 14 0 0 -, wkalvora-sync ion 14 5 3 -, wkalvora-sync ion 14 0 0 -"));
}

// Whether a run re-checks: when the latest re-check that ended well started the company's interval
// ago or longer (60 minutes unless set), or none did; --recheck always; --no-recheck never.
void TstSyncRecheck::recheckRunsWhenDue_data()
{
    QTest::addColumn<int>("minutesAgo");      // the latest re-check kept before the run; -1: none
    QTest::addColumn<bool>("failed");         // that re-check ended on an error
    QTest::addColumn<int>("interval");        // config_kalvora.reverificare_interval_minute
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("ran");

    QTest::newRow("never re-checked") << -1 << false << 60 << QString() << true;
    QTest::newRow("within the interval") << 30 << false << 60 << QString() << false;
    QTest::newRow("the interval passed") << 90 << false << 60 << QString() << true;
    QTest::newRow("a shorter interval passed") << 30 << false << 20 << QString() << true;
    QTest::newRow("the latest one failed") << 30 << true << 60 << QString() << true;
    QTest::newRow("--recheck within the interval") << 30 << false << 60 << QStringLiteral("--recheck") << true;
    QTest::newRow("--no-recheck, never re-checked") << -1 << false << 60 << QStringLiteral("--no-recheck") << false;
}

void TstSyncRecheck::recheckRunsWhenDue()
{
    QFETCH(int, minutesAgo);
    QFETCH(bool, failed);
    QFETCH(int, interval);
    QFETCH(QString, option);
    QFETCH(bool, ran);

    service->setOrders(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 3600, 3));
    erp->exec(QStringLiteral("update config_kalvora set reverificare_interval_minute = %1").arg(interval));
    if (minutesAgo >= 0)
        erp->exec(QStringLiteral("insert into log_kalvora_reverificare (data_start, zile, pagini, comenzi_vazute, eroare) "
                                 "values (localtimestamp - interval '%1 minutes', 14, 1, 3, %2)")
                      .arg(minutesAgo)
                      .arg(failed ? QStringLiteral("'Serviciul nu a raspuns.'") : QStringLiteral("null")));
    const QString lastGood = erp->scalar(QStringLiteral(
        "select coalesce(to_char(max(data_start), 'DD.MM.YYYY HH24:MI:SS'), '') from log_kalvora_reverificare where eroare is null"));

    QStringList arguments{QStringLiteral("--json")};
    if (!option.isEmpty())
        arguments << option;
    const Run r = run(arguments);
    QVERIFY2(r.code == 0, qPrintable(describe(r)));
    const QJsonObject recheck = r.json().value(QStringLiteral("recheck")).toObject();
    QCOMPARE(recheck.value(QStringLiteral("ran")).toBool(!ran), ran);
    // The run says when the latest good re-check began when it asked (not with an option).
    QCOMPARE(recheck.value(QStringLiteral("last")).toString(), option.isEmpty() ? lastGood : QString());
    // One page of the fetch, and one of the re-check when it ran.
    QCOMPARE(service->requests().size(), ran ? 2 : 1);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_reverificare")), (minutesAgo >= 0 ? 1 : 0) + (ran ? 1 : 0));
    QCOMPARE(r.json().value(QStringLiteral("imported")).toInt(), 3);
}

// The summary names at most twenty changed orders on its line, and says how many more there are;
// a run that only fetches re-checks all the same (it writes the log, never a document).
void TstSyncRecheck::summaryNamesTheFirstTwenty()
{
    service->setOrders(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 7200, 30));
    const Run first = run({QStringLiteral("--fetch-only")});
    QVERIFY2(first.code == 0, qPrintable(describe(first)));
    QJsonArray changes;
    for (int id = 30; id >= 6; --id)
        changes.append(QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("currency"), QStringLiteral("EUR")}});
    service->changeOrders(changes);

    const Run second = run({QStringLiteral("--fetch-only"), QStringLiteral("--recheck")});
    QVERIFY2(second.code == 0, qPrintable(describe(second)));
    QStringList named;
    for (int id = 6; id < 26; ++id)
        named << QString::number(id);
    const QStringList lines = second.lines();
    const qsizetype at = lines.indexOf(QStringLiteral("Modificate in Kalvora: 25"));
    QVERIFY2(at >= 0, qPrintable(second.out));
    QCOMPARE(lines.value(at + 1), QStringLiteral("  comenzile %1 si inca 5 (toate in --json)").arg(named.join(QStringLiteral(", "))));
    QCOMPARE(lines.value(at + 2), QStringLiteral("Anulate in Kalvora: 0"));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where versiune = 2")), 25);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc")), 0);
}

// The service fails the re-check's page: the new orders are imported all the same, the run says
// the re-check failed and exits with 1, and the failure is kept, so the next run re-checks again.
void TstSyncRecheck::failedRecheckLetsTheImportRun()
{
    service->setOrders(ServiceOrder::range(1, QDateTime::currentSecsSinceEpoch() - 7200, 3));
    service->setFault(QJsonObject{{QStringLiteral("page"), 2}, {QStringLiteral("status"), 500}});
    const Run failed = run({QStringLiteral("--json")});
    QVERIFY2(failed.code == 1, qPrintable(describe(failed)));
    const QJsonObject json = failed.json();
    QCOMPARE(json.value(QStringLiteral("imported")).toInt(), 3);
    const QJsonObject recheck = json.value(QStringLiteral("recheck")).toObject();
    QCOMPARE(recheck.value(QStringLiteral("ran")).toBool(), true);
    QVERIFY2(!recheck.value(QStringLiteral("error")).toString().isEmpty(), qPrintable(failed.out));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora_reverificare where eroare is not null")), 1);

    service->reset();
    const Run next = run({});
    QVERIFY2(next.code == 0, qPrintable(describe(next)));
    QVERIFY2(next.lines().contains(QStringLiteral("Reverificare: 14 zile inapoi, 1 pagina, 3 comenzi")), qPrintable(next.out));
}

QTEST_GUILESS_MAIN(TstSyncRecheck)
#include "tst_syncrecheck.moc"
