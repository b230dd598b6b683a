// Cost of our data-access layer and of connecting, measured in one run against one server.
//
//  1. Statements per second through PgQuery / PgFunctionCall against a plain libpq loop on one
//     PGconn that prepares each statement once (PQprepare) and runs it with PQexecPrepared, as our
//     layer runs a statement it has run before on the session. Both sessions use TLS and stay
//     connected, so the ratio is the price of our layer alone (parameter binding, copying rows
//     into the row store, signals, QVariant conversion), not of the network, the handshake or
//     the server's parsing and planning.
//  2. One connect with TLS against one without it, same server, database, user and password
//     check; then what disconnected mode costs an operator action of a few statements when it
//     connects for every statement against connecting once per action.
//
// Everything is measured in interleaved rounds (ours and the baseline take turns) so that drift
// of the machine hits both sides alike; the figures reported are medians or means with counts.
// For the statement comparison the client and both server sessions share one processor (see
// SameProcessor); WK_BENCH_NOPIN=1 leaves placement to the scheduler, to see why.
//
// Exit code: 0 with the figures printed. Non-zero only when a target is grossly missed:
//  - a statement through our layer takes more than 3 times the wall time of the same statement
//    through raw libpq (on loopback the round trip is some 40 us; 3x means our layer spends
//    more per statement than the server and libpq together), or
//  - connecting once per operator action opens more than one session per action, or leaves a
//    session open after control has returned to the event loop.
// The client processor time per statement is printed beside the wall time; a ratio above 3
// there is reported as a note, since on a real network the round trip hides it.

#include "TestCluster.h"
#include "CaughtError.h"
#include "PgConnection.h"
#include "PgFunctionCall.h"
#include "PgQuery.h"

#include <QCoreApplication>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 1000;          // rows in the table the one-row select reads from
constexpr int kPageRows = 100;        // rows of the page select
constexpr double kMaxLayerRatio = 3.0;

// Keeps the compiler from dropping work whose result is otherwise unused.
volatile double g_sink = 0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps this process and the two server sessions it compares on one processor for the statement
// comparison. Left to the scheduler, each session's backend lands on its own processor, and
// whether a wake-up crosses processors (or waits behind a compiler running there) made one side
// up to three times slower than the other for identical work: a placement effect, not ours.
// On one processor both sides get the same placement. Linux only; elsewhere it does nothing.
class SameProcessor
{
public:
    SameProcessor(std::initializer_list<int> serverPids)
    {
#ifdef __linux__
        if (sched_getaffinity(0, sizeof m_saved, &m_saved) != 0)
            return;
        const int cpu = sched_getcpu();
        if (cpu < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return;
        m_pinned = true;
        m_cpu = cpu;
        for (int pid : serverPids)
            m_all = (sched_setaffinity(pid, sizeof one, &one) == 0) && m_all;
#else
        (void)serverPids;
#endif
    }
    ~SameProcessor()
    {
#ifdef __linux__
        if (m_pinned)
            sched_setaffinity(0, sizeof m_saved, &m_saved);
#endif
    }
    SameProcessor(const SameProcessor &) = delete;
    SameProcessor &operator=(const SameProcessor &) = delete;

    QString description() const
    {
        if (!m_pinned)
            return QStringLiteral("placement left to the scheduler");
        return m_all ? QStringLiteral("client and both server sessions on processor %1").arg(m_cpu)
                     : QStringLiteral("client on processor %1; server sessions could not be moved").arg(m_cpu);
    }

private:
#ifdef __linux__
    cpu_set_t m_saved;
#endif
    bool m_pinned = false;
    bool m_all = true;
    int m_cpu = -1;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// Spreads the keys over the table, so that neither side reads one cached row over and over.
int keyFor(int i)
{
    return (i * 7919) % kItems + 1;
}

// A raw libpq session pointed where the benchmark's PgConnection points.
struct RawConn
{
    PGconn *conn = nullptr;

    RawConn(const QString &database, int port, const char *sslmode)
    {
        conn = connectRaw(database, port, sslmode);
    }
    ~RawConn() { PQfinish(conn); }
    RawConn(const RawConn &) = delete;
    RawConn &operator=(const RawConn &) = delete;

    static PGconn *connectRaw(const QString &database, int port, const char *sslmode)
    {
        const TestCluster &c = TestCluster::instance();
        const QByteArray host = c.host().toUtf8();
        const QByteArray portText = QByteArray::number(port);
        const QByteArray db = database.toUtf8();
        const QByteArray user = c.user().toUtf8();
        const char *keys[] = {"host", "port", "dbname", "user", "sslmode", "client_encoding", nullptr};
        const char *values[] = {host.constData(), portText.constData(), db.constData(), user.constData(),
                                sslmode, "UTF8", nullptr};
        PGconn *conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) {
            const std::string message = PQerrorMessage(conn);
            PQfinish(conn);
            throw std::runtime_error("raw connect (sslmode=" + std::string(sslmode) + "): " + message);
        }
        return conn;
    }

    // Prepares a statement once on this session, its parameters int4.
    void prepare(const char *name, const char *sql, int params)
    {
        const Oid types[4] = {23, 23, 23, 23};
        PGresult *r = PQprepare(conn, name, sql, params, types);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            const std::string message = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("raw prepare failed: " + message);
        }
        PQclear(r);
    }

    // PQexecPrepared with int4 parameters in text form; throws on any failure.
    PGresult *execPreparedInts(const char *name, std::initializer_list<int> ints)
    {
        char buffers[4][16];
        const char *values[4];
        int n = 0;
        for (int v : ints) {
            std::snprintf(buffers[n], sizeof buffers[n], "%d", v);
            values[n] = buffers[n];
            ++n;
        }
        PGresult *r = PQexecPrepared(conn, name, n, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string message = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("raw statement failed: " + message);
        }
        return r;
    }
};

struct StatementFigures
{
    QString name;
    int rounds = 0;
    int perRound = 0;
    double oursUs = 0;   // median over rounds of the mean time per statement, microseconds
    double rawUs = 0;
    double ratio = 0;    // median over rounds of ours/raw, each pair measured back to back
    double oursCpuUs = 0;   // this process's processor time per statement (client side only)
    double rawCpuUs = 0;
    double cpuRatio = 0;
};

// Runs `ours` and `raw` `perRound` times each, in `rounds` alternating turns, after a warm-up.
// The turns are short and each round's ratio compares two turns measured back to back, so a
// build or a checkpoint running on the machine meanwhile slows both sides of a pair alike.
StatementFigures compare(const QString &name, int rounds, int perRound,
                         const std::function<void(int)> &ours, const std::function<void(int)> &raw)
{
    for (int i = 0; i < 5 * perRound; ++i) {
        ours(i);
        raw(i);
    }
    std::vector<double> oursRounds, rawRounds, ratios, oursCpu, rawCpu;
    int counter = 0;
    auto turn = [&](const std::function<void(int)> &f, std::vector<double> &wall, std::vector<double> &cpu) {
        const std::clock_t cpuStart = std::clock();
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i)
            f(counter + i);
        wall.push_back(msSince(start) * 1000.0 / perRound);
        cpu.push_back(double(std::clock() - cpuStart) * 1e6 / CLOCKS_PER_SEC / perRound);
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            turn(ours, oursRounds, oursCpu);
            turn(raw, rawRounds, rawCpu);
        } else {
            turn(raw, rawRounds, rawCpu);
            turn(ours, oursRounds, oursCpu);
        }
        ratios.push_back(oursRounds.back() / rawRounds.back());
        counter += perRound;
    }
    const double oc = mean(oursCpu), rc = mean(rawCpu);
    return {name, rounds, perRound, median(oursRounds), median(rawRounds), median(ratios), oc, rc, oc / rc};
}

void printStatementFigures(const StatementFigures &f)
{
    std::printf("  %-34s %9.0f/s %9.0f/s   %7.1f us %7.1f us   %5.2f   %6.1f us %6.1f us  %5.2f   (%d x %d)\n",
                qPrintable(f.name), 1e6 / f.oursUs, 1e6 / f.rawUs, f.oursUs, f.rawUs, f.ratio, f.oursCpuUs,
                f.rawCpuUs, f.cpuRatio, f.rounds, f.perRound);
}

struct Spread
{
    double mean = 0, median = 0, min = 0, max = 0;
    int count = 0;
};

Spread spreadOf(const std::vector<double> &v)
{
    Spread s;
    s.count = int(v.size());
    s.mean = mean(v);
    s.median = median(v);
    s.min = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    s.max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    return s;
}

void printSpread(const char *label, const Spread &s)
{
    std::printf("  %-44s mean %7.2f ms  median %7.2f ms  (min %.2f, max %.2f; n=%d)\n", label, s.mean, s.median,
                s.min, s.max, s.count);
}

int run()
{
    const TestCluster &cluster = TestCluster::instance();
    TestDb db;
    db.exec(QStringLiteral(R"(
        create table bench_item(id integer primary key, name varchar(40) not null,
                                price double precision, qty integer);
        insert into bench_item
          select i, 'articol ' || i, round((i * 1.37)::numeric, 2), i % 17 from generate_series(1, %1) i;
        analyze bench_item;
        create function bench_add(a integer, b integer) returns integer
          language sql immutable as $$ select a + b $$;
        grant all on bench_item to kyv;)")
                .arg(kItems));

    int failures = 0;

    // ---------------------------------------------------------------- statements per second
    PgConnection con(QStringLiteral("conBench"));
    db.configure(con);
    con.setSslMode(PgConnection::SslMode::Require);
    con.setDisconnectedMode(false);
    RawConn raw(db.name(), cluster.port(), "require");
    if (!PQsslInUse(raw.conn))
        throw std::runtime_error("the raw session is not using TLS");
    {
        PgResult r = con.exec("select ssl from pg_stat_ssl where pid = pg_backend_pid()");
        if (r.rows() != 1 || std::string(r.value(0, 0)) != "t")
            throw std::runtime_error("our session is not using TLS");
    }

    using F = PgQuery::Field;
    PgQuery item(&con, QStringLiteral("qItem"));
    item.setSql(QStringLiteral("select id, name, price, qty from bench_item where id = :id"));
    item.setParamType(QStringLiteral("id"), FieldType::Int32);
    item.addField(F{QStringLiteral("id"), FieldType::Int32, 0, true});
    item.addField(F{QStringLiteral("name"), FieldType::String, 40, true});
    item.addField(F{QStringLiteral("price"), FieldType::Double});
    item.addField(F{QStringLiteral("qty"), FieldType::Int32});
    item.setKeyFields({QStringLiteral("id")});
    item.setParam(QStringLiteral("id"), 1);
    item.open();

    PgQuery page(&con, QStringLiteral("qPage"));
    page.setSql(QStringLiteral("select id, name, price, qty from bench_item where id >= :lo and id < :lo + %1 order by id")
                    .arg(kPageRows));
    page.setParamType(QStringLiteral("lo"), FieldType::Int32);
    page.addField(F{QStringLiteral("id"), FieldType::Int32, 0, true});
    page.addField(F{QStringLiteral("name"), FieldType::String, 40, true});
    page.addField(F{QStringLiteral("price"), FieldType::Double});
    page.addField(F{QStringLiteral("qty"), FieldType::Int32});
    page.setKeyFields({QStringLiteral("id")});
    page.setParam(QStringLiteral("lo"), 1);
    page.open();
    const int pagePriceCol = page.fieldIndex(QStringLiteral("price"));

    PgFunctionCall add(&con, QStringLiteral("spAdd"));
    add.setSql(QStringLiteral("SELECT bench_add(:pA, :pB)"));
    add.setParamType(QStringLiteral("pA"), FieldType::Int32);
    add.setParamType(QStringLiteral("pB"), FieldType::Int32);
    add.addOutParam(QStringLiteral("pResult"), FieldType::Int32);

    // Each side reads what a caller would read, converted to a number, so that neither skips
    // the work of looking at its result.
    auto oursItem = [&](int i) {
        item.setParam(QStringLiteral("id"), keyFor(i));
        item.refresh();
        g_sink = g_sink + item.fieldValue(QStringLiteral("price")).toDouble();
    };
    raw.prepare("item", "select id, name, price, qty from bench_item where id = $1", 1);
    auto rawItem = [&](int i) {
        PGresult *r = raw.execPreparedInts("item", {keyFor(i)});
        g_sink = g_sink + std::atof(PQgetvalue(r, 0, 2));
        PQclear(r);
    };
    const int pageStarts = kItems - kPageRows + 1;
    auto oursPage = [&](int i) {
        page.setParam(QStringLiteral("lo"), keyFor(i) % pageStarts + 1);
        page.refresh();
        double s = 0;
        for (int row = 0; row < page.recordCount(); ++row)
            s += page.value(row, pagePriceCol).toDouble();
        g_sink = g_sink + s;
    };
    const QByteArray rawPageSql =
        QStringLiteral("select id, name, price, qty from bench_item where id >= $1 and id < $1 + %1 order by id")
            .arg(kPageRows)
            .toUtf8();
    raw.prepare("page", rawPageSql.constData(), 1);
    auto rawPage = [&](int i) {
        PGresult *r = raw.execPreparedInts("page", {keyFor(i) % pageStarts + 1});
        double s = 0;
        for (int row = 0; row < PQntuples(r); ++row)
            s += std::atof(PQgetvalue(r, row, 2));
        g_sink = g_sink + s;
        PQclear(r);
    };
    auto oursCall = [&](int i) {
        add.setParam(QStringLiteral("pA"), i);
        add.setParam(QStringLiteral("pB"), 7);
        add.execute();
        g_sink = g_sink + add.outValue(QStringLiteral("pResult")).toInt();
    };
    raw.prepare("add", "SELECT bench_add($1, $2)", 2);
    auto rawCall = [&](int i) {
        PGresult *r = raw.execPreparedInts("add", {i, 7});
        g_sink = g_sink + std::atoi(PQgetvalue(r, 0, 0));
        PQclear(r);
    };

    const int ourPid = [&] {
        PgResult r = con.exec("select pg_backend_pid()");
        return std::atoi(r.value(0, 0));
    }();
    std::vector<StatementFigures> stmts;
    const int connectsBefore = con.connectCount();
    std::unique_ptr<SameProcessor> pin;
    if (qEnvironmentVariableIsEmpty("WK_BENCH_NOPIN"))
        pin = std::make_unique<SameProcessor>(std::initializer_list<int>{ourPid, PQbackendPID(raw.conn)});
    stmts.push_back(compare(QStringLiteral("one row by key (PgQuery refresh)"), 60, 50, oursItem, rawItem));
    stmts.push_back(compare(QStringLiteral("function call (PgFunctionCall)"), 60, 50, oursCall, rawCall));
    stmts.push_back(compare(QStringLiteral("100-row page (PgQuery refresh)"), 60, 15, oursPage, rawPage));
    if (con.connectCount() != connectsBefore)
        throw std::runtime_error("our session reconnected during the statement benchmark");
    const QString placement = pin ? pin->description() : QStringLiteral("placement left to the scheduler");
    pin.reset();

    std::printf("\nStatements on one TLS session each, no event loop in between (server %s:%d, database %s)\n",
                qPrintable(cluster.host()), cluster.port(), qPrintable(db.name()));
    std::printf("  (%s)\n", qPrintable(placement));
    std::printf("  (raw libpq: each statement prepared once, then PQexecPrepared)\n");
    std::printf("  %-34s %11s %11s   %10s %10s   %5s   %9s %9s %5s\n", "", "ours", "raw libpq", "ours",
                "raw", "ratio", "ours cpu", "raw cpu", "ratio");
    std::printf("  %-34s %23s   %21s   %5s   %19s %5s\n", "statement", "statements per second",
                "wall time / statement", "", "client cpu / stmt", "");
    for (const StatementFigures &f : stmts) {
        printStatementFigures(f);
        if (f.ratio > kMaxLayerRatio) {
            std::printf("  FAILED: %s takes %.2fx the raw time (target at most %.1fx)\n", qPrintable(f.name),
                        f.ratio, kMaxLayerRatio);
            ++failures;
        } else if (f.cpuRatio > kMaxLayerRatio) {
            std::printf("  note: %s spends %.2fx the raw client processor time (%.1f us more a statement)\n",
                        qPrintable(f.name), f.cpuRatio, f.oursCpuUs - f.rawCpuUs);
        }
    }

    // ---------------------------------------------------------------- one connect: TLS vs plain
    // Same server, port, database, user and SCRAM password check; only the TLS handshake differs.
    const int connectRounds = 25;
    std::vector<double> tlsMs, plainMs;
    for (int i = 0; i < 3; ++i) {
        PQfinish(RawConn::connectRaw(db.name(), cluster.port(), "require"));
        PQfinish(RawConn::connectRaw(db.name(), cluster.port(), "disable"));
    }
    auto timedConnect = [&](const char *mode, bool wantTls, std::vector<double> &out) {
        const auto start = Clock::now();
        PGconn *c = RawConn::connectRaw(db.name(), cluster.port(), mode);
        out.push_back(msSince(start));
        const bool tls = PQsslInUse(c) != 0;
        PQfinish(c);
        if (tls != wantTls)
            throw std::runtime_error(std::string("sslmode=") + mode + " did not give the expected session");
    };
    for (int i = 0; i < connectRounds; ++i) {
        if (i % 2 == 0) {
            timedConnect("require", true, tlsMs);
            timedConnect("disable", false, plainMs);
        } else {
            timedConnect("disable", false, plainMs);
            timedConnect("require", true, tlsMs);
        }
    }
    const Spread tls = spreadOf(tlsMs), plain = spreadOf(plainMs);
    std::printf("\nOne connect, raw libpq, same server and database (SCRAM password check in both)\n");
    printSpread("sslmode=require (TLS)", tls);
    printSpread("sslmode=disable (plain)", plain);
    std::printf("  %-44s mean %7.2f ms  median %7.2f ms\n", "TLS handshake alone (difference)",
                tls.mean - plain.mean, tls.median - plain.median);

    // ---------------------------------------------------------------- disconnected mode
    // An operator action here is what opening a screen does: a row by key, a page and a function
    // call. Three strategies, each run for the same actions in alternating turns:
    //   held        the session stays open, as without disconnected mode (the baseline)
    //   per action  disconnected mode as built: connect on the first statement, release when
    //               control returns to the event loop
    //   per stmt    connect for every statement (simulated by dropping the session after each)
    constexpr int kStatementsPerAction = 3;
    const int actionRounds = 20;
    auto action = [&](int i, bool dropAfterEach) {
        oursItem(i);
        if (dropAfterEach)
            con.disconnectNow();
        oursPage(i);
        if (dropAfterEach)
            con.disconnectNow();
        oursCall(i);
        if (dropAfterEach)
            con.disconnectNow();
    };
    std::vector<double> heldMs, perActionMs, perStmtMs;
    int perActionConnects = 0, perStmtConnects = 0;
    bool leftConnected = false;
    auto held = [&](int i) {
        con.setDisconnectedMode(false);
        action(i, false);   // warm: connects once on the first turn, outside the measurement
        const auto start = Clock::now();
        action(i + 1, false);
        heldMs.push_back(msSince(start));
        con.disconnectNow();
    };
    // An action that comes after the idle release: with no delay the session goes as soon as the
    // handler returns, so every action pays its connect, as one after a pause beyond the delay does.
    auto perAction = [&](int i) {
        con.setDisconnectedMode(true);
        con.setReleaseDelay(0);
        const int before = con.connectCount();
        const auto start = Clock::now();
        action(i, false);
        QCoreApplication::processEvents();   // the action's handler returns to the event loop
        perActionMs.push_back(msSince(start));
        perActionConnects += con.connectCount() - before;
        leftConnected = leftConnected || con.isConnected();
    };
    auto perStmt = [&](int i) {
        con.setDisconnectedMode(true);
        con.setReleaseDelay(0);
        const int before = con.connectCount();
        const auto start = Clock::now();
        action(i, true);
        QCoreApplication::processEvents();
        perStmtMs.push_back(msSince(start));
        perStmtConnects += con.connectCount() - before;
    };
    con.disconnectNow();
    for (int i = 0; i < 2; ++i) {   // warm-up
        perAction(i);
        perStmt(i);
    }
    heldMs.clear();
    perActionMs.clear();
    perStmtMs.clear();
    perActionConnects = perStmtConnects = 0;
    for (int r = 0; r < actionRounds; ++r) {
        const int i = r * 10;
        switch (r % 3) {
        case 0: held(i); perAction(i); perStmt(i); break;
        case 1: perAction(i); perStmt(i); held(i); break;
        default: perStmt(i); held(i); perAction(i); break;
        }
    }

    const Spread h = spreadOf(heldMs), pa = spreadOf(perActionMs), ps = spreadOf(perStmtMs);
    std::printf("\nDisconnected mode: one operator action = %d statements (row by key, 100-row page, function), TLS\n",
                kStatementsPerAction);
    printSpread("session held (baseline)", h);
    printSpread("connect once per action, release on idle", pa);
    printSpread("connect for every statement", ps);
    std::printf("  sessions opened: per action %.2f per action, per statement %.2f per action\n",
                double(perActionConnects) / actionRounds, double(perStmtConnects) / actionRounds);
    std::printf("  cost over the held session: per action +%.2f ms, per statement +%.2f ms (means)\n",
                pa.mean - h.mean, ps.mean - h.mean);
    std::printf("  per statement / per action: %.2fx\n", ps.mean / pa.mean);
    if (leftConnected) {
        std::printf("  FAILED: a session was still open after control returned to the event loop\n");
        ++failures;
    }
    if (perActionConnects > actionRounds) {
        std::printf("  FAILED: connecting once per action opened %d sessions for %d actions\n", perActionConnects,
                    actionRounds);
        ++failures;
    }

    std::printf("\n%s\n", failures ? "bench_db: a target was grossly missed" : "bench_db: done");
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int code = 2;
    if (const auto error = caughtError([&] { code = run(); })) {
        std::fprintf(stderr, "bench_db: %s\n", qPrintable(*error));
        return 2;
    }
    return code;
}
