// What serving many companies in one run of wkalvora-sync gives over syncing each alone, measured
// in one run, and which part of the work would bind on a bigger server.
//
// Twenty companies, each its own ERP database on the test cluster and its own order service (our
// wk-orderservice, one process a company: each company is its own shop account at the service, and
// the remote service answers its shops side by side; one process of ours, single-threaded, would
// make the test's service a queue shared by every company that a real run does not meet). Each
// service holds 2,000 importable orders of its company (ids of its own, 20 pages of 100), confirmed
// over the last two days.
//
// Baseline: the sum of the single-company floors, each company synced alone by the real program,
// `wkalvora-sync --company X`, on fresh databases: its first run, which fetches and imports the
// 2,000 orders. kFloorSample of them are measured, one after the other (all twenty); with fewer,
// the sum over twenty is their mean times twenty, and both are printed.
// Ours: `--all-companies` with --jobs 1, 2 and 4, and two runs of --jobs 2 started together, each
// on fresh company databases and a fresh directory (every order new again, round 1). Times are
// wall times of the processes, from their start to their end, start-up and logins included.
//
// Before all of them, one round of --jobs 2 not measured: the cluster has just started.
//
// The run measured is the one a scheduler starts every few minutes: the hourly re-check of recent
// orders is not due (one ran a minute before), for the floors and for ours alike; bench_recheck
// measures the re-check.
//
// CPU: the sync processes (getrusage of the children this program waited for), the order services
// (/proc/<pid>/stat of each), and the whole PostgreSQL cluster (the postmaster with the children it
// reaped, and each living child, from /proc), read before and after each configuration. From the
// CPU an order costs each part and the latency of one company's service, a model of the
// throughput on a server of K cores running K jobs.
//
// Exit code: 0 with the figures printed; non-zero when a company is not served exactly once in
// the round, a database holds other than 2,000 documents or one twice, or anything fails. Never
// because of a time.

#include "ImportableOrders.h"
#include "OrderServiceProcess.h"
#include "SyncDirectory.h"
#include "TestCluster.h"
#include "AppError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCompanies = 20;
constexpr int kOrders = 2000;
// Floors measured, spread over the list; fewer than the companies, the others are estimated from
// their mean. All twenty take about 70 s on the 2-core build machine, the whole benchmark about five
// minutes.
constexpr int kFloorSample = 20;
constexpr int kRunTimeoutMs = 15 * 60 * 1000;
const QString kUser = QStringLiteral("ion");
const QString kPassword = QStringLiteral("parola-ion");
// The program's name for the directory of companies is fixed.
const QString kDirectory = SyncDirectory::name;

void expect(bool ok, const QString &what)
{
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- CPU time from /proc and getrusage -------------------------------------------------------

struct ProcCpu
{
    qint64 parent = 0;
    QByteArray name;
    double own = 0;        // utime + stime, seconds
    double reaped = 0;     // cutime + cstime: the children it waited for
};

// Nothing when the process is gone.
std::optional<ProcCpu> procCpu(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The name may hold spaces and parentheses: the fields follow its last ')'.
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is the state (field 3 of stat(5)): field n is fields[n - 3].
    if (fields.size() < 15)
        return std::nullopt;
    static const double tick = double(sysconf(_SC_CLK_TCK));
    ProcCpu cpu;
    cpu.name = stat.mid(open + 1, close - open - 1);
    cpu.parent = fields[1].toLongLong();
    cpu.own = (fields[11].toDouble() + fields[12].toDouble()) / tick;
    cpu.reaped = (fields[13].toDouble() + fields[14].toDouble()) / tick;
    return cpu;
}

std::vector<ProcCpu> childrenOf(qint64 parent)
{
    std::vector<ProcCpu> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const std::optional<ProcCpu> cpu = procCpu(pid);
        if (cpu && cpu->parent == parent)
            children.push_back(*cpu);
    }
    return children;
}

qint64 postmasterPid()
{
    QFile file(TestCluster::instance().value(QStringLiteral("WK_PG_DATADIR")) + QStringLiteral("/postmaster.pid"));
    expect(file.open(QIODevice::ReadOnly), QStringLiteral("cannot read the test cluster's postmaster.pid"));
    const qint64 pid = file.readLine().trimmed().toLongLong();
    expect(pid > 0, QStringLiteral("postmaster.pid names no process"));
    return pid;
}

struct Cpu
{
    double sync = 0, database = 0, service = 0;
    // Every process of the machine: what the three parts leave is the rest's, which shares the cores.
    double machine = 0;
    double total() const { return sync + database + service; }
    double others() const { return machine - total(); }
    Cpu operator-(const Cpu &o) const
    {
        return {sync - o.sync, database - o.database, service - o.service, machine - o.machine};
    }
};

// The time the machine's cores were not idle (/proc/stat: user, nice, system, irq, softirq, steal).
double machineBusy()
{
    QFile file(QStringLiteral("/proc/stat"));
    expect(file.open(QIODevice::ReadOnly), QStringLiteral("cannot read /proc/stat"));
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    expect(fields.size() > 8 && fields[0] == "cpu", QStringLiteral("/proc/stat begins with no cpu line"));
    static const double tick = double(sysconf(_SC_CLK_TCK));
    double busy = 0;
    for (const int field : {1, 2, 3, 6, 7, 8})
        busy += fields[field].toDouble();
    return busy / tick;
}

// The CPU spent so far by the sync processes that ended, the cluster and the order services.
// A backend that ended is in the postmaster's reaped time, a living one in its own.
Cpu cpuNow(qint64 postmaster)
{
    Cpu cpu;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    cpu.sync = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
               + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::optional<ProcCpu> master = procCpu(postmaster);
    expect(master.has_value(), QStringLiteral("the test cluster's postmaster is gone"));
    cpu.database = master->own + master->reaped;
    for (const ProcCpu &child : childrenOf(postmaster))
        cpu.database += child.own + child.reaped;
    for (const ProcCpu &child : childrenOf(QCoreApplication::applicationPid()))
        if (child.name == "wk-orderservice")
            cpu.service += child.own;
    cpu.machine = machineBusy();
    return cpu;
}

// ---- the companies ---------------------------------------------------------------------------

struct Company
{
    QString name;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<TestDb> db;
};

QString companyName(int index)
{
    return QStringLiteral("FIRMA%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

std::vector<Company> startCompanies()
{
    std::vector<Company> companies(kCompanies);
    // Twenty seconds apart, over the two days before now: inside the import's ten days.
    const qint64 t0 = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    for (int i = 0; i < kCompanies; ++i) {
        companies[i].name = companyName(i);
        companies[i].service = std::make_unique<OrderServiceProcess>();
        companies[i].service->setOrders(
            ImportableOrders::serviceOrders(qint64(i + 1) * 1000000, kOrders, [t0](int n) { return t0 + 20 * n; }));
    }
    return companies;
}

// Every company's database made afresh (an empty order log, its user, its articles, its
// service), then the directory naming them, with no round served yet.
void freshDatabases(std::vector<Company> &companies)
{
    const TestCluster &cluster = TestCluster::instance();
    if (TestDb::adminScalar(QStringLiteral("postgres"),
                            QStringLiteral("select count(*) from pg_database where datname = '%1'").arg(kDirectory)) != u"0")
        TestDb::adminExec(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(kDirectory));
    TestDb::adminExec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 TEMPLATE tpl_dir").arg(kDirectory));
    QStringList rows;
    for (Company &company : companies) {
        company.db.reset();
        company.db = std::make_unique<TestDb>();
        company.db->exec(
            QStringLiteral("insert into emitent(emitent, operator_parola, eu_punct_lucru) values"
                           " ('%1', encode(sha256(convert_to('%2', 'UTF8')), 'hex'), 'PL-Centru');"
                           "insert into aplicatie_mob(aplicatie_mob, activ) values ('WKALVORA', true);"
                           "insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) values ('WKALVORA', '%1', 'operator');"
                           "insert into eu(denumire, jas_ip) values ('%3 SRL', '10.1.2.3:8080');"
                           // The run of every few minutes: the hourly re-check ran a minute ago.
                           "insert into log_kalvora_reverificare (data_start, zile, pagini, comenzi_vazute) "
                           "values (localtimestamp - interval '1 minute', 14, 0, 0);")
                .arg(kUser, kPassword, company.name)
            + ImportableOrders::articlesSql());
        company.db->setServiceConfig(company.service->url(), company.service->token());
        company.service->reset();
        rows << QStringLiteral("('%1', '%2', %3, '%4', true, false, 'HashSHA2')")
                    .arg(company.name, cluster.host())
                    .arg(cluster.port())
                    .arg(company.db->name());
    }
    TestDb::adminExec(kDirectory,
                      QStringLiteral("insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) "
                                     "values %1").arg(rows.join(u',')));
    // Twenty databases copied from the template leave the server a checkpoint's writing to do: done
    // now, not under the run measured next.
    TestDb::adminExec(QStringLiteral("postgres"), QStringLiteral("CHECKPOINT"));
}

// Every order imported once, none twice: the documents of each company's database.
void checkDocuments(const Company &company)
{
    const TestDb &db = *company.db;
    const int documents = db.count(QStringLiteral("select count(*) from doc"));
    const int orders = db.count(QStringLiteral("select count(distinct id_doc_kalvora) from doc"));
    const int logged = db.count(QStringLiteral("select count(*) from log_kalvora"));
    expect(documents == kOrders && orders == kOrders && logged == kOrders,
           QStringLiteral("%1: %2 documents of %3 orders, %4 logged, instead of %5 each")
               .arg(company.name).arg(documents).arg(orders).arg(logged).arg(kOrders));
}

// ---- running the program ---------------------------------------------------------------------

struct Run
{
    QStringList arguments;
    std::unique_ptr<QProcess> process;
    double seconds = 0;   // from its start to its end
    QJsonObject json;
};

// Starts the runs at once and waits for every one, the event loop reading their output meanwhile.
// Returns the wall time from the first start to the last end.
double runTogether(std::vector<Run> &runs)
{
    QProcessEnvironment environment = SyncDirectory::programEnvironment();
    environment.insert(QStringLiteral("WKALVORA_PASSWORD"), kPassword);
    const QString program = SyncDirectory::program();

    QEventLoop loop;
    int running = int(runs.size());
    const Clock::time_point start = Clock::now();
    for (Run &run : runs) {
        run.process = std::make_unique<QProcess>();
        run.process->setProcessEnvironment(environment);
        QObject::connect(run.process.get(), &QProcess::finished, &loop, [&run, &running, &loop, start] {
            run.seconds = secondsSince(start);
            if (--running == 0)
                loop.quit();
        });
        run.process->start(program, run.arguments + QStringList{QStringLiteral("--user"), kUser, QStringLiteral("--json")});
    }
    for (Run &run : runs)
        expect(run.process->waitForStarted(),
               QStringLiteral("wkalvora-sync did not start: %1").arg(run.process->errorString()));
    QTimer::singleShot(kRunTimeoutMs, &loop, [&loop] { loop.exit(1); });
    const bool ended = loop.exec() == 0;
    const double wall = secondsSince(start);
    for (Run &run : runs) {
        if (!ended) {
            run.process->kill();
            run.process->waitForFinished();
        }
        const QByteArray out = run.process->readAllStandardOutput(), err = run.process->readAllStandardError();
        expect(ended, QStringLiteral("wkalvora-sync %1 did not end within %2 minutes")
                          .arg(run.arguments.join(u' '))
                          .arg(kRunTimeoutMs / 60000));
        expect(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0 && err.isEmpty(),
               QStringLiteral("wkalvora-sync %1 ended with %2:\n%3")
                   .arg(run.arguments.join(u' ')).arg(run.process->exitCode()).arg(QString::fromUtf8(err.left(4000))));
        run.json = QJsonDocument::fromJson(out).object();
        expect(!run.json.isEmpty(), QStringLiteral("wkalvora-sync %1 printed no JSON object").arg(run.arguments.join(u' ')));
    }
    return wall;
}

// Lets the backends of the sessions just closed end, so that their CPU is the postmaster's.
void settle()
{
    QThread::msleep(300);
}

// ---- the floors ------------------------------------------------------------------------------

struct Floors
{
    std::vector<double> seconds;   // of each company measured
    Cpu cpu;                       // of all of them
    double sumMeasured() const
    {
        double sum = 0;
        for (double s : seconds)
            sum += s;
        return sum;
    }
    double mean() const { return sumMeasured() / double(seconds.size()); }
    // Over the twenty: the sum measured, or the mean times twenty.
    double sum() const { return int(seconds.size()) == kCompanies ? sumMeasured() : mean() * kCompanies; }
};

// One after the other with nothing between them, as --jobs 1 serves the companies: the server's
// work left behind by one (its autovacuum) falls in the next, in both. Checked once all have run.
Floors measureFloors(std::vector<Company> &companies, qint64 postmaster)
{
    freshDatabases(companies);
    Floors floors;
    std::vector<const Company *> measured;
    // Spread over the list: the first, the last and between.
    for (int k = 0; k < kFloorSample; ++k)
        measured.push_back(&companies[kFloorSample == 1 ? 0 : k * (kCompanies - 1) / (kFloorSample - 1)]);
    std::vector<QJsonObject> reports;
    settle();
    const Cpu before = cpuNow(postmaster);
    for (const Company *company : measured) {
        std::vector<Run> runs(1);
        runs[0].arguments = QStringList{QStringLiteral("--company"), company->name};
        runTogether(runs);
        reports.push_back(runs[0].json);
        floors.seconds.push_back(runs[0].seconds);
        std::printf("  floor %s alone: %.2f s\n", qPrintable(company->name), runs[0].seconds);
        std::fflush(stdout);
    }
    settle();
    floors.cpu = cpuNow(postmaster) - before;
    for (size_t k = 0; k < measured.size(); ++k) {
        const QJsonObject &json = reports[k];
        expect(json.value(QStringLiteral("orders_new")).toInt() == kOrders
                   && json.value(QStringLiteral("imported")).toInt() == kOrders
                   && json.value(QStringLiteral("failed")).toInt(-1) == 0,
               QStringLiteral("floor of %1: not every order fetched and imported: %2")
                   .arg(measured[k]->name, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact).left(600))));
        checkDocuments(*measured[k]);
    }
    return floors;
}

// ---- the many-company runs -------------------------------------------------------------------

struct Configuration
{
    const char *label;
    int jobs;
    int runs;   // started together
};

struct Measured
{
    Configuration configuration;
    double wall = 0;
    Cpu cpu;
    std::vector<double> companySeconds;   // each company's service, as the runs report it
    std::vector<int> servedByRun;
};

// Every company served exactly once in round 1, by the runs' own account and by the directory's,
// every order imported, and every database holding each order's document once.
void checkRound(const std::vector<Company> &companies, const std::vector<Run> &runs, Measured &measured)
{
    QMap<QString, int> served;
    for (const Run &run : runs) {
        const QJsonObject &json = run.json;
        const QString name = run.arguments.join(u' ');
        expect(json.value(QStringLiteral("round")).toInteger() == 1, QStringLiteral("%1: not round 1").arg(name));
        expect(json.value(QStringLiteral("companies_busy")).toInt(-1) == 0
                   && json.value(QStringLiteral("companies_failed")).toInt(-1) == 0,
               QStringLiteral("%1: a company was busy or failed: %2")
                   .arg(name, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact).left(2000))));
        const QJsonArray list = json.value(QStringLiteral("companies")).toArray();
        expect(json.value(QStringLiteral("companies_served")).toInt(-1) == list.size(),
               QStringLiteral("%1: companies_served is not the companies listed").arg(name));
        for (const QJsonValue &value : list) {
            const QJsonObject company = value.toObject();
            const QString listed = company.value(QStringLiteral("company")).toString();
            expect(company.value(QStringLiteral("status")).toString() == QLatin1String("servita")
                       && company.value(QStringLiteral("orders_new")).toInt() == kOrders
                       && company.value(QStringLiteral("imported")).toInt() == kOrders
                       && company.value(QStringLiteral("failed")).toInt(-1) == 0,
                   QStringLiteral("%1: %2 not served whole").arg(name, listed));
            ++served[listed];
            measured.companySeconds.push_back(company.value(QStringLiteral("elapsed_ms")).toDouble() / 1000.0);
        }
        measured.servedByRun.push_back(int(list.size()));
    }
    for (const Company &company : companies)
        expect(served.value(company.name) == 1,
               QStringLiteral("%1 served %2 times by the runs").arg(company.name).arg(served.value(company.name)));
    expect(served.size() == kCompanies, QStringLiteral("the runs served companies that are not in the directory"));

    const QString history = TestDb::adminScalar(
        kDirectory, QStringLiteral("select count(*) || ' ' || count(distinct nume_firma) || ' ' || min(runda)"
                                   " || ' ' || max(runda) || ' ' || sum(importate)"
                                   " || ' ' || bool_and(rezultat = 'servita') from kalvora_sync_istoric"));
    expect(history == QStringLiteral("%1 %1 1 1 %2 true").arg(kCompanies).arg(kCompanies * kOrders),
           QStringLiteral("the directory's history is not one service of each company in round 1: %1").arg(history));
    for (const Company &company : companies)
        checkDocuments(company);
}

Measured measureRuns(std::vector<Company> &companies, const Configuration &configuration, qint64 postmaster)
{
    freshDatabases(companies);
    std::vector<Run> runs(configuration.runs);
    for (Run &run : runs)
        run.arguments = QStringList{QStringLiteral("--all-companies"), QStringLiteral("--jobs"),
                                    QString::number(configuration.jobs)};
    Measured measured{configuration, 0, {}, {}, {}};
    settle();
    const Cpu before = cpuNow(postmaster);
    measured.wall = runTogether(runs);
    settle();
    measured.cpu = cpuNow(postmaster) - before;
    checkRound(companies, runs, measured);
    return measured;
}

// Orders a second on a server of `cores` cores running `jobs` jobs: what a job's pace allows, what
// the CPU allows, what the order services allow (one single-threaded process a company), and the
// least of them.
struct Model
{
    double latency;   // seconds an order of one company's service
    double cpu;       // CPU seconds an order: the sync, the database and the order service
    double service;   // of them the order service's

    struct Limit
    {
        double byLatency, byCpu, byService, value;
        QString binds(int cores, int jobs) const
        {
            if (value == byCpu)
                return QStringLiteral("CPU");
            if (value == byService)
                return QStringLiteral("order services");
            return jobs < cores ? QStringLiteral("companies") : QStringLiteral("a job's pace");
        }
    };
    Limit at(int cores, int jobs) const
    {
        const double byLatency = jobs / latency, byCpu = cores / cpu, byService = jobs / service;
        return {byLatency, byCpu, byService, std::min({byLatency, byCpu, byService})};
    }
};

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        const Clock::time_point benchStart = Clock::now();
        const qint64 postmaster = postmasterPid();
        std::vector<Company> companies = startCompanies();
        const double cores = double(sysconf(_SC_NPROCESSORS_ONLN));

        std::printf("bench_companies: %d companies, %d orders each (%d pages of 100), one order service a company; "
                    "%.0f cores here\n\n", kCompanies, kOrders, kOrders / 100, cores);
        // A cluster just started runs its first minute slower (it makes its WAL files before it can
        // reuse them, fills its caches): whatever is measured first would pay for it.
        const Measured warmUp = measureRuns(companies, {"--jobs 2", 2, 1}, postmaster);
        std::printf("Warm-up, not measured: --all-companies --jobs 2, %.1f s\n\n", warmUp.wall);
        std::printf("Floors: wkalvora-sync --company X, each alone, its first run on a fresh database\n");
        std::fflush(stdout);
        const Floors floors = measureFloors(companies, postmaster);
        const double floorOrders = double(floors.seconds.size()) * kOrders;
        if (int(floors.seconds.size()) == kCompanies)
            std::printf("  sum of the %d floors: %.1f s (mean %.2f s)\n", kCompanies, floors.sum(), floors.mean());
        else
            std::printf("  %d of %d floors measured (to keep the benchmark within about ten minutes): sum %.1f s, "
                        "mean %.2f s; sum over %d estimated as mean x %d = %.1f s\n",
                        int(floors.seconds.size()), kCompanies, floors.sumMeasured(), floors.mean(), kCompanies,
                        kCompanies, floors.sum());
        std::printf("  CPU an order alone: sync %.3f ms, database %.3f ms, service %.3f ms\n\n",
                    1000 * floors.cpu.sync / floorOrders, 1000 * floors.cpu.database / floorOrders,
                    1000 * floors.cpu.service / floorOrders);

        const Configuration configurations[] = {{"--jobs 1", 1, 1}, {"--jobs 2", 2, 1}, {"--jobs 4", 4, 1},
                                                {"2 runs of --jobs 2 together", 2, 2}};
        std::vector<Measured> results;
        for (const Configuration &configuration : configurations) {
            results.push_back(measureRuns(companies, configuration, postmaster));
            const Measured &m = results.back();
            std::printf("  --all-companies %s: %.1f s", configuration.label, m.wall);
            if (m.servedByRun.size() > 1) {
                std::printf(" (companies served by each run:");
                for (int n : m.servedByRun)
                    std::printf(" %d", n);
                std::printf(")");
            }
            std::printf("\n");
            std::fflush(stdout);
        }

        const double allOrders = double(kCompanies) * kOrders;
        std::printf("\nbench_companies: --all-companies against the sum of the single-company floors (%.1f s%s)\n",
                    floors.sum(), int(floors.seconds.size()) == kCompanies ? "" : ", estimated");
        std::printf("  %-30s | %7s | %8s | %8s | %-34s | %8s | %12s | %s\n", "configuration", "wall", "orders/s",
                    "speed-up", "CPU ms an order: sync, db, service", "CPU busy", "other CPU",
                    "a company's service: mean, max");
        std::printf("  %-30s | %6.1fs | %8.0f | %7.2fx | %9.3f, %9.3f, %9.3f | %7.0f%% | %10.1fs | %.2f s, %.2f s\n",
                    "floors (one after the other)", floors.sumMeasured(), floorOrders / floors.sumMeasured(), 1.0,
                    1000 * floors.cpu.sync / floorOrders, 1000 * floors.cpu.database / floorOrders,
                    1000 * floors.cpu.service / floorOrders, 100 * floors.cpu.total() / (floors.sumMeasured() * cores),
                    floors.cpu.others(), floors.mean(), *std::max_element(floors.seconds.begin(), floors.seconds.end()));
        for (const Measured &m : results) {
            const double maxCompany = *std::max_element(m.companySeconds.begin(), m.companySeconds.end());
            std::printf("  %-30s | %6.1fs | %8.0f | %7.2fx | %9.3f, %9.3f, %9.3f | %7.0f%% | %10.1fs | %.2f s, %.2f s\n",
                        m.configuration.label, m.wall, allOrders / m.wall, floors.sum() / m.wall,
                        1000 * m.cpu.sync / allOrders, 1000 * m.cpu.database / allOrders,
                        1000 * m.cpu.service / allOrders, 100 * m.cpu.total() / (m.wall * cores), m.cpu.others(),
                        mean(m.companySeconds), maxCompany);
        }
        std::printf("  (speed-up: sum of the floors / wall time; CPU busy: the three parts' CPU over the wall time "
                    "of all %.0f cores; other CPU: what the rest\n   of the machine spent meanwhile, this program "
                    "included, give or take a second of accounting; a floor's service is its process's run;\n   "
                    "every run checked: each company served once in round 1, %d documents in each database, none "
                    "twice)\n", cores, kOrders);

        // The same work costs this machine's cores more in some minutes than in others: a ratio
        // within that spread says nothing.
        std::vector<double> perOrder{floors.cpu.total() / floorOrders};
        for (const Measured &m : results)
            perOrder.push_back(m.cpu.total() / allOrders);
        const auto [least, most] = std::minmax_element(perOrder.begin(), perOrder.end());
        std::printf("  The same work cost %.3f to %.3f ms of CPU an order between the phases of this run (%.0f%% apart): "
                    "the machine's pace drifts,\n  and ratios within that much are noise.\n",
                    1000 * *least, 1000 * *most, 100 * (*most / *least - 1));

        // The model: from the run of --jobs 1, the CPU an order costs each part and the time an
        // order takes one company's service when nothing else competes for the cores.
        const Measured &one = results.front();
        const double latency = mean(one.companySeconds) / kOrders;
        const double sync = one.cpu.sync / allOrders, database = one.cpu.database / allOrders,
                     service = one.cpu.service / allOrders;
        // Loaded: the CPU an order measured with as many jobs as cores, every core busy; the extra
        // CPU lengthens each job's orders by as much.
        const Measured *full = &one;
        for (const Measured &m : results)
            if (m.configuration.runs == 1 && m.configuration.jobs == int(cores))
                full = &m;
        const double loadedCpu = full->cpu.total() / allOrders;
        const Model alone{latency, sync + database + service, service};
        const Model loaded{latency + std::max(0.0, loadedCpu - alone.cpu), loadedCpu, full->cpu.service / allOrders};
        std::printf("\nA MODEL, not a measurement: orders/s on a server of K cores running --jobs K\n");
        std::printf("  alone (the run of --jobs 1): latency an order of one company's service %.3f ms; CPU an order: "
                    "sync %.3f + database %.3f + order service %.3f = %.3f ms (the database %.0f%%)\n",
                    1000 * latency, 1000 * sync, 1000 * database, 1000 * service, 1000 * alone.cpu,
                    100 * database / alone.cpu);
        std::printf("  loaded (the run of %s, every core busy): CPU an order %.3f ms (sync %.3f, database %.3f, "
                    "service %.3f), latency taken as %.3f ms\n",
                    full->configuration.label, 1000 * loaded.cpu, 1000 * full->cpu.sync / allOrders,
                    1000 * full->cpu.database / allOrders, 1000 * loaded.service, 1000 * loaded.latency);
        std::printf("  orders/s = min(jobs / latency, K / CPU an order, services / service CPU an order); jobs = K, "
                    "at most the %d companies; the order service\n  is single-threaded (one Qt event loop): one "
                    "process a company here, one core a company at most\n", kCompanies);
        std::printf("  %4s | %4s | %-42s | %-42s | %s\n", "K", "jobs", "alone: jobs/latency, K/CPU -> model, binds",
                    "loaded: jobs/latency, K/CPU -> model, binds", "one service process for all: 1 / its CPU");
        for (const int k : {2, 4, 8, 16, 32}) {
            // Jobs beyond the companies find nothing to claim.
            const int jobs = std::min(k, kCompanies);
            const Model::Limit a = alone.at(k, jobs), l = loaded.at(k, jobs);
            std::printf("  %4d | %4d | %6.0f, %6.0f -> %6.0f, %-14s | %6.0f, %6.0f -> %6.0f, %-14s | %.0f, %s\n", k,
                        jobs, a.byLatency, a.byCpu, a.value, qPrintable(a.binds(k, jobs)), l.byLatency, l.byCpu,
                        l.value, qPrintable(l.binds(k, jobs)), 1 / loaded.service,
                        1 / loaded.service < l.value ? "would bind" : "would not bind");
        }
        std::printf("  (the order services never bind: %.0f of them, each a core's worth: %.0f orders/s at K = 32)\n",
                    double(kCompanies), loaded.at(32, kCompanies).byService);
        std::printf("  A job keeps %.2f of a core busy alone (CPU / latency), %.2f loaded: with jobs = K the cores "
                    "are not all busy and a job's pace binds,\n  itself %.0f%% the database's CPU; about %.2f x K "
                    "jobs would fill the cores, and then the CPU binds: %.0f orders/s a core alone, %.0f loaded.\n",
                    alone.cpu / alone.latency, loaded.cpu / loaded.latency, 100 * database / alone.latency,
                    loaded.latency / loaded.cpu, 1 / alone.cpu, 1 / loaded.cpu);
        std::printf("  Assumed: the database and the order services on the same server (as here); the latency "
                    "grows only by the CPU that contention adds;\n  nothing else (disk, locks, memory, the network) "
                    "binds.\n");
        for (const Measured &m : results)
            if (m.configuration.runs == 1) {
                const int jobs = m.configuration.jobs;
                std::printf("  against this machine: --jobs %d measured %.0f orders/s (CPU %.3f ms an order); the model "
                            "at K = %.0f with %d jobs: alone %.0f, loaded %.0f\n",
                            jobs, allOrders / m.wall, 1000 * m.cpu.total() / allOrders, cores, jobs,
                            alone.at(int(cores), jobs).value, loaded.at(int(cores), jobs).value);
            }
        std::printf("\n  whole benchmark: %.0f s\n", secondsSince(benchStart));
        return 0;
    } catch (const AppError &e) {
        std::fprintf(stderr, "bench_companies: %s\n", e.message().toUtf8().constData());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_companies: %s\n", e.what());
    }
    return 1;
}
