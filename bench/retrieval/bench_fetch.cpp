// What the fetch action costs over the least any fetch must do, measured in one run.
//
// Ours: the import screen's fetch handler, with the program's instances, fetching 10,000 orders
// (about a hundred pages) from our order service into an empty order log.
// Floor: the same getOrders requests posted with a bare QNetworkAccessManager, every page handed
// to o_kalvora_log_ins with PQexecParams on one libpq session (TLS, like the company
// connection), the next start worked out in SQL on that session; no GUI, no dataset, no JSON
// check. The floor must post exactly the starts the fetch posted, or the run fails.
//
// Both sides alternate over several rounds on the same database and service, each from an
// empty log; the figures are medians. Printed: both times, the ratio, the pages, and how many
// sessions the company connection opened per fetch (it works in disconnected mode; the fetch
// holds one session for its pages and reads the list on another).
//
// Exit code: 0 with the figures printed; non-zero when a side logs the wrong number of orders,
// the two sides post different requests, or anything fails. Never because of a time.

#include "DialogRecorder.h"
#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "CaughtError.h"
#include "Guarded.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimeZone>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOrders = 10000;
constexpr int kRounds = 3;
constexpr int kPageSize = 100;
const QByteArray kZone = "Europe/Bucharest";
const QString kBodyPrefix = QStringLiteral("method=getOrders&parameters={\"date_confirmed_from\": ");
const QString kBodySuffix = QStringLiteral(",\"get_unconfirmed_orders\": false}");

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QList<qint64> postedStarts(const QJsonArray &requests)
{
    QList<qint64> starts;
    for (const QJsonValue &request : requests) {
        const QString body = request[QStringLiteral("body")].toString();
        if (!body.startsWith(kBodyPrefix) || !body.endsWith(kBodySuffix))
            throw std::runtime_error("unexpected request body: " + body.toStdString());
        starts.append(body.mid(kBodyPrefix.size(), body.size() - kBodyPrefix.size() - kBodySuffix.size()).toLongLong());
    }
    return starts;
}

// The floor's session: one libpq connection, TLS, the zone the program's sessions use.
class FloorSession
{
public:
    explicit FloorSession(const QString &database)
    {
        const TestCluster &c = TestCluster::instance();
        const QByteArray host = c.host().toUtf8();
        const QByteArray port = QByteArray::number(c.port());
        const QByteArray db = database.toUtf8();
        const QByteArray user = c.user().toUtf8();
        const QByteArray options = "-c DateStyle=ISO,YMD -c TimeZone=" + kZone;
        const char *keys[] = {"host", "port", "dbname", "user", "sslmode", "client_encoding", "options", nullptr};
        const char *values[] = {host.constData(), port.constData(), db.constData(), user.constData(),
                                "require", "UTF8", options.constData(), nullptr};
        m_conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw std::runtime_error(std::string("floor connect: ") + PQerrorMessage(m_conn));
    }
    ~FloorSession() { PQfinish(m_conn); }
    FloorSession(const FloorSession &) = delete;
    FloorSession &operator=(const FloorSession &) = delete;

    // The first column of the first row, as a number; throws on any failure.
    qint64 number(const char *sql, const QByteArray &param = {}, bool withParam = false)
    {
        const char *values[] = {param.constData()};
        const int lengths[] = {int(param.size())};
        const int formats[] = {0};
        PGresult *r = PQexecParams(m_conn, sql, withParam ? 1 : 0, nullptr, values, lengths, formats, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string message = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error("floor SQL: " + message);
        }
        const qint64 value = PQgetisnull(r, 0, 0) ? -1 : QByteArray(PQgetvalue(r, 0, 0)).toLongLong();
        PQclear(r);
        return value;
    }

private:
    PGconn *m_conn = nullptr;
};

// The floor's fetch from a given start; returns the starts it posted.
QList<qint64> floorFetch(QNetworkAccessManager &manager, FloorSession &session, const QString &url,
                         const QString &token, qint64 start)
{
    QList<qint64> starts;
    for (;;) {
        starts.append(start);
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setRawHeader("X-KVToken", token.toUtf8());
        const QByteArray body = (kBodyPrefix + QString::number(start) + kBodySuffix).toUtf8();
        QNetworkReply *reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        if (status != 200)
            throw std::runtime_error("floor: status " + std::to_string(status));

        const qint64 logged = session.number("SELECT o_kalvora_log_ins($1)", answer, true);
        if (logged != kPageSize)
            return starts;
        const qint64 latest = session.number(
            "select floor(extract(epoch from max(data_confirmare_cmd_c) at time zone current_setting('TimeZone')))::bigint "
            "from log_kalvora");
        start = latest > start ? latest : start + 1;
    }
}

int run()
{
    TestDb erp;
    OrderServiceProcess service({QStringLiteral("--generate"), QString::number(kOrders), QStringLiteral("--days-back"),
                                 QStringLiteral("20"), QStringLiteral("--seed"), QStringLiteral("11")});
    DialogRecorder recorder;
    KalvoraProgram program;
    program.createAll();
    erp.configure(dmCon->conKyv);
    erp.exec(QStringLiteral("insert into config_kalvora(base_url, token) values ('%1', '%2')")
                 .arg(service.url(), service.token()));

    QNetworkAccessManager manager;
    FloorSession session(erp.name());
    const auto emptyLog = [&] {
        erp.exec(QStringLiteral("truncate log_kalvora cascade"));
        service.reset();
    };
    const auto loggedCount = [&] { return erp.count(QStringLiteral("select count(*) from log_kalvora")); };

    std::vector<double> ours, floor;
    QList<qint64> oursStarts;
    int sessionsPerFetch = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            emptyLog();
            if (oursNow) {
                recorder.clear();
                const int connectsBefore = dmCon->conKyv.connectCount();
                const Clock::time_point t0 = Clock::now();
                runGuarded([] { fKalvoraImportCmdC->ButtonPreluareCmdKalvoraClick(); });
                ours.push_back(msSince(t0));
                sessionsPerFetch = dmCon->conKyv.connectCount() - connectsBefore;
                if (!recorder.errors.isEmpty())
                    throw std::runtime_error("fetch failed: " + recorder.errors.join(u'\n').toStdString());
                if (loggedCount() != kOrders)
                    throw std::runtime_error("fetch logged " + std::to_string(loggedCount()) + " orders");
                const QList<qint64> starts = postedStarts(service.requests());
                if (!oursStarts.isEmpty() && starts.mid(1) != oursStarts.mid(1))
                    throw std::runtime_error("two fetches posted different pages");
                oursStarts = starts;
            } else {
                if (oursStarts.isEmpty())
                    throw std::runtime_error("the floor needs the fetch's first start");
                const Clock::time_point t0 = Clock::now();
                const QList<qint64> starts = floorFetch(manager, session, service.url(), service.token(), oursStarts.first());
                floor.push_back(msSince(t0));
                if (loggedCount() != kOrders)
                    throw std::runtime_error("floor logged " + std::to_string(loggedCount()) + " orders");
                if (starts != oursStarts)
                    throw std::runtime_error("the floor posted other starts than the fetch");
            }
        }
    }

    const double oursMs = median(ours);
    const double floorMs = median(floor);
    std::printf("fetch of %d orders in %lld pages, %d rounds each side, medians\n", kOrders,
                qint64(oursStarts.size()), kRounds);
    std::printf("  fetch action : %9.1f ms  (%.2f ms a page; the company connection opened %d sessions)\n", oursMs,
                oursMs / double(oursStarts.size()), sessionsPerFetch);
    std::printf("  floor        : %9.1f ms  (%.2f ms a page; one session)\n", floorMs, floorMs / double(oursStarts.size()));
    std::printf("  ratio fetch / floor: %.2f\n", oursMs / floorMs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The zone of the program's sessions and of the floor's, before anything reads it.
    qputenv("TZ", kZone);
    QApplication app(argc, argv);
    int code = 1;
    if (const auto error = caughtError([&] { code = run(); })) {
        std::fprintf(stderr, "bench_fetch: %s\n", error->toUtf8().constData());
        return 1;
    }
    return code;
}
