// Many companies served by runs of wkalvora-sync that share them through the company directory:
// the real program, started as processes, on twelve company databases of the test cluster and our
// order service. Who served what, and when, is read from each company's own fetch history and from
// the directory's.

#include "OrderServiceProcess.h"
#include "ServiceOrder.h"
#include "SyncDirectory.h"
#include "TestCluster.h"
#include "CompanyWorkLock.h"
#include "PgConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const QString kUser = QStringLiteral("ion");
const QString kPassword = QStringLiteral("parola-ion");

// How a company of the test goes wrong, if it does.
enum class Kind { Good, Unreachable, RefusedToken, NoRight };

struct Company
{
    QString name;
    Kind kind = Kind::Good;
    std::unique_ptr<TestDb> db;
};

struct Run
{
    int code = -1;
    QString out;
    QString err;
    QJsonObject json;
};

QString describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(run.code).arg(run.out.left(6000), run.err.left(4000));
}

qint64 hoursAgo(int hours)
{
    return QDateTime::currentSecsSinceEpoch() - qint64(hours) * 3600;
}

QJsonArray importable(qint64 first, int count, qint64 t0)
{
    QJsonArray orders;
    for (int i = 0; i < count; ++i)
        orders.append(ServiceOrder::json(first + i, t0 + i, {QStringLiteral("SKU-1"), QStringLiteral("SKU-2")}));
    return orders;
}

// A port of 127.0.0.1 where nothing listens: a company database that cannot be reached.
int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    return server.serverPort();
}

} // namespace

class TstSyncCompanies : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void threeRunsShareEachRound();
    void killedRunLeavesItsCompanyToTheNext();
    void busyCompanyWaitsForTheNextRound();

private:
    void addCompany(const QString &name, Kind kind);
    QProcess *start(const QStringList &companies, int jobs);
    Run finish(QProcess &process);
    QString directory(const QString &sql) const { return sync->scalar(sql); }
    // The company's documents are whole and each order has one.
    void checkDocuments(const Company &company, int orders);
    // No two services of a company overlapped, in its own fetch history and in the directory's.
    void checkNeverTwiceAtOnce(const Company &company);

    std::unique_ptr<SyncDirectory> sync;
    std::vector<Company> companies;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<QTemporaryDir> folder;
    QString passwordFile;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TstSyncCompanies::init()
{
    sync = std::make_unique<SyncDirectory>();
    service = std::make_unique<OrderServiceProcess>();
    folder = std::make_unique<QTemporaryDir>();
    passwordFile = folder->filePath(QStringLiteral("parola"));
    QVERIFY(SyncDirectory::writePasswordFile(passwordFile, kPassword));
}

void TstSyncCompanies::cleanup()
{
    for (auto &p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
        }
    }
    processes.clear();
    companies.clear();
    service.reset();
    folder.reset();
    sync.reset();
}

void TstSyncCompanies::addCompany(const QString &name, Kind kind)
{
    Company company{name, kind, std::make_unique<TestDb>()};
    sync->addCompany(name, *company.db, kUser, kPassword, kind == Kind::Unreachable ? closedPort() : 0,
                     kind != Kind::NoRight);
    company.db->setServiceConfig(service->url(), kind == Kind::RefusedToken ? QStringLiteral("alt-token") : service->token());
    companies.push_back(std::move(company));
}

// A run over the companies named, or over every company of the directory when none is.
QProcess *TstSyncCompanies::start(const QStringList &names, int jobs)
{
    QStringList arguments{QStringLiteral("--user"), kUser, QStringLiteral("--password-file"), passwordFile,
                          QStringLiteral("--json"), QStringLiteral("--jobs"), QString::number(jobs)};
    if (names.isEmpty())
        arguments << QStringLiteral("--all-companies");
    for (const QString &name : names)
        arguments << QStringLiteral("--company") << name;
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(SyncDirectory::programEnvironment());
    process->start(SyncDirectory::program(), arguments);
    processes.push_back(std::move(process));
    return processes.back().get();
}

Run TstSyncCompanies::finish(QProcess &process)
{
    Run result;
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish");
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.json = QJsonDocument::fromJson(result.out.toUtf8()).object();
    return result;
}

void TstSyncCompanies::checkDocuments(const Company &company, int orders)
{
    const TestDb &db = *company.db;
    QCOMPARE(db.count(QStringLiteral("select count(*) from log_kalvora")), orders);
    QCOMPARE(db.count(QStringLiteral("select count(distinct id_doc_kalvora) from doc")), orders);
    QCOMPARE(db.count(QStringLiteral("select count(*) from doc")), orders);
    QCOMPARE(db.count(SyncDirectory::partialDocumentsSql), 0);
}

void TstSyncCompanies::checkNeverTwiceAtOnce(const Company &company)
{
    if (company.kind == Kind::Good)
        QCOMPARE(company.db->count(QStringLiteral(
                     "select count(*) from log_kalvora_preluare a join log_kalvora_preluare b on a.id < b.id "
                     "and a.data_start < b.data_sfarsit and b.data_start < a.data_sfarsit")),
                 0);
    QCOMPARE(directory(QStringLiteral("select count(*) from kalvora_sync_istoric a join kalvora_sync_istoric b on a.id < b.id "
                                      "and a.nume_firma = b.nume_firma and a.inceput < b.sfarsit and b.inceput < a.sfarsit "
                                      "where a.nume_firma = '%1'")
                           .arg(company.name)),
             QStringLiteral("0"));
}

// Twelve companies, three of which cannot be served (a database nobody answers on, a token the
// order service refuses, a user without the right to the program), and three runs started
// together, with one, two and three jobs: every company is served once in the round, by one of
// them; each failing company is reported with its reason by the run that met it, and the others
// are served in full. The next round, started together again, serves each once more.
void TstSyncCompanies::threeRunsShareEachRound()
{
    for (int i = 1; i <= 12; ++i) {
        const Kind kind = i == 4 ? Kind::Unreachable : i == 7 ? Kind::RefusedToken : i == 10 ? Kind::NoRight : Kind::Good;
        addCompany(QStringLiteral("FIRMA %1").arg(i, 2, 10, QLatin1Char('0')), kind);
    }
    // What each failure's message says.
    const auto reason = [](Kind kind) {
        return kind == Kind::Unreachable ? QStringLiteral("baza de date a companiei")
            : kind == Kind::RefusedToken ? QStringLiteral("Token invalid.")
                                         : QStringLiteral("nu este disponibila pentru user-ul ion");
    };

    const qint64 t0 = hoursAgo(6);
    for (int round = 1; round <= 2; ++round) {
        const int orders = round == 1 ? 20 : 30;
        service->setOrders(importable(1, orders, t0));
        QList<QProcess *> started;
        for (int jobs = 1; jobs <= 3; ++jobs)
            started << start({}, jobs);
        QList<Run> runs;
        for (QProcess *process : started)
            runs << finish(*process);

        QHash<QString, QJsonObject> servedBy;
        QString all;
        for (const Run &run : runs) {
            all += describe(run);
            QVERIFY2(run.json.value(QStringLiteral("round")).toInt() == round, qPrintable(describe(run)));
            bool metAFailure = false;
            for (const QJsonValue &value : run.json.value(QStringLiteral("companies")).toArray()) {
                const QJsonObject company = value.toObject();
                const QString name = company.value(QStringLiteral("company")).toString();
                QVERIFY2(!servedBy.contains(name), qPrintable(name + QStringLiteral(" twice in the round\n") + all));
                servedBy.insert(name, company);
                metAFailure = metAFailure || company.value(QStringLiteral("status")) == QLatin1String("esuata");
            }
            // The run's code: 2 when one of its companies could not be served, else nothing new.
            QVERIFY2(run.code == (metAFailure ? 2 : 0), qPrintable(describe(run)));
        }
        QCOMPARE(servedBy.size(), 12);
        for (const Company &company : companies) {
            const QJsonObject served = servedBy.value(company.name);
            if (company.kind == Kind::Good) {
                QVERIFY2(served.value(QStringLiteral("status")) == QLatin1String("servita"), qPrintable(company.name + all));
                QCOMPARE(served.value(QStringLiteral("imported")).toInt(), round == 1 ? 20 : 10);
                QCOMPARE(served.value(QStringLiteral("exit_code")).toInt(), 0);
                checkDocuments(company, orders);
                QCOMPARE(company.db->count(QStringLiteral("select count(*) from log_kalvora_preluare")), round);
            } else {
                QVERIFY2(served.value(QStringLiteral("status")) == QLatin1String("esuata"), qPrintable(company.name + all));
                QCOMPARE(served.value(QStringLiteral("exit_code")).toInt(), 2);
                const QString error = served.value(QStringLiteral("error")).toString();
                QVERIFY2(error.contains(reason(company.kind)), qPrintable(company.name + u' ' + error));
                // On stderr too, after the company's name.
                bool told = false;
                for (const Run &run : runs)
                    told = told || run.err.contains(company.name + QStringLiteral(": ") + error);
                QVERIFY2(told, qPrintable(all));
            }
            QCOMPARE(directory(QStringLiteral("select count(*) from kalvora_sync_istoric where nume_firma = '%1' and runda = %2")
                                   .arg(company.name)
                                   .arg(round)),
                     QStringLiteral("1"));
            checkNeverTwiceAtOnce(company);
        }
    }
}

// A run killed (SIGKILL) in the middle of a company, its second page awaited: the next run, started
// at once, serves that company (its claim and the company's work lock went with the dead run's
// sessions, nothing waits for a time-out) and the rest of the round; every order ends up logged
// and imported once.
void TstSyncCompanies::killedRunLeavesItsCompanyToTheNext()
{
    const QStringList names{QStringLiteral("ALFA"), QStringLiteral("BETA"), QStringLiteral("GAMA")};
    for (const QString &name : names)
        addCompany(name, Kind::Good);
    service->setOrders(importable(1, 250, hoursAgo(6)));
    // Every page waits: the run is caught between two of them.
    service->setFault(QJsonObject{{QStringLiteral("delay_ms"), 600}});

    QProcess *doomed = start(names, 1);
    const Company &first = companies.front();
    QTRY_VERIFY_WITH_TIMEOUT(first.db->count(QStringLiteral("select count(*) from log_kalvora")) >= 100, 60000);
    QCOMPARE(directory(QStringLiteral("select rulare like '%:%1/1' from kalvora_sync_firma where nume_firma = 'ALFA'")
                           .arg(doomed->processId())),
             QStringLiteral("t"));
    doomed->kill();
    QVERIFY(doomed->waitForFinished());
    QCOMPARE(directory(QStringLiteral("select count(*) from kalvora_sync_istoric")), QStringLiteral("0"));

    QElapsedTimer next;
    next.start();
    const Run run = finish(*start(names, 1));
    QVERIFY2(run.code == 0, qPrintable(describe(run)));
    QCOMPARE(run.json.value(QStringLiteral("round")).toInt(), 1);
    const QJsonArray served = run.json.value(QStringLiteral("companies")).toArray();
    QCOMPARE(served.size(), 3);
    // The company the dead run held goes first: it has never ended a service.
    QCOMPARE(served.at(0).toObject().value(QStringLiteral("company")).toString(), QStringLiteral("ALFA"));
    for (const QJsonValue &value : served)
        QVERIFY2(value.toObject().value(QStringLiteral("status")) == QLatin1String("servita"), qPrintable(describe(run)));
    // Three companies of three pages, each page awaited 0.6 s: far below the two minutes after
    // which the server would have let a lock of a silent client go.
    QVERIFY2(next.elapsed() < 60000, qPrintable(QString::number(next.elapsed())));
    for (const Company &company : companies) {
        checkDocuments(company, 250);
        checkNeverTwiceAtOnce(company);
    }
    // The dead run's fetch of ALFA ended nowhere; the next one's did.
    QCOMPARE(first.db->count(QStringLiteral("select count(*) from log_kalvora_preluare")), 1);
}

// Workstations fetching for a company: the run skips it as busy and serves the others, and the
// company counts as ended in the round; the run's code is 3 only when every company it reached was
// busy. Once free, a company skipped is served first in the next round.
void TstSyncCompanies::busyCompanyWaitsForTheNextRound()
{
    const QStringList names{QStringLiteral("ALFA"), QStringLiteral("BETA")};
    for (const QString &name : names)
        addCompany(name, Kind::Good);
    service->setOrders(importable(1, 5, hoursAgo(3)));
    const QString busy = CompanyWorkLock::Busy::message();
    const auto fetching = [](const Company &company) {
        auto workstation = std::make_unique<PgConnection>(QStringLiteral("otherWorkstation"));
        company.db->configure(*workstation);
        workstation->exec("select pg_advisory_lock($1::bigint)", {PgParam::from(CompanyWorkLock::key, FieldType::Int64)});
        return workstation;
    };
    const auto done = [](PgConnection &workstation) {
        // Given back before the session ends: a closed session's backend may keep it a moment longer.
        workstation.exec("select pg_advisory_unlock($1::bigint)", {PgParam::from(CompanyWorkLock::key, FieldType::Int64)});
    };
    const auto statuses = [](const Run &run) {
        QStringList list;
        for (const QJsonValue &value : run.json.value(QStringLiteral("companies")).toArray())
            list << value.toObject().value(QStringLiteral("company")).toString() + u' '
                    + value.toObject().value(QStringLiteral("status")).toString();
        return list;
    };
    const Company &alfa = companies.front();
    const Company &beta = companies.back();

    std::unique_ptr<PgConnection> onAlfa = fetching(alfa);
    const Run first = finish(*start(names, 1));
    QVERIFY2(first.code == 0, qPrintable(describe(first)));
    QCOMPARE(statuses(first), (QStringList{QStringLiteral("ALFA ocupata"), QStringLiteral("BETA servita")}));
    QCOMPARE(first.json.value(QStringLiteral("companies_busy")).toInt(), 1);
    QCOMPARE(first.json.value(QStringLiteral("companies_served")).toInt(), 1);
    const QJsonObject skipped = first.json.value(QStringLiteral("companies")).toArray().at(0).toObject();
    QCOMPARE(skipped.value(QStringLiteral("exit_code")).toInt(), 3);
    QCOMPARE(skipped.value(QStringLiteral("error")).toString(), busy);
    QCOMPARE(alfa.db->count(QStringLiteral("select count(*) from log_kalvora")), 0);
    checkDocuments(beta, 5);

    // Both busy: nothing served, 3, which is no failure.
    std::unique_ptr<PgConnection> onBeta = fetching(beta);
    const Run second = finish(*start(names, 1));
    QVERIFY2(second.code == 3, qPrintable(describe(second)));
    QCOMPARE(second.json.value(QStringLiteral("round")).toInt(), 2);
    QCOMPARE(statuses(second), (QStringList{QStringLiteral("ALFA ocupata"), QStringLiteral("BETA ocupata")}));
    done(*onAlfa);
    done(*onBeta);

    const Run third = finish(*start(names, 1));
    QVERIFY2(third.code == 0, qPrintable(describe(third)));
    QCOMPARE(third.json.value(QStringLiteral("round")).toInt(), 3);
    QCOMPARE(statuses(third), (QStringList{QStringLiteral("ALFA servita"), QStringLiteral("BETA servita")}));
    checkDocuments(alfa, 5);
    checkDocuments(beta, 5);
}

QTEST_GUILESS_MAIN(TstSyncCompanies)
#include "tst_synccompanies.moc"
