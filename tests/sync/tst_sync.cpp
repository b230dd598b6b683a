// The unattended sync as a scheduler runs it: the real wkalvora-sync program, started as a
// process with a company directory found through PGHOST/PGPORT, a company database and our order
// service. What it prints and its exit code are checked against what the database holds.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "SyncDirectory.h"
#include "TestCluster.h"
#include "WineLinuxCommand.h"
#include "CompanyWorkLock.h"
#include "AppError.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

const QString kCompany = QStringLiteral("ACME");
const QString kUser = QStringLiteral("ion");
const QString kPassword = QStringLiteral("parola-ion");

// Orders first..first+count-1, a second apart from t0, each with the articles SKU-1 and SKU-2.
QJsonArray importable(qint64 first, int count, qint64 t0)
{
    QJsonArray orders;
    for (int i = 0; i < count; ++i)
        orders.append(ServiceOrder::json(first + i, t0 + i, {QStringLiteral("SKU-1"), QStringLiteral("SKU-2")}));
    return orders;
}

qint64 hoursAgo(int hours)
{
    return QDateTime::currentSecsSinceEpoch() - qint64(hours) * 3600;
}

struct Run
{
    // The exit code; -2 for a crash, -3 when a stream's line ends were not the platform's.
    int code = -1;
    QString out;
    QString err;
    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

QString describe(const Run &run)
{
    // A runaway output would drown the failure itself.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.code).arg(run.out.left(4000), run.err.left(4000));
}

// The classes as the sync names them on stderr and in JSON, in the same order.
const QStringList classTexts{QStringLiteral("asteapta asocierea codurilor"), QStringLiteral("necesita interventie"),
                             QStringLiteral("tranzitorie (se reincearca)")};
const QStringList classKeys{QStringLiteral("waits_for_mapping"), QStringLiteral("needs_attention"),
                            QStringLiteral("transient")};

// The summary's count after "label: ", or -1 when the summary has no such line.
int countIn(const Run &run, const QString &label)
{
    for (const QString &line : run.lines())
        if (line.trimmed().startsWith(label + QStringLiteral(": ")))
            return line.trimmed().mid(label.size() + 2).toInt();
    return -1;
}

// The program writes its streams in the platform's text mode: a scheduler's log on Windows keeps
// CRLF line ends, as every console program there writes them, and a monitor's JSON parser reads
// the CR as blank space. False when a line ends otherwise; the text is given back with LF alone.
bool platformLineEnds(QByteArray &text)
{
#ifdef Q_OS_WIN
    const qsizetype lines = text.count('\n');
    if (text.count("\r\n") != lines)
        return false;
    text.replace("\r\n", "\n");
#else
    Q_UNUSED(text);
#endif
    return true;
}

} // namespace

class TstSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRunImportsTheServiceOrders();
    void failedOrdersAreNamedAndTriedAgain();
    void couldNotRun_data();
    void couldNotRun();
    void stderrHoldsALinePerFailedOrder_data();
    void stderrHoldsALinePerFailedOrder();
    void longTextsAreCut_data();
    void longTextsAreCut();
    void passwordFileOfAnotherKind_data();
    void passwordFileOfAnotherKind();
    void argumentsAreNotRepeated_data();
    void argumentsAreNotRepeated();
    void helpSaysHowThePasswordIsKept();
    void userInfoOfTheAddressIsHidden();
    void companyBusyChangesNothing();
    void twoRunsStartedTogether();
    void stoppedWhileAnImportWaits();
    void stoppedBetweenTwoPages();
    void soakOverAChangingService();

private:
    QProcess *start(const QStringList &extra = {}, const QProcessEnvironment &env = {});
    QString stop(QProcess &process);
    Run finish(QProcess &process);
    Run run(const QStringList &extra = {}, const QProcessEnvironment &env = {});
    void writePasswordFile(const QString &password, QFileDevice::Permissions permissions);
    int count(const QString &sql) const { return erp->count(sql); }
    int docs() const { return count(QStringLiteral("select count(*) from doc")); }
    int logged() const { return count(QStringLiteral("select count(*) from log_kalvora")); }
    void checkDocumentsWhole();

    std::unique_ptr<SyncDirectory> directory;
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<QTemporaryDir> folder;
    QString passwordFile;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TstSync::init()
{
    directory = std::make_unique<SyncDirectory>();
    erp = std::make_unique<TestDb>();
    directory->addCompany(kCompany, *erp, kUser, kPassword);
    service = std::make_unique<OrderServiceProcess>();
    erp->setServiceConfig(service->url(), service->token());
    folder = std::make_unique<QTemporaryDir>();
    passwordFile = folder->filePath(QStringLiteral("parola"));
    writePasswordFile(kPassword, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TstSync::cleanup()
{
    for (auto &p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
        }
    }
    processes.clear();
    service.reset();
    erp.reset();
    folder.reset();
    directory.reset();
}

void TstSync::writePasswordFile(const QString &password, QFileDevice::Permissions permissions)
{
    QVERIFY(SyncDirectory::writePasswordFile(passwordFile, password, permissions));
}

QProcess *TstSync::start(const QStringList &extra, const QProcessEnvironment &env)
{
    QProcessEnvironment environment = SyncDirectory::programEnvironment();
    for (const QString &name : env.keys())
        environment.insert(name, env.value(name));
    // A test that names the company itself runs for that one alone.
    QStringList arguments{QStringLiteral("--user"), kUser};
    if (!extra.contains(QStringLiteral("--company")))
        arguments << QStringLiteral("--company") << kCompany;
    if (!env.contains(QStringLiteral("WKALVORA_PASSWORD")) && !extra.contains(QStringLiteral("--no-password-file")))
        arguments << QStringLiteral("--password-file") << passwordFile;
    for (const QString &argument : extra)
        if (argument != QLatin1String("--no-password-file"))
            arguments << argument;

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->start(SyncDirectory::program(), arguments);
    processes.push_back(std::move(process));
    return processes.back().get();
}

// Asks a running sync to stop as a scheduler or an operator would: SIGTERM on Linux; on Windows
// the Ctrl+C its console handler takes, sent under Wine as the SIGINT that Wine turns into one (a
// test has no console to press it in). The process is the one whose command line names this
// test's password file, made afresh for each test: only one of them may run. Empty when the
// request went out, else why it did not.
QString TstSync::stop(QProcess &process)
{
#ifdef Q_OS_WIN
    Q_UNUSED(process);
    try {
        WineLinuxCommand::interrupt(passwordFile);
    } catch (const AppError &e) {
        return e.message();
    }
#else
    process.terminate();
#endif
    return QString();
}

Run TstSync::finish(QProcess &process)
{
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish");
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    QByteArray out = process.readAllStandardOutput();
    QByteArray err = process.readAllStandardError();
    if (!platformLineEnds(out) || !platformLineEnds(err))
        result.code = -3;
    result.out = QString::fromUtf8(out);
    result.err = QString::fromUtf8(err);
    return result;
}

Run TstSync::run(const QStringList &extra, const QProcessEnvironment &env)
{
    return finish(*start(extra, env));
}

// Every document holds a position for each product of its order, and every document belongs to
// a logged order: no import was left half done.
void TstSync::checkDocumentsWhole()
{
    QCOMPARE(count(SyncDirectory::partialDocumentsSql), 0);
    QCOMPARE(count(QStringLiteral("select count(*) from doc d where not exists "
                                  "(select 1 from log_kalvora l where l.id_doc = d.id_doc_kalvora)")),
             0);
    QCOMPARE(count(QStringLiteral("select count(*) from (select id_doc_kalvora from doc group by 1 having count(*) > 1) d")), 0);
}

void TstSync::firstRunImportsTheServiceOrders()
{
    // Four recent orders and one confirmed 20 days ago: all are fetched (a first fetch reaches
    // 30 days back), only the last 10 days are imported unless --days says more.
    QJsonArray book = importable(1, 4, hoursAgo(5));
    book.prepend(ServiceOrder::json(9, hoursAgo(20 * 24), {QStringLiteral("SKU-1")}));
    service->setOrders(book);

    const Run first = run();
    QVERIFY2(first.code == 0, qPrintable(describe(first)));
    QCOMPARE(first.err, QString());
    QStringList expected;
    for (int id = 1; id <= 4; ++id) {
        const QString document = erp->scalar(QStringLiteral("select tip_doc || ' ' || nr_doc from doc where id_doc_kalvora = %1").arg(id));
        QVERIFY2(document != QLatin1String("<null>") && !document.isEmpty(), qPrintable(document));
        expected << QStringLiteral("Comanda %1: importata, document %2").arg(id).arg(document);
    }
    const QStringList lines = first.lines();
    QCOMPARE(lines.mid(0, 4), expected);
    // No re-check ever ran: this run makes the first, over the 14 days the company's configuration
    // gives (the old order lies beyond them).
    QCOMPARE(lines.mid(4, 9), (QStringList{QStringLiteral("Pagini preluate: 1"), QStringLiteral("Comenzi preluate: 5"),
                                           QStringLiteral("Noi in jurnal: 5"),
                                           QStringLiteral("Reverificare: 14 zile inapoi, 1 pagina, 4 comenzi"),
                                           QStringLiteral("Modificate in Kalvora: 0"), QStringLiteral("Anulate in Kalvora: 0"),
                                           QStringLiteral("Importate: 4"), QStringLiteral("Esuate: 0"),
                                           QStringLiteral("Aveau deja document: 0")}));
    QVERIFY2(QRegularExpression(QStringLiteral("^Durata: \\d+\\.\\d s$")).match(lines.value(13)).hasMatch(), qPrintable(first.out));
    QCOMPARE(lines.size(), 14);
    QCOMPARE(logged(), 5);
    QCOMPARE(docs(), 4);
    QCOMPARE(count(QStringLiteral("select count(*) from doc where id_doc_kalvora = 9")), 0);
    QCOMPARE(erp->scalar(QStringLiteral("select string_agg(distinct emitent, ',') from doc")), kUser);
    checkDocumentsWhole();

    // Again, with the password from the environment and the result as JSON: the latest second is
    // asked for again (one order, nothing new), the four have their documents, and the old order
    // comes in once the window reaches it.
    QProcessEnvironment env;
    env.insert(QStringLiteral("WKALVORA_PASSWORD"), kPassword);
    const Run second = run({QStringLiteral("--json"), QStringLiteral("--days"), QStringLiteral("25")}, env);
    QVERIFY2(second.code == 0, qPrintable(describe(second)));
    QCOMPARE(second.lines().size(), 1);
    const QJsonObject json = QJsonDocument::fromJson(second.out.toUtf8()).object();
    const QString document9 = erp->scalar(QStringLiteral("select tip_doc || ' ' || nr_doc from doc where id_doc_kalvora = 9"));
    QCOMPARE(json.value(QStringLiteral("exit_code")).toInt(-1), 0);
    QCOMPARE(json.value(QStringLiteral("stopped")).toBool(true), false);
    QCOMPARE(json.value(QStringLiteral("pages")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("orders_fetched")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("orders_new")).toInt(-1), 0);
    QCOMPARE(json.value(QStringLiteral("imported")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("failed")).toInt(-1), 0);
    QCOMPARE(json.value(QStringLiteral("already_imported")).toInt(), 4);
    QVERIFY(json.value(QStringLiteral("elapsed_ms")).isDouble());
    QCOMPARE(json.value(QStringLiteral("warnings")).toArray(), QJsonArray());
    QCOMPARE(json.value(QStringLiteral("orders")).toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("order_id"), 9}, {QStringLiteral("document"), document9}}}));
    // The re-check of the first run is recent: not due again within the company's interval.
    const QJsonObject recheck = json.value(QStringLiteral("recheck")).toObject();
    QCOMPARE(recheck.value(QStringLiteral("ran")).toBool(true), false);
    QCOMPARE(recheck.value(QStringLiteral("last")).toString(),
             erp->scalar(QStringLiteral("select to_char(data_start, 'DD.MM.YYYY HH24:MI:SS') from log_kalvora_reverificare")));
    QCOMPARE(json.value(QStringLiteral("changed")).toInt(-1), 0);
    QCOMPARE(json.value(QStringLiteral("cancelled")).toInt(-1), 0);
    QCOMPARE(json.value(QStringLiteral("cancelled_not_imported")).toInt(-1), 0);
    QCOMPARE(docs(), 5);
    checkDocumentsWhole();
}

void TstSync::failedOrdersAreNamedAndTriedAgain()
{
    const qint64 t = hoursAgo(3);
    service->setOrders({ServiceOrder::json(1, t, {QStringLiteral("SKU-1")}), ServiceOrder::json(2, t + 1, {QStringLiteral("SKU-404")}),
                        ServiceOrder::json(3, t + 2, {}), ServiceOrder::json(4, t + 3, {QStringLiteral("SKU-2")})});

    const auto failureLine = [this](int id) {
        const QString stored = erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = %1").arg(id));
        return QStringLiteral("Comanda %1: esuata: %2").arg(id).arg(stored.simplified());
    };

    // Two new failures: the run has something for the operator.
    const Run first = run();
    QVERIFY2(first.code == 1, qPrintable(describe(first)));
    const QStringList lines = first.lines();
    QCOMPARE(lines.value(1), failureLine(2));
    QCOMPARE(lines.value(2), failureLine(3));
    QVERIFY2(lines.value(1).contains(u"SKU-404"), qPrintable(lines.value(1)));
    QVERIFY(lines.value(0).startsWith(u"Comanda 1: importata, document "));
    QVERIFY(lines.value(3).startsWith(u"Comanda 4: importata, document "));
    QVERIFY(lines.contains(QStringLiteral("Importate: 2")));
    QVERIFY(lines.contains(QStringLiteral("Esuate: 2")));
    QVERIFY(lines.contains(QStringLiteral("  din care noi (nesemnalate inainte): 2")));
    QCOMPARE(first.err.split(u'\n', Qt::SkipEmptyParts).size(), 2);
    QCOMPARE(docs(), 2);

    // Nothing has changed: nothing is tried, nothing is new, the run is no alarm.
    const Run quiet = run();
    QVERIFY2(quiet.code == 0, qPrintable(describe(quiet)));
    QVERIFY(quiet.lines().contains(QStringLiteral("Esuate: 0")));
    QVERIFY(quiet.lines().contains(QStringLiteral("Neincercate (esuate inainte, nimic schimbat de atunci): 2")));
    QCOMPARE(quiet.err, QString());

    // The article arrives: the next run tries the order it mends, and only that one; the order
    // without products waits for the shop to send it again.
    erp->exec(QStringLiteral("insert into articol(articol, um, cod_art) values ('Bol', 'buc', 'SKU-404')"));
    const Run second = run();
    QVERIFY2(second.code == 0, qPrintable(describe(second)));
    const QStringList again = second.lines();
    QVERIFY(again.value(0).startsWith(u"Comanda 2: importata, document "));
    QVERIFY(again.contains(QStringLiteral("Importate: 1")));
    QVERIFY(again.contains(QStringLiteral("Esuate: 0")));
    QVERIFY(again.contains(QStringLiteral("Aveau deja document: 2")));
    QCOMPARE(docs(), 3);
    QCOMPARE(erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = 2")), QString());

    // A new failure makes the run an alarm again.
    service->setOrders({ServiceOrder::json(1, t, {QStringLiteral("SKU-1")}), ServiceOrder::json(2, t + 1, {QStringLiteral("SKU-404")}),
                        ServiceOrder::json(3, t + 2, {}), ServiceOrder::json(4, t + 3, {QStringLiteral("SKU-2")}),
                        ServiceOrder::json(5, t + 4, {QStringLiteral("SKU-405")})});
    const Run third = run();
    QVERIFY2(third.code == 1, qPrintable(describe(third)));
    QCOMPARE(third.err.split(u'\n', Qt::SkipEmptyParts).size(), 1);
    QVERIFY2(third.err.startsWith(QStringLiteral("Comanda 5: esuata (")), qPrintable(third.err));
    checkDocumentsWhole();
}

void TstSync::couldNotRun_data()
{
    QTest::addColumn<QString>("breakIt");
    QTest::addColumn<QStringList>("arguments");
    // All stderr holds: the database's details (wk.db) only with --verbose.
    QTest::addColumn<QString>("message");

    const QString refusedArgv = QStringLiteral(
        "Parola nu se da in linia de comanda, unde o pot citi toti utilizatorii calculatorului: folositi "
        "--password-file (fisier cu drepturi 600) sau variabila de mediu WKALVORA_PASSWORD.");
    QTest::newRow("wrong password") << "password" << QStringList() << "User, Password eronate.";
    QTest::newRow("unknown company") << "" << QStringList{QStringLiteral("--company"), QStringLiteral("NIMENI")}
                                     << "Companie inexistenta.";
    QTest::newRow("no right to the application") << "right" << QStringList()
                                                 << "Aplicatia wkalvora nu este disponibila pentru user-ul ion.";
    QTest::newRow("no configuration row") << "config" << QStringList() << "Nu aveti configurata tabela config_kalvora.";
    QTest::newRow("service refuses the token") << "token" << QStringList() << "Token invalid.";
    QTest::newRow("service answers 500") << "500" << QStringList()
                                         << "Serverul %URL% a raspuns cu eroarea HTTP 500 Internal Server Error.";
    QTest::newRow("password file readable by others") << "0644" << QStringList() << "%FILE% 0644";
    QTest::newRow("password file readable by the group") << "0640" << QStringList() << "%FILE% 0640";
    QTest::newRow("password on the command line") << ""
                                                  << QStringList{QStringLiteral("--password"), kPassword,
                                                                 QStringLiteral("--no-password-file")}
                                                  << refusedArgv;
    QTest::newRow("password= on the command line") << ""
                                                   << QStringList{QStringLiteral("--password=") + kPassword,
                                                                  QStringLiteral("--no-password-file")}
                                                   << refusedArgv;
    QTest::newRow("no password at all") << "" << QStringList{QStringLiteral("--no-password-file")}
                                        << "Lipseste parola: dati --password-file sau variabila de mediu WKALVORA_PASSWORD.";
    QTest::newRow("one company and all of them") << "" << QStringList{QStringLiteral("--all-companies")}
                                                 << "Optiunile --company si --all-companies nu se dau impreuna "
                                                    "(wkalvora-sync --help arata optiunile).";
    QTest::newRow("no job") << "" << QStringList{QStringLiteral("--jobs"), QStringLiteral("0")}
                            << "--jobs cere un numar intre 1 si 64, nu 0.";
    QTest::newRow("jobs that are no number") << "" << QStringList{QStringLiteral("--jobs=doi")}
                                             << "--jobs cere un numar intre 1 si 64.";
}

void TstSync::couldNotRun()
{
    QFETCH(QString, breakIt);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    service->setOrders(importable(1, 3, hoursAgo(2)));
    if (breakIt == u"password")
        writePasswordFile(QStringLiteral("gresit"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    else if (breakIt == u"right")
        erp->exec(QStringLiteral("delete from aplicatie_mob_emitent"));
    else if (breakIt == u"config")
        erp->exec(QStringLiteral("delete from config_kalvora"));
    else if (breakIt == u"token")
        erp->setServiceConfig(service->url(), QStringLiteral("alt-token"));
    else if (breakIt == u"500")
        service->setFault(QJsonObject{{QStringLiteral("status"), 500}});
    else if (breakIt.startsWith(u'0'))
        writePasswordFile(kPassword, breakIt == u"0644" ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadGroup | QFileDevice::ReadOther
                                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadGroup);
    if (message.startsWith(u"%FILE%"))
        message = QStringLiteral("Fisierul cu parola %1 are drepturi %2: il pot citi si alti utilizatori. Lasati-l doar "
                                 "proprietarului (chmod 600 %1).")
                      .arg(passwordFile, message.mid(7));
    message.replace(QStringLiteral("%URL%"), service->url());

    const Run result = run(arguments);
    QVERIFY2(result.code == 2, qPrintable(describe(result)));
    QCOMPARE(result.err, message + u'\n');
    QCOMPARE(result.out, QString());
    QCOMPARE(docs(), 0);
    // A run refused before the fetch asked the service nothing.
    const bool fetchStarted = breakIt == u"token" || breakIt == u"500";
    QCOMPARE(service->requests().isEmpty(), !fetchStarted);
    QCOMPARE(logged(), 0);

    // With --json a monitor reads the same from one object as well.
    const Run json = run(arguments + QStringList{QStringLiteral("--json")});
    QCOMPARE(json.code, 2);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("exit_code")).toInt(), 2);
    QCOMPARE(object.value(QStringLiteral("error")).toString(), message);
}

void TstSync::stderrHoldsALinePerFailedOrder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("text") << QStringList();
    QTest::newRow("json") << QStringList{QStringLiteral("--json")};
    QTest::newRow("text, verbose") << QStringList{QStringLiteral("--verbose")};
    QTest::newRow("json, verbose") << QStringList{QStringLiteral("--json"), QStringLiteral("--verbose")};
}

// stderr is what a scheduler's log keeps: a line per failed order with its class, and the
// database's details of each failure only when asked for.
void TstSync::stderrHoldsALinePerFailedOrder()
{
    QFETCH(QStringList, arguments);
    const bool json = arguments.contains(QStringLiteral("--json"));
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    const qint64 t = hoursAgo(3);
    service->setOrders({ServiceOrder::json(1, t, {QStringLiteral("SKU-1")}), ServiceOrder::json(2, t + 1, {QStringLiteral("SKU-404")}),
                        ServiceOrder::json(3, t + 2, {}), ServiceOrder::json(4, t + 3, {QStringLiteral("SKU-2")})});

    const Run r = run(arguments);
    QVERIFY2(r.code == 0 || r.code == 1, qPrintable(describe(r)));
    QCOMPARE(docs(), 2);
    const QStringList errLines = r.err.split(u'\n', Qt::SkipEmptyParts);
    QStringList orderLines;
    for (const QString &line : errLines)
        if (line.startsWith(u"Comanda "))
            orderLines << line;
    QCOMPARE(orderLines.size(), 2);
    static const QRegularExpression failureLine(QStringLiteral("^Comanda (\\d+): esuata \\((.+?)\\): (.*)$"));
    QStringList shownClasses;
    for (int i = 0; i < 2; ++i) {
        const int id = 2 + i;
        const QRegularExpressionMatch match = failureLine.match(orderLines.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(orderLines.at(i)));
        QCOMPARE(match.captured(1).toInt(), id);
        QVERIFY2(classTexts.contains(match.captured(2)), qPrintable(orderLines.at(i)));
        QCOMPARE(match.captured(3),
                 erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = %1").arg(id)).simplified());
        shownClasses << match.captured(2);
    }
    QVERIFY2(orderLines.at(0).contains(u"SKU-404"), qPrintable(orderLines.at(0)));
    QCOMPARE(r.err.contains(u"CONTEXT:") && r.err.contains(u"LOCATION:"), verbose);
    if (!verbose)
        QCOMPARE(errLines, orderLines);

    if (json) {
        QCOMPARE(r.lines().size(), 1);
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(object.value(QStringLiteral("exit_code")).toInt(-1), r.code);
        QCOMPARE(object.value(QStringLiteral("failed")).toInt(), 2);
        const QJsonObject byClass = object.value(QStringLiteral("failed_by_class")).toObject();
        QCOMPARE(byClass.keys(), (QStringList{QStringLiteral("needs_attention"), QStringLiteral("transient"),
                                              QStringLiteral("waits_for_mapping")}));
        const QJsonObject skipped = object.value(QStringLiteral("skipped")).toObject();
        QCOMPARE(skipped.keys(), (QStringList{QStringLiteral("needs_attention"), QStringLiteral("waits_for_mapping")}));
        for (const QJsonValue &count : byClass)
            QVERIFY(count.isDouble());
        for (const QJsonValue &count : skipped)
            QVERIFY(count.isDouble());
        QVERIFY(object.value(QStringLiteral("new_failures")).isDouble());
        QVERIFY(object.value(QStringLiteral("kept_aside")).isArray());
        bool somethingNew = object.value(QStringLiteral("new_failures")).toInt() > 0;
        for (const QJsonValue &kept : object.value(QStringLiteral("kept_aside")).toArray())
            somethingNew = somethingNew || kept[QStringLiteral("new")].toBool();
        QCOMPARE(r.code, somethingNew ? 1 : 0);

        const QJsonArray orders = object.value(QStringLiteral("orders")).toArray();
        QCOMPARE(orders.size(), 4);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject failure = orders.at(1 + i).toObject();
            QCOMPARE(failure.value(QStringLiteral("order_id")).toInt(), 2 + i);
            QVERIFY(failure.value(QStringLiteral("error")).isString());
            QCOMPARE(failure.value(QStringLiteral("class")).toString(), classKeys.at(classTexts.indexOf(shownClasses.at(i))));
            QVERIFY(failure.value(QStringLiteral("new")).isBool());
        }
        for (const int i : {0, 3})
            QVERIFY2(!orders.at(i).toObject().contains(QStringLiteral("class")), qPrintable(r.out));
    } else {
        QVERIFY(r.lines().contains(QStringLiteral("Esuate: 2")));
        for (const QString &classText : classTexts)
            QVERIFY2(countIn(r, classText) >= 0, qPrintable(r.out));
        const int fresh = countIn(r, QStringLiteral("din care noi (nesemnalate inainte)"));
        QVERIFY2(fresh >= 0 && fresh <= 2, qPrintable(r.out));
        QCOMPARE(r.code, fresh > 0 ? 1 : 0);
    }
}

void TstSync::longTextsAreCut_data()
{
    QTest::addColumn<bool>("fromTheService");   // the service's error answer, or the import's reason
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("service error, text") << true << QStringList();
    QTest::newRow("service error, json") << true << QStringList{QStringLiteral("--json")};
    QTest::newRow("service error, verbose") << true << QStringList{QStringLiteral("--verbose")};
    QTest::newRow("order reason, text") << false << QStringList();
    QTest::newRow("order reason, json") << false << QStringList{QStringLiteral("--json")};
}

// A text of 100 KB from elsewhere is printed once on each stream, cut to what a person reads.
void TstSync::longTextsAreCut()
{
    QFETCH(bool, fromTheService);
    QFETCH(QStringList, arguments);
    const bool json = arguments.contains(QStringLiteral("--json"));
    const QString marker = QStringLiteral("MARCAJ-");
    const QString huge = marker + QString(100 * 1024, u'x');
    if (fromTheService) {
        service->setOrders(importable(1, 1, hoursAgo(2)));
        const QJsonObject answer{{QStringLiteral("status"), QStringLiteral("ERROR")},
                                 {QStringLiteral("error_code"), QStringLiteral("ERROR_INTERNAL")},
                                 {QStringLiteral("error_message"), huge}};
        service->setFault(QJsonObject{
            {QStringLiteral("raw_base64"),
             QString::fromLatin1(QJsonDocument(answer).toJson(QJsonDocument::Compact).toBase64())}});
    } else {
        service->setOrders({ServiceOrder::json(1, hoursAgo(2), {huge})});
    }

    const Run r = run(arguments);
    if (fromTheService)
        QVERIFY2(r.code == 2, qPrintable(describe(r)));
    else
        QVERIFY2(r.code == 0 || r.code == 1, qPrintable(describe(r)));
    // Asked for, the database's details of the failed statement quote the message once more.
    const bool verbose = arguments.contains(QStringLiteral("--verbose"));
    QCOMPARE(r.err.count(marker), verbose ? 2 : 1);
    // The whole of both streams: a summary, a line, a note of the cut.
    QVERIFY2(r.out.size() + r.err.size() < 6000, qPrintable(QString::number(r.out.size() + r.err.size())));
    const QStringList errLines = r.err.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : errLines)
        QVERIFY2(line.size() <= 1700, qPrintable(line.left(200)));
    const QString cutNote = QStringLiteral("(Mesajul a fost scurtat: avea ");
    if (fromTheService) {
        QCOMPARE(errLines.constLast().count(marker), 1);
        QVERIFY2(errLines.constLast().contains(cutNote), qPrintable(errLines.constLast().right(200)));
        // The fetch history keeps the error cut the same way.
        const int kept = count(QStringLiteral("select max(length(eroare)) from log_kalvora_preluare"));
        QVERIFY2(kept > 1000 && kept <= 1700, qPrintable(QString::number(kept)));
        if (!verbose)
            QCOMPARE(errLines.size(), 1);
    } else {
        QCOMPARE(errLines.size(), 1);
        QVERIFY2(errLines.constFirst().startsWith(u"Comanda 1: esuata ("), qPrintable(errLines.constFirst().left(200)));
        QVERIFY2(errLines.constFirst().size() <= 600, qPrintable(QString::number(errLines.constFirst().size())));
        QVERIFY2(errLines.constFirst().contains(cutNote), qPrintable(errLines.constFirst()));
        QCOMPARE(docs(), 0);
    }
    if (json) {
        QCOMPARE(r.out.count(marker), 1);
        const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QString text = fromTheService
            ? object.value(QStringLiteral("error")).toString()
            : object.value(QStringLiteral("orders")).toArray().at(0)[QStringLiteral("error")].toString();
        QVERIFY2(text.contains(marker) && text.contains(cutNote), qPrintable(r.out.left(2000)));
        QVERIFY2(text.size() <= 1700, qPrintable(QString::number(text.size())));
    } else if (!fromTheService) {
        QCOMPARE(r.out.count(marker), 1);
        const QString line = r.lines().constFirst();
        QVERIFY2(line.startsWith(u"Comanda 1: esuata: ") && line.size() <= 600, qPrintable(line));
    } else {
        QCOMPARE(r.out, QString());
    }
}

void TstSync::passwordFileOfAnotherKind_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");   // %FILE% stands for its path

    const QString notRegular = QStringLiteral("Fisierul cu parola %FILE% nu este un fisier obisnuit (ci un dosar, un pipe sau "
                                              "un dispozitiv): dati un fisier text cu parola pe prima linie.");
#ifdef Q_OS_UNIX
    // Windows has no named pipes in the file system and no /dev, and its links are shortcuts.
    QTest::newRow("named pipe") << "pipe" << notRegular;
    QTest::newRow("link to /dev/zero") << "zero" << notRegular;
    QTest::newRow("link to a named pipe") << "link to pipe" << notRegular;
#endif
    QTest::newRow("300 MB sparse file") << "sparse"
                                        << "Fisierul cu parola %FILE% este prea mare (peste 65536 octeti): el tine doar "
                                           "parola, pe prima linie.";
    QTest::newRow("folder") << "folder" << notRegular;
    // What was given may be the password itself: not repeated.
    QTest::newRow("missing") << "missing"
                             << "Fisierul cu parola dat la --password-file nu exista (numele lui nu se afiseaza: poate fi "
                                "chiar parola, data din greseala).";
}

// Whatever is named as the password file, the run ends at once with a message that says what
// is wrong with it, and never waits on a pipe or reads a huge file.
void TstSync::passwordFileOfAnotherKind()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    const QString path = folder->filePath(QStringLiteral("parola-secreta"));
#ifdef Q_OS_UNIX
    if (setup == u"pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (setup == u"zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (setup == u"link to pipe") {
        const QString pipe = folder->filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(QFile::link(pipe, path));
    }
#endif
    if (setup == u"sparse") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(300LL * 1024 * 1024));
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    } else if (setup == u"folder") {
        QVERIFY(QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    message.replace(QStringLiteral("%FILE%"), path);

    QElapsedTimer clock;
    clock.start();
    const Run r = run({QStringLiteral("--no-password-file"), QStringLiteral("--password-file"), path});
    // Only a hang or a read of the whole file takes this long: the bound is there so that one
    // fails here rather than at the test's time-out.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(r.code == 2, qPrintable(describe(r)));
    QCOMPARE(r.err, message + u'\n');
    QCOMPARE(r.out, QString());
    QCOMPARE(service->requests().size(), 0);
    if (setup == u"missing")
        QVERIFY(!r.err.contains(u"parola-secreta"));
}

void TstSync::argumentsAreNotRepeated_data()
{
    QTest::addColumn<QStringList>("arguments");   // after --company, --user and --password-file (7th on)
    QTest::addColumn<QString>("message");         // %POS% stands for the 7th, the 8th after --json
    QTest::addColumn<QString>("secret");          // never printed; empty: nothing to hide

    const QString seeHelp = QStringLiteral(" (wkalvora-sync --help arata optiunile).");
    const QString atSeven = QStringLiteral(" la pozitia %POS% in linia de comanda; nu se afiseaza, fiindca poate fi o parola "
                                           "scrisa gresit") + seeHelp;
    const QString refusedArgv = QStringLiteral(
        "Parola nu se da in linia de comanda, unde o pot citi toti utilizatorii calculatorului: folositi "
        "--password-file (fisier cu drepturi 600) sau variabila de mediu WKALVORA_PASSWORD.");
    const QString secret = QStringLiteral("parola1");
    QTest::newRow("-p glued to the password") << QStringList{QStringLiteral("-pparola1")} << refusedArgv << secret;
    QTest::newRow("a stray word") << QStringList{secret} << QStringLiteral("Argument neasteptat") + atSeven << secret;
    QTest::newRow("after --") << QStringList{QStringLiteral("--"), secret} << QStringLiteral("Argument neasteptat") + atSeven
                              << secret;
    QTest::newRow("a misspelt option") << QStringList{QStringLiteral("--compnay"), QStringLiteral("ACME")}
                                       << QStringLiteral("Optiune necunoscuta: --compnay") + seeHelp << QString();
    QTest::newRow("a misspelt option with a value") << QStringList{QStringLiteral("--compnay=parola1")}
                                                    << QStringLiteral("Optiune necunoscuta: --compnay") + seeHelp << secret;
    QTest::newRow("an unknown option with digits") << QStringList{QStringLiteral("--parola1")}
                                                   << QStringLiteral("Optiune necunoscuta") + atSeven << secret;
    QTest::newRow("an unknown single-dash option") << QStringList{QStringLiteral("-xparola1")}
                                                   << QStringLiteral("Optiune necunoscuta") + atSeven << secret;
    QTest::newRow("an unknown option in capitals") << QStringList{QStringLiteral("--PAROLA")}
                                                   << QStringLiteral("Optiune necunoscuta") + atSeven
                                                   << QStringLiteral("PAROLA");
    QTest::newRow("a value given to a flag") << QStringList{QStringLiteral("--fetch-only=parola1")}
                                             << QStringLiteral("Optiunea --fetch-only nu primeste o valoare") + seeHelp << secret;
    QTest::newRow("a word as the days") << QStringList{QStringLiteral("--days"), secret}
                                        << "--days cere un numar de zile intre 0 si 36500." << secret;
    QTest::newRow("a number out of range as the days") << QStringList{QStringLiteral("--days"), QStringLiteral("99999")}
                                                       << "--days cere un numar de zile intre 0 si 36500, nu 99999." << QString();
    QTest::newRow("a re-check asked and refused at once")
        << QStringList{QStringLiteral("--recheck"), QStringLiteral("--no-recheck")}
        << QStringLiteral("Optiunile --recheck si --no-recheck nu se dau impreuna") + seeHelp << QString();
    QTest::newRow("no value after the last option") << QStringList{QStringLiteral("--days")}
                                                    << QStringLiteral("Lipseste valoarea optiunii --days") + seeHelp << QString();
    QTest::newRow("the password named as its file")
        << QStringList{QStringLiteral("--no-password-file"), QStringLiteral("--password-file"), secret}
        << "Fisierul cu parola dat la --password-file nu exista (numele lui nu se afiseaza: poate fi chiar parola, data din "
           "greseala)."
        << secret;
}

// An argument the program does not take may be a password typed in the wrong place: the message
// says where it is, and never what it is.
void TstSync::argumentsAreNotRepeated()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QString, secret);
    service->setOrders(importable(1, 1, hoursAgo(2)));

    for (const bool json : {false, true}) {
        // Ahead of the others, so that it cannot pass for their value.
        const Run r = run(json ? QStringList{QStringLiteral("--json")} + arguments : arguments);
        const QString expected = QString(message).replace(QStringLiteral("%POS%"), json ? QStringLiteral("8") : QStringLiteral("7"));
        QVERIFY2(r.code == 2, qPrintable(describe(r)));
        QCOMPARE(r.err, expected + u'\n');
        if (json)
            QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("error")).toString(), expected);
        else
            QCOMPARE(r.out, QString());
        if (!secret.isEmpty())
            QVERIFY2(!r.out.contains(secret) && !r.err.contains(secret), qPrintable(describe(r)));
    }
    QCOMPARE(service->requests().size(), 0);
    QCOMPARE(logged(), 0);
}

// --help is what an administrator reads when setting up the scheduled run: it says, as this
// system has them, what keeps the password file to its owner, where libpq finds the directory's
// password, and how a run is stopped.
void TstSync::helpSaysHowThePasswordIsKept()
{
    const Run r = run({QStringLiteral("--help")});
    QVERIFY2(r.code == 0, qPrintable(describe(r)));
    QCOMPARE(r.err, QString());
#ifdef Q_OS_WIN
    const QStringList told{QStringLiteral("octeti,\npastrat in profilul utilizatorului (de exemplu in %APPDATA%), pe care "
                                          "Windows\nil lasa doar lui si administratorilor.\n"),
                           QStringLiteral("kyv din PGPASSFILE sau %APPDATA%\\postgresql\\pgpass.conf.\n"),
                           QStringLiteral("  4  oprit (Ctrl+C sau Ctrl+Break): ")};
#else
    const QStringList told{QStringLiteral("octeti,\ncitibil doar de proprietar (chmod 600).\n"),
                           QStringLiteral("kyv din PGPASSFILE sau ~/.pgpass.\n"),
                           QStringLiteral("  4  oprit (un semnal: SIGINT, SIGTERM): ")};
#endif
    for (const QString &text : told)
        QVERIFY2(r.out.contains(text), qPrintable(text + QStringLiteral("\nnot in:\n") + r.out));
    QCOMPARE(service->requests().size(), 0);
}

// A token written as the user info of the service's address is hidden in every message that
// names the address, the database's details included.
void TstSync::userInfoOfTheAddressIsHidden()
{
    service->setOrders(importable(1, 1, hoursAgo(2)));
    service->setFault(QJsonObject{{QStringLiteral("status"), 500}});
    const qsizetype authority = service->url().indexOf(QStringLiteral("://")) + 3;
    erp->setServiceConfig(QString(service->url()).insert(authority, QStringLiteral("SECRET-TOKEN@")), service->token());
    const QString message = QStringLiteral("Serverul %1 a raspuns cu eroarea HTTP 500 Internal Server Error.")
                                .arg(QString(service->url()).insert(authority, QStringLiteral("***@")));

    for (const QStringList &arguments : {QStringList(), QStringList{QStringLiteral("--json")},
                                         QStringList{QStringLiteral("--verbose")}}) {
        const Run r = run(arguments);
        QVERIFY2(r.code == 2, qPrintable(describe(r)));
        QCOMPARE(r.err.split(u'\n', Qt::SkipEmptyParts).constLast(), message);
        QVERIFY2(!r.out.contains(u"SECRET") && !r.err.contains(u"SECRET"), qPrintable(describe(r)));
    }
    QVERIFY(!service->requests().isEmpty());
}

void TstSync::companyBusyChangesNothing()
{
    service->setOrders(importable(1, 3, hoursAgo(2)));
    const QString busy = CompanyWorkLock::Busy::message();
    {
        // Another workstation's fetch, as its session holds the company's lock.
        PgConnection other(QStringLiteral("otherWorkstation"));
        erp->configure(other);
        other.exec("select pg_advisory_lock($1::bigint)", {PgParam::from(CompanyWorkLock::key, FieldType::Int64)});

        for (const QStringList &arguments : {QStringList(), QStringList{QStringLiteral("--fetch-only")}}) {
            const Run refused = run(arguments);
            QVERIFY2(refused.code == 3, qPrintable(describe(refused)));
            QCOMPARE(refused.err.trimmed(), busy);
            QCOMPARE(refused.out, QString());
        }
        const Run json = run({QStringLiteral("--json")});
        QCOMPARE(json.code, 3);
        QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("error")).toString(), busy);
        QCOMPARE(service->requests().size(), 0);
        QCOMPARE(logged(), 0);
        QCOMPARE(docs(), 0);
        // Given back before the session ends: a closed session's backend may keep it a moment longer.
        other.exec("select pg_advisory_unlock($1::bigint)", {PgParam::from(CompanyWorkLock::key, FieldType::Int64)});
    }
    // The other workstation is done.
    const Run after = run();
    QVERIFY2(after.code == 0, qPrintable(describe(after)));
    QCOMPARE(docs(), 3);
}

// Two processes really racing: either one finds the other at work (3, nothing done by it) or
// they happened to run one after the other (both 0, the second finding nothing to do). Either
// way each order has exactly one document.
void TstSync::twoRunsStartedTogether()
{
    const QString busy = CompanyWorkLock::Busy::message();
    int first = 1;
    // The shop's orders keep their confirmation times from round to round, as a shop's do.
    const qint64 t0 = hoursAgo(6);
    for (int round = 0; round < 3; ++round) {
        service->setOrders(importable(1, first + 39, t0));
        QProcess *a = start();
        QProcess *b = start();
        const Run ra = finish(*a);
        const Run rb = finish(*b);
        QList<int> codes{ra.code, rb.code};
        std::sort(codes.begin(), codes.end());
        QVERIFY2(codes == (QList<int>{0, 0}) || codes == (QList<int>{0, 3}), qPrintable(describe(ra) + describe(rb)));
        for (const Run *r : {&ra, &rb}) {
            if (r->code == 3) {
                QCOMPARE(r->err.trimmed(), busy);
                QCOMPARE(r->out, QString());
            }
        }
        const auto importedBy = [](const Run &r) {
            const QStringList lines = r.lines();
            for (const QString &line : lines)
                if (line.startsWith(u"Importate: "))
                    return line.mid(11).toInt();
            return 0;
        };
        QCOMPARE(importedBy(ra) + importedBy(rb), 40);
        QCOMPARE(docs(), first + 39);
        first += 40;
    }
    QCOMPARE(logged(), 120);
    checkDocumentsWhole();
}

// A stop while an order's import waits on another session's lock (the test holds the third
// order's log row): the stop reaches that statement, the order is rolled back, the next is not
// started.
void TstSync::stoppedWhileAnImportWaits()
{
    service->setOrders(importable(1, 30, hoursAgo(4)));
    const Run fetched = run({QStringLiteral("--fetch-only")});
    QVERIFY2(fetched.code == 0, qPrintable(describe(fetched)));
    QCOMPARE(logged(), 30);
    QCOMPARE(docs(), 0);

    PgConnection blocker(QStringLiteral("blocker"));
    erp->configure(blocker);
    blocker.exec("begin");
    blocker.exec("select 1 from log_kalvora where id_doc = 3 for update");
    QProcess *sync = start();
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                                   "and wait_event_type = 'Lock'")),
                              1, 60000);
    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(stop(*sync), QString());
    // The stop reaches the statement that waits on the other session's lock: the server rolls
    // order 3 back and the run ends within seconds, while the lock is still held.
    const Run stopped = finish(*sync);
    QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
    blocker.exec("rollback");
    QVERIFY2(stopped.code == 4, qPrintable(describe(stopped)));
    const QStringList lines = stopped.lines();
    QVERIFY(lines.value(0).startsWith(u"Comanda 1: importata"));
    QVERIFY(lines.value(1).startsWith(u"Comanda 2: importata"));
    QCOMPARE(lines.value(2), QStringLiteral("Oprit la cerere (semnal); ce s-a facut pana aici ramane."));
    QVERIFY(lines.contains(QStringLiteral("Importate: 2")));
    QCOMPARE(docs(), 2);
    QCOMPARE(count(QStringLiteral("select count(*) from log_kalvora_import where id_doc = 3")), 0);
    checkDocumentsWhole();

    const Run next = run();
    QVERIFY2(next.code == 0, qPrintable(describe(next)));
    QVERIFY(next.lines().contains(QStringLiteral("Importate: 28")));
    QVERIFY(next.lines().contains(QStringLiteral("Aveau deja document: 2")));
    QCOMPARE(docs(), 30);
    checkDocumentsWhole();
}

// A stop while the second page comes slowly: that request is aborted, the first page stays
// logged, the third is not asked for, nothing is imported; the next run fetches the rest and
// imports everything.
void TstSync::stoppedBetweenTwoPages()
{
    service->setOrders(importable(1, 250, hoursAgo(30)));
    service->setFault(QJsonObject{{QStringLiteral("page"), 2}, {QStringLiteral("trickle_bytes"), 1000},
                                  {QStringLiteral("trickle_ms"), 100}});
    QProcess *sync = start({QStringLiteral("--json")});
    QTRY_COMPARE_WITH_TIMEOUT(logged(), 100, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(service->requests().size(), 2, 10000);
    QCOMPARE(stop(*sync), QString());
    const Run stopped = finish(*sync);
    QVERIFY2(stopped.code == 4, qPrintable(describe(stopped)));
    const QJsonObject json = QJsonDocument::fromJson(stopped.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("exit_code")).toInt(), 4);
    QCOMPARE(json.value(QStringLiteral("stopped")).toBool(), true);
    QCOMPARE(json.value(QStringLiteral("pages")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("orders_fetched")).toInt(), 100);
    QCOMPARE(json.value(QStringLiteral("orders_new")).toInt(), 100);
    QCOMPARE(json.value(QStringLiteral("imported")).toInt(-1), 0);
    QCOMPARE(service->requests().size(), 2);
    QCOMPARE(logged(), 100);
    QCOMPARE(docs(), 0);

    service->reset();
    const Run next = run();
    QVERIFY2(next.code == 0, qPrintable(describe(next)));
    QCOMPARE(logged(), 250);
    QCOMPARE(docs(), 250);
    checkDocumentsWhole();
}

// Twenty runs over a service whose orders grow between runs, some confirmed in the same second as
// the latest order of the run before, with a failing service in some runs: after the last clean
// run the log holds exactly the service's orders, each with one document.
void TstSync::soakOverAChangingService()
{
    const QList<QJsonObject> faults{
        QJsonObject{{QStringLiteral("status"), 500}},
        QJsonObject{{QStringLiteral("body"), QStringLiteral("malformed")}},
        QJsonObject{{QStringLiteral("drop"), true}},
        QJsonObject{{QStringLiteral("page"), 2}, {QStringLiteral("status"), 503}},
    };
    QJsonArray book;
    qint64 nextId = 1;
    qint64 latest = hoursAgo(48);
    for (int runNo = 0; runNo < 20; ++runNo) {
        // New orders: the first in the second of the latest one so far, the rest after it; the
        // first round brings more than a page.
        const int added = runNo == 0 ? 130 : 3 + runNo % 5;
        for (int i = 0; i < added; ++i) {
            if (i > 0)
                latest += 1 + (i % 3 == 0 ? 0 : 7);
            book.append(ServiceOrder::json(nextId++, latest, {QStringLiteral("SKU-1"), QStringLiteral("SKU-2")}));
        }
        service->reset();
        service->setOrders(book);
        const bool faulty = runNo % 3 == 1 && runNo < 19;
        if (faulty)
            service->setFault(faults.at((runNo / 3) % faults.size()));
        const Run r = run();
        if (faulty) {
            QVERIFY2(r.code == 2 || r.code == 0, qPrintable(describe(r)));
            // A fault on page 2 can only strike a run that has two pages.
            if (r.code == 0)
                QVERIFY2(faults.at((runNo / 3) % faults.size()).contains(QStringLiteral("page")), qPrintable(describe(r)));
        } else {
            QVERIFY2(r.code == 0, qPrintable(QStringLiteral("run %1: ").arg(runNo) + describe(r)));
        }
    }
    QSet<qint64> serviceIds;
    for (const QJsonValue &o : book)
        serviceIds.insert(o[QStringLiteral("order_id")].toInteger());
    const QString text = erp->scalar(QStringLiteral("select string_agg(id_doc::text, ',' order by id_doc) from log_kalvora"));
    QSet<qint64> loggedIds;
    for (const QString &id : text.split(u','))
        loggedIds.insert(id.toLongLong());
    QCOMPARE(loggedIds.size(), serviceIds.size());
    QCOMPARE(loggedIds, serviceIds);
    QCOMPARE(docs(), int(serviceIds.size()));
    checkDocumentsWhole();
}

QTEST_GUILESS_MAIN(TstSync)
#include "tst_sync.moc"
