// The fetch action end to end: the import screen's handler, the retrieval form, an ERP database
// of the test cluster and our order service as a separate process, with errors and messages shown
// the way every handler shows them. This process runs on Bucharest time, set before the
// application starts; a case that needs another zone runs the fetch in a child process of this
// same binary with TZ set for that child.

#include "DialogRecorder.h"
#include "ProgramFixture.h"
#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "CompanyWorkLock.h"
#include "ApplicationTitle.h"
#include "Dialogs.h"
#include "Guarded.h"
#include "TfProc_Kalvora.h"
#include "RecheckResult.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include "DbDateEdit.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimeZone>
#include <QElapsedTimer>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

const QByteArray homeZone = "Europe/Bucharest";
const QString endMessage = QStringLiteral("Sfarsit preluare comenzi");
const char *const childFlag = "--fetch-in-child";
const QByteArray childResultMarker = "FETCH-RESULT ";
const QString bodyPrefix = QStringLiteral("method=getOrders&parameters={\"date_confirmed_from\": ");
const QString bodySuffix = QStringLiteral(",\"get_unconfirmed_orders\": false}");
constexpr qint64 day = 86400;

// An order as the service hands it out; what the log keeps of it besides id and time does not
// matter to the fetch.
QJsonObject order(qint64 id, qint64 confirmed)
{
    return QJsonObject{
        {QStringLiteral("order_id"), id},
        {QStringLiteral("external_id"), QStringLiteral("EXT-%1").arg(id)},
        {QStringLiteral("source"), QStringLiteral("magazin")},
        {QStringLiteral("date_created"), confirmed - 600},
        {QStringLiteral("date_confirmed"), confirmed},
        {QStringLiteral("currency"), QStringLiteral("RON")},
        {QStringLiteral("delivery_price"), 15.5},
        {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Ana Pop")},
                                              {QStringLiteral("company"), QString()},
                                              {QStringLiteral("vat_id"), QString()},
                                              {QStringLiteral("email"), QStringLiteral("ana@example.ro")},
                                              {QStringLiteral("phone"), QStringLiteral("0700000000")}}},
        {QStringLiteral("delivery"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Ana Pop")},
                                                 {QStringLiteral("address"), QStringLiteral("Str. Lunga 1")},
                                                 {QStringLiteral("city"), QStringLiteral("Brasov")},
                                                 {QStringLiteral("postcode"), QStringLiteral("500001")},
                                                 {QStringLiteral("country"), QStringLiteral("RO")}}},
        {QStringLiteral("products"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Cana ceramica 350 ml")},
                                                            {QStringLiteral("sku"), QStringLiteral("SKU-0001")},
                                                            {QStringLiteral("ean"), QString()},
                                                            {QStringLiteral("quantity"), 2},
                                                            {QStringLiteral("price_brutto"), 24.9},
                                                            {QStringLiteral("tax_rate"), 19}}}},
    };
}

// Orders with ids first, first + 1, ... confirmed at the given times.
QJsonArray ordersAt(const QList<qint64> &times, qint64 firstId = 1)
{
    QJsonArray result;
    for (qsizetype i = 0; i < times.size(); ++i)
        result.append(order(firstId + i, times.at(i)));
    return result;
}

QList<qint64> range(qint64 from, qint64 count, qint64 step = 1)
{
    QList<qint64> result;
    for (qint64 i = 0; i < count; ++i)
        result.append(from + i * step);
    return result;
}

QList<qint64> repeated(qint64 value, qint64 count)
{
    return QList<qint64>(count, value);
}

QString pageText(const QJsonArray &orders)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("SUCCESS")},
                                                       {QStringLiteral("orders"), orders}})
                                 .toJson(QJsonDocument::Compact));
}

// The start time of every getOrders request the service received; a body that is not exactly
// the expected form shows as the smallest number, so that no comparison with it can pass.
QList<qint64> requestedStarts(const QJsonArray &requests)
{
    QList<qint64> starts;
    for (const QJsonValue &request : requests) {
        const QString body = request[QStringLiteral("body")].toString();
        bool ok = body.startsWith(bodyPrefix) && body.endsWith(bodySuffix);
        const QString digits = body.mid(bodyPrefix.size(), body.size() - bodyPrefix.size() - bodySuffix.size());
        const qint64 start = ok ? digits.toLongLong(&ok) : 0;
        starts.append(ok && QString::number(start) == digits ? start : std::numeric_limits<qint64>::min());
    }
    return starts;
}

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port: %s", qPrintable(server.errorString()));
    return server.serverPort();
}

// Noon of a day some days back in the home zone: far from any change of the clocks.
qint64 noonDaysBack(int days)
{
    return QDateTime(QDate::currentDate().addDays(-days), QTime(12, 0), QTimeZone(homeZone)).toSecsSinceEpoch();
}

qint64 utcSeconds(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd")),
                     QTime::fromString(text.mid(11), QStringLiteral("hh:mm:ss")), Qt::UTC)
        .toSecsSinceEpoch();
}

// The day of the year as POSIX "Jn" counts it: 1 to 365, 29 February never counted.
int julianDay(const QDate &date)
{
    int n = date.dayOfYear();
    if (QDate::isLeapYear(date.year()) && date.month() > 2)
        --n;
    return std::min(n, 365);
}

// A zone one hour east of UTC that saves another hour, with its clock changes placed relative to
// today, so that a change lies inside the last 30 days whenever the test runs.
QByteArray zoneWithChanges(int daylightStartsDaysFromToday, int daylightEndsDaysFromToday)
{
    const QDate today = QDate::currentDate();
    return QStringLiteral("WKT-1WKS,J%1/2,J%2/2")
        .arg(julianDay(today.addDays(daylightStartsDaysFromToday)))
        .arg(julianDay(today.addDays(daylightEndsDaysFromToday)))
        .toLatin1();
}

// The closing messages without the line of counts beneath the first (checked on its own).
QStringList withoutCounts(QStringList messages)
{
    for (QString &message : messages) {
        QStringList lines = message.split(u'\n');
        if (lines.size() > 1 && (lines.at(1).startsWith(u"Comenzi noi: ") || lines.at(1) == u"Nicio comanda noua."))
            lines.removeAt(1);
        message = lines.join(u'\n');
    }
    return messages;
}

// The closing message of a fetch that met a full page of one second: however many more the
// service holds in that second, it can hand out no more than that page.
QString endMessageWithFullSecond(qint64 second)
{
    const QString at = QDateTime::fromSecsSinceEpoch(second, QTimeZone(homeZone)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return endMessage
        + QStringLiteral("\n\nAtentie:\n- In secunda %1 (%2) serviciul are cel putin 100 comenzi confirmate, cat "
                         "incape intr-o pagina: daca are mai multe, doar primele 100 au putut fi preluate, pe "
                         "celelalte serviciul nu le poate pagina.")
              .arg(at)
              .arg(second);
}

void fetch()
{
    // As the button runs it: an error ends the handler and is shown in an error box.
    runGuarded([] { fKalvoraImportCmdC->ButtonPreluareCmdKalvoraClick(); });
}

// --- the child process: one fetch in the zone its TZ names ---------------------------------

int runFetchInChild(int argc, char **argv, const QString &database)
{
    QApplication app(argc, argv);
    DialogRecorder recorder;
    KalvoraProgram program;
    program.createAll();
    const TestCluster &cluster = TestCluster::instance();
    dmCon->conKyv.setServer(cluster.host());
    dmCon->conKyv.setPort(cluster.port());
    dmCon->conKyv.setDatabase(database);
    dmCon->conKyv.setUser(cluster.user());
    fetch();
    const QJsonObject result{{QStringLiteral("errors"), QJsonArray::fromStringList(recorder.errors)},
                             {QStringLiteral("messages"), QJsonArray::fromStringList(recorder.messages)},
                             {QStringLiteral("zone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())}};
    QTextStream(stdout) << childResultMarker << QJsonDocument(result).toJson(QJsonDocument::Compact) << Qt::endl;
    return 0;
}

struct ChildOutcome
{
    QStringList errors;
    QStringList messages;
    QString zone;
};

} // namespace

class TstFetchNewOrders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void exactRequest_data();
    void exactRequest();
    void pages_data();
    void pages();
    void failures_data();
    void failures();
    void listReadAgainAfterTheMessage_data();
    void listReadAgainAfterTheMessage();
    void configurationReadAtEveryFetch();
    void refusedWhileTheCompanyIsBusy();
    void sameSecondAcrossAPageBoundary_data();
    void sameSecondAcrossAPageBoundary();
    void moreThanAPageInOneSecond_data();
    void moreThanAPageInOneSecond();
    void emptyLogStartsThirtyDaysBack_data();
    void emptyLogStartsThirtyDaysBack();
    void zoneRules_data();
    void zoneRules();
    void pagingThroughTheRepeatedHour();
    void feedbackWhileFetching();
    void stopOrCloseWhileAPageIsAwaited_data();
    void stopOrCloseWhileAPageIsAwaited();
    void closingMessages_data();
    void closingMessages();

private:
    void logBefore(const QJsonArray &orders);
    void openList(const QDate &from);
    int logCount() const { return erp->count(QStringLiteral("select count(*) from log_kalvora")); }
    QList<qint64> loggedIds() const;
    ChildOutcome fetchInChild(const QByteArray &zone);

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<ProgramFixture> app;
    DialogRecorder *rec = nullptr;
};

void TstFetchNewOrders::init()
{
    erp = std::make_unique<TestDb>();
    service = std::make_unique<OrderServiceProcess>();
    app = std::make_unique<ProgramFixture>(*erp);
    rec = &app->rec;
    erp->setServiceConfig(service->url(), service->token());
}

void TstFetchNewOrders::cleanup()
{
    app.reset();
    service.reset();
    erp.reset();
}

// Logs a page the way a fetch would, on the program's own connection.
void TstFetchNewOrders::logBefore(const QJsonArray &orders)
{
    fProc_Kalvora->o_kalvora_log_ins.setParam(QStringLiteral("pjson"), pageText(orders));
    fProc_Kalvora->o_kalvora_log_ins.execute();
}

// As a search from this date would leave the list.
void TstFetchNewOrders::openList(const QDate &from)
{
    fKalvoraImportCmdC->dsLogKalvora.setParam(QStringLiteral("pDataIncep"), from);
    fKalvoraImportCmdC->dsLogKalvora.load();
}

QList<qint64> TstFetchNewOrders::loggedIds() const
{
    QList<qint64> ids;
    const QString text = erp->scalar(QStringLiteral("select coalesce(string_agg(id_doc::text, ',' order by id_doc), '') from log_kalvora"));
    for (const QString &id : text.split(u',', Qt::SkipEmptyParts))
        ids.append(id.toLongLong());
    return ids;
}

ChildOutcome TstFetchNewOrders::fetchInChild(const QByteArray &zone)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag), erp->name()});
    ChildOutcome outcome;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        outcome.errors << QStringLiteral("child did not finish");
        return outcome;
    }
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.lastIndexOf(childResultMarker);
    if (at < 0) {
        outcome.errors << QStringLiteral("child gave no result: ") + QString::fromUtf8(child.readAllStandardError());
        return outcome;
    }
    const QByteArray line = out.mid(at + childResultMarker.size()).trimmed();
    const QJsonObject result = QJsonDocument::fromJson(line).object();
    for (const QJsonValue &e : result.value(QStringLiteral("errors")).toArray())
        outcome.errors << e.toString();
    for (const QJsonValue &m : result.value(QStringLiteral("messages")).toArray())
        outcome.messages << m.toString();
    outcome.zone = result.value(QStringLiteral("zone")).toString();
    return outcome;
}

// --- the request -----------------------------------------------------------------------------

void TstFetchNewOrders::exactRequest_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("baseUrl");   // %URL% = http://127.0.0.1:PORT, %HOST% = 127.0.0.1:PORT
    QTest::addColumn<QString>("expectedPath");

    QTest::newRow("plain") << "plain-token" << "%URL%" << "/";
    QTest::newRow("token that URL encoding would change")
        << R"(a+b c/d?e=f&g%20h#i"j{k}:l,m;n=)" << "%URL%" << "/";
    QTest::newRow("blanks and a trailing slash") << "plain-token" << "  %URL%/  " << "/";
    QTest::newRow("no scheme") << "plain-token" << "%HOST%" << "/";
    QTest::newRow("no scheme, trailing slash") << "plain-token" << "%HOST%/" << "/";
    QTest::newRow("path with a trailing slash") << "plain-token" << "%URL%/kv/api/" << "/kv/api";
}

void TstFetchNewOrders::exactRequest()
{
    QFETCH(QString, token);
    QFETCH(QString, baseUrl);
    QFETCH(QString, expectedPath);

    service = std::make_unique<OrderServiceProcess>(QStringList{QStringLiteral("--token"), token});
    const QString url = service->url();
    erp->setServiceConfig(QString(baseUrl).replace(QStringLiteral("%URL%"), url)
                  .replace(QStringLiteral("%HOST%"), url.mid(QStringLiteral("http://").size())),
              token);
    // The log's latest confirmation time is where the fetch starts, that second included.
    const qint64 latest = noonDaysBack(5);
    logBefore(ordersAt({latest - 500, latest, latest - 100}));

    fetch();

    QCOMPARE(rec->errors, QStringList());
    const QJsonArray requests = service->requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.at(0).toObject();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QStringLiteral("path")).toString(), expectedPath);
    QCOMPARE(OrderServiceProcess::headerOf(request, QStringLiteral("X-KVToken")), token);
    QCOMPARE(OrderServiceProcess::headerOf(request, QStringLiteral("Content-Type")), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(request.value(QStringLiteral("body")).toString(),
             QStringLiteral("method=getOrders&parameters={\"date_confirmed_from\": %1,\"get_unconfirmed_orders\": false}")
                 .arg(latest));
    QCOMPARE(withoutCounts(rec->messages), QStringList{endMessage});
    QCOMPARE(rec->titles, QStringList{ApplicationTitle::current()});
}

// --- paging ----------------------------------------------------------------------------------

void TstFetchNewOrders::pages_data()
{
    QTest::addColumn<QList<qint64>>("book");          // confirmation times, seconds after the start
    QTest::addColumn<QList<qint64>>("expectedStarts"); // seconds after the start
    QTest::addColumn<int>("expectedLogged");
    QTest::addColumn<bool>("fullSecond");              // a full page held only the start second

    // The log holds order 1 at the start; the service holds the orders of the book, ids 1, 2, …
    QTest::newRow("0 on the page") << QList<qint64>{} << QList<qint64>{0} << 1 << false;
    QTest::newRow("99 on the page") << range(0, 99) << QList<qint64>{0} << 99 << false;
    QTest::newRow("100 on the page: again from the last one's second") << range(0, 100) << QList<qint64>{0, 99} << 100 << false;
    QTest::newRow("101 on the page") << range(0, 101) << QList<qint64>{0, 99} << 101 << false;
    QTest::newRow("250 over three pages") << range(0, 250) << QList<qint64>{0, 99, 198} << 250 << false;
    QTest::newRow("page ends inside a second") << range(0, 98) + repeated(98, 5) + range(99, 10)
                                               << QList<qint64>{0, 98} << 113 << false;
    // Nothing later than its start on a full page: a second on, and the fetch ends.
    QTest::newRow("100 in the start second, then an empty page") << repeated(0, 100) << QList<qint64>{0, 1} << 100 << true;
    QTest::newRow("100 in the start second, then more") << repeated(0, 100) + range(1, 30)
                                                        << QList<qint64>{0, 1} << 130 << true;
}

void TstFetchNewOrders::pages()
{
    QFETCH(QList<qint64>, book);
    QFETCH(QList<qint64>, expectedStarts);
    QFETCH(int, expectedLogged);
    QFETCH(bool, fullSecond);

    const qint64 start = noonDaysBack(10);
    logBefore(ordersAt({start}));
    QList<qint64> times;
    for (const qint64 offset : book)
        times.append(start + offset);
    service->setOrders(ordersAt(times));
    openList(QDateTime::fromSecsSinceEpoch(start, QTimeZone(homeZone)).date().addDays(-1));
    QCoreApplication::processEvents();   // back at the event loop
    dmCon->conKyv.releaseNow();          // and idle for longer than the release delay
    QVERIFY(!dmCon->conKyv.isConnected());
    const int connectsBefore = dmCon->conKyv.connectCount();

    fetch();

    QCOMPARE(rec->errors, QStringList());
    QList<qint64> expected;
    for (const qint64 offset : expectedStarts)
        expected.append(start + offset);
    QCOMPARE(requestedStarts(service->requests()), expected);
    QCOMPARE(logCount(), expectedLogged);
    QCOMPARE(withoutCounts(rec->messages), QStringList{fullSecond ? endMessageWithFullSecond(start) : endMessage});
    // Beneath the first line: how many orders the log did not hold (order 1 it did).
    const QString counts = rec->messages.at(0).section(u'\n', 1, 1);
    QCOMPARE(counts, expectedLogged > 1 ? QStringLiteral("Comenzi noi: %1.").arg(expectedLogged - 1) : QStringLiteral("Nicio comanda noua."));
    QCOMPARE(fKalvoraImportCmdC->dsLogKalvora.recordCount(), expectedLogged);
    // However many pages, the whole fetch is one session: it is held while the answers are
    // awaited (the recorded message box runs no event loop that would let it go before the list
    // is read again).
    QCOMPARE(dmCon->conKyv.connectCount() - connectsBefore, 1);
}

// --- failures --------------------------------------------------------------------------------

void TstFetchNewOrders::failures_data()
{
    QTest::addColumn<bool>("configRow");
    QTest::addColumn<QString>("baseUrl");      // %URL%: the service; %CLOSED%: a port nobody listens on
    QTest::addColumn<QString>("token");        // %TOKEN%: the service's token
    QTest::addColumn<QByteArray>("fault");     // as the service's admin route takes it
    QTest::addColumn<int>("badOrderIndex");    // an order of the book the log refuses; -1 none
    QTest::addColumn<bool>("countComesBackNull");
    QTest::addColumn<int>("timeoutMs");        // 0: the client's own
    QTest::addColumn<QString>("expectedError"); // as shown; %URL% as above
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("expectedLogged");

    // The book holds 150 orders: page 1 is full (100 logged), so a fault on page 2 shows that
    // what page 1 logged stays. The log holds order 1 before the fetch.
    const QString url = QStringLiteral("%URL%");
    const QString tok = QStringLiteral("%TOKEN%");
    const auto status = [](int code) {
        return QStringLiteral("(getOrders) EROARE! StatusCode = %1, Content = "
                              "{\"error_code\":\"ERROR_SIMULATED\",\"error_message\":\"simulated HTTP status %1\",\"status\":\"ERROR\"}.")
            .arg(code);
    };

    QTest::newRow("no configuration row") << false << url << tok << QByteArray() << -1 << false << 0
                                          << "Nu aveti configurata tabela config_kalvora." << 0 << 1;
    QTest::newRow("unreachable") << true << "%CLOSED%" << tok << QByteArray() << -1 << false << 0
                                 << "Conexiunea la %CLOSED% a fost refuzata: niciun serviciu nu raspunde la aceasta adresa."
                                 << 0 << 1;
    QTest::newRow("time-out on page 2") << true << url << tok << QByteArray(R"({"page":2,"delay_ms":5000})") << -1
                                        << false << 300
                                        << "Timpul de asteptare a expirat (0.3 s) la citirea raspunsului de la %URL%."
                                        << 2 << 100;
    QTest::newRow("201 on page 2") << true << url << tok << QByteArray(R"({"page":2,"status":201})") << -1 << false
                                   << 0 << status(201) << 2 << 100;
    QTest::newRow("204 on page 2") << true << url << tok << QByteArray(R"({"page":2,"status":204})") << -1 << false
                                   << 0 << "(getOrders) EROARE! StatusCode = 204, Content = " << 2 << 100;
    QTest::newRow("404 on page 1") << true << url << tok << QByteArray(R"({"page":1,"status":404})") << -1 << false
                                   << 0 << status(404) << 1 << 1;
    QTest::newRow("500 on page 2") << true << url << tok << QByteArray(R"({"page":2,"status":500})") << -1 << false
                                   << 0 << "Serverul %URL% a raspuns cu eroarea HTTP 500 Internal Server Error." << 2 << 100;
    QTest::newRow("not JSON on page 2") << true << url << tok << QByteArray(R"({"page":2,"body":"malformed"})") << -1
                                        << false << 0 << "(getOrders) Eroare la parsare Json." << 2 << 100;
    QTest::newRow("JSON array on page 2") << true << url << tok << QByteArray(R"({"page":2,"body":"array"})") << -1
                                          << false << 0
                                          << "(getOrders) Raspunsul serviciului este JSON, dar nu un obiect: este o lista."
                                          << 2 << 100;
    // A request on a kept-alive connection that the server closes unanswered is sent once more
    // by Qt's HTTP stack (the server may have just dropped an idle connection), so the service
    // drops every request after the first and sees page 2 twice.
    QTest::newRow("connection dropped on page 2")
        << true << url << tok << QByteArray(R"([{"page":1},{"drop":true}])") << -1 << false << 0
        << "Serverul %URL% a inchis conexiunea fara sa trimita un raspuns complet." << 3 << 100;
    QTest::newRow("bad token") << true << url << "not-the-token" << QByteArray() << -1 << false << 0
                               << "Token invalid." << 1 << 1;
    QTest::newRow("the log refuses page 2") << true << url << tok << QByteArray() << 120 << false << 0
                                            << "Comanda 121 nu poate fi inregistrata." << 2 << 100;
    QTest::newRow("count comes back null") << true << url << tok << QByteArray() << -1 << true << 0
                                           << "(getOrders) o_kalvora_log_ins nu a intors numarul de comenzi preluate "
                                              "(pnrcmdins este null)."
                                           << 1 << 1;
}

void TstFetchNewOrders::failures()
{
    QFETCH(bool, configRow);
    QFETCH(QString, baseUrl);
    QFETCH(QString, token);
    QFETCH(QByteArray, fault);
    QFETCH(int, badOrderIndex);
    QFETCH(bool, countComesBackNull);
    QFETCH(int, timeoutMs);
    QFETCH(QString, expectedError);
    QFETCH(int, expectedRequests);
    QFETCH(int, expectedLogged);

    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("%URL%"), service->url())
            .replace(QStringLiteral("%CLOSED%"), closed)
            .replace(QStringLiteral("%TOKEN%"), service->token());
    };
    if (configRow)
        erp->setServiceConfig(fill(baseUrl), fill(token));
    else
        erp->exec(QStringLiteral("delete from config_kalvora"));

    const qint64 start = noonDaysBack(10);
    logBefore(ordersAt({start}));
    QJsonArray book = ordersAt(range(start, 150));
    if (badOrderIndex >= 0) {
        // The database refuses that one order, and with it its whole page.
        const qint64 badId = book.at(badOrderIndex)[QStringLiteral("order_id")].toInteger();
        erp->exec(QStringLiteral("create function pg_temp_refuz() returns trigger language plpgsql as $$ begin "
                                 "raise exception 'Comanda %1 nu poate fi inregistrata.'; end $$; "
                                 "create trigger refuz before insert on log_kalvora for each row "
                                 "when (new.id_doc = %1) execute function pg_temp_refuz()").arg(badId));
    }
    service->setOrders(book);
    if (!fault.isEmpty())
        service->setFault(QJsonDocument::fromJson(fault).isArray() ? QJsonValue(QJsonDocument::fromJson(fault).array())
                                                                   : QJsonValue(QJsonDocument::fromJson(fault).object()));
    if (countComesBackNull)
        erp->exec(QStringLiteral("create or replace function o_kalvora_log_ins(pjson text) returns integer "
                                 "language sql as $$ select null::integer $$"));
    if (timeoutMs > 0)
        fProc_Kalvora->setHttpTimeouts(std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(timeoutMs));

    auto &list = fKalvoraImportCmdC->dsLogKalvora;
    openList(QDate(2000, 1, 1));
    QCOMPARE(list.recordCount(), 1);
    QSignalSpy listReads(&list, &PgQuery::dataReset);

    fetch();

    QCOMPARE(rec->errors, QStringList{fill(expectedError)});
    QCOMPARE(rec->messages, QStringList());
    QCOMPARE(service->requests().size(), expectedRequests);
    QCOMPARE(logCount(), expectedLogged);
    // Page 1 stays logged whole: orders 1 to 100.
    const QList<qint64> ids = loggedIds();
    QCOMPARE(ids, range(1, expectedLogged));
    QCOMPARE(listReads.count(), 0);
    QCOMPARE(list.recordCount(), 1);
}

// --- the list --------------------------------------------------------------------------------

void TstFetchNewOrders::listReadAgainAfterTheMessage_data()
{
    QTest::addColumn<bool>("searchedBefore");
    QTest::newRow("list open from an earlier search") << true;
    QTest::newRow("list never opened") << false;
}

void TstFetchNewOrders::listReadAgainAfterTheMessage()
{
    QFETCH(bool, searchedBefore);

    const qint64 start = noonDaysBack(3);
    logBefore(ordersAt({start - 5 * day}));   // before the search's start date
    service->setOrders(ordersAt(range(start - 5 * day, 1) + range(start, 20)));
    auto &list = fKalvoraImportCmdC->dsLogKalvora;
    const QDate searchedFrom = QDate::currentDate().addDays(-4);
    if (searchedBefore) {
        openList(searchedFrom);
        QCOMPARE(list.recordCount(), 0);
    }
    QList<int> messagesShownAtRead;
    connect(&list, &PgQuery::dataReset, this, [&] { messagesShownAtRead << rec->messages.size(); });

    fetch();

    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(logCount(), 21);
    QVERIFY(list.isOpen());
    // Read once, after the closing message, with the date of the last search (none: nothing listed).
    QCOMPARE(messagesShownAtRead, QList<int>{1});
    QCOMPARE(list.param(QStringLiteral("pDataIncep")).toDate(), searchedBefore ? searchedFrom : QDate());
    QCOMPARE(list.recordCount(), searchedBefore ? 20 : 0);
}

void TstFetchNewOrders::configurationReadAtEveryFetch()
{
    const qint64 start = noonDaysBack(2);
    logBefore(ordersAt({start}));
    service->setOrders(ordersAt({start}));

    fetch();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(service->requests().size(), 1);

    // A second row does not count: the first one returned does.
    erp->exec(QStringLiteral("insert into config_kalvora(base_url, token) values ('http://127.0.0.1:1', 'other')"));
    fetch();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(service->requests().size(), 2);

    // A changed row counts at the next fetch, without reopening anything.
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    erp->setServiceConfig(closed, service->token());
    fetch();
    QCOMPARE(rec->errors,
             QStringList{QStringLiteral("Conexiunea la %1 a fost refuzata: niciun serviciu nu raspunde la aceasta adresa.").arg(closed)});
    QCOMPARE(service->requests().size(), 2);
    QCOMPARE(withoutCounts(rec->messages), QStringList(2, endMessage));
}

// Another workstation's fetch or bulk import, or the unattended sync, holds the company's lock:
// the click says so and fetches nothing; once it ends, the next click fetches.
void TstFetchNewOrders::refusedWhileTheCompanyIsBusy()
{
    const qint64 start = noonDaysBack(2);
    service->setOrders(ordersAt(range(start, 5)));
    {
        PgConnection other(QStringLiteral("otherWorkstation"));
        erp->configure(other);
        other.exec("select pg_advisory_lock($1::bigint)", {PgParam::from(CompanyWorkLock::key, FieldType::Int64)});
        fetch();
        QCOMPARE(rec->errors, QStringList{CompanyWorkLock::Busy::message()});
        QCOMPARE(rec->messages, QStringList());
        QCOMPARE(service->requests().size(), 0);
        QCOMPARE(logCount(), 0);
        QVERIFY(fKalvoraImportCmdC->ButtonPreluareCmdKalvora->isEnabled());
        // Given back before the session ends: a closed session's backend may keep it a moment longer.
        other.exec("select pg_advisory_unlock($1::bigint)", {PgParam::from(CompanyWorkLock::key, FieldType::Int64)});
    }
    rec->clear();
    fetch();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(withoutCounts(rec->messages), QStringList{endMessage});
    QCOMPARE(logCount(), 5);
    // The screen let the lock go with its fetch: the sync or another workstation may start now.
    PgConnection sync(QStringLiteral("sync"));
    erp->configure(sync);
    QCOMPARE(QByteArray(sync.exec("select pg_try_advisory_lock($1::bigint)",
                                  {PgParam::from(CompanyWorkLock::key, FieldType::Int64)}).value(0, 0)),
             QByteArray("t"));
}

// --- many orders in one second -----------------------------------------------------------------

void TstFetchNewOrders::sameSecondAcrossAPageBoundary_data()
{
    QTest::addColumn<int>("sameSecond");   // orders confirmed in one second
    QTest::addColumn<int>("firstIndex");   // where they begin among the 1,000, by confirmation time

    QTest::newRow("60 in one second") << 60 << 480;
    QTest::newRow("exactly a page in one second") << 100 << 450;
}

// 1,000 orders a minute apart but for one second holding several; that second is cut by a page
// boundary. Every order reaches the log.
void TstFetchNewOrders::sameSecondAcrossAPageBoundary()
{
    QFETCH(int, sameSecond);
    QFETCH(int, firstIndex);

    const qint64 base = noonDaysBack(20);
    QList<qint64> times = range(base, 1000, 60);
    const qint64 crowded = times.at(firstIndex);
    for (int i = firstIndex; i < firstIndex + sameSecond; ++i)
        times[i] = crowded;
    service->setOrders(ordersAt(times));

    fetch();

    QCOMPARE(rec->errors, QStringList());
    // A page that held nothing but the crowded second cannot tell whether more were left there.
    QCOMPARE(withoutCounts(rec->messages),
             QStringList{sameSecond < TfProc_Kalvora::pageSize ? endMessage : endMessageWithFullSecond(crowded)});
    QCOMPARE(loggedIds(), range(1, 1000));
    QCOMPARE(erp->count(QStringLiteral(
                 "select count(*) from log_kalvora where extract(epoch from data_confirmare_cmd_c at time zone "
                 "'Europe/Bucharest') <> (cmd_c_json::json->>'date_confirmed')::bigint")),
             0);

    // Some page really ended inside the crowded second, with orders of it left over.
    const QList<qint64> starts = requestedStarts(service->requests());
    bool cut = false;
    for (const qint64 from : starts) {
        const auto first = std::lower_bound(times.begin(), times.end(), from);
        const qsizetype index = first - times.begin();
        if (index + TfProc_Kalvora::pageSize < times.size() && times.at(index + TfProc_Kalvora::pageSize - 1) == crowded
            && times.at(index + TfProc_Kalvora::pageSize) == crowded)
            cut = true;
    }
    QVERIFY2(cut, "no page boundary fell inside the crowded second");
}

void TstFetchNewOrders::moreThanAPageInOneSecond_data()
{
    QTest::addColumn<int>("sameSecond");
    QTest::newRow("101 in one second") << 101;
    QTest::newRow("150 in one second") << 150;
    QTest::newRow("250 in one second") << 250;
}

// The service cuts pages by time and id and takes only a time to start from, so no request can
// reach the orders of one second beyond its first 100. The fetch still ends, with every order
// of the other seconds logged; the ones lost are those of the crowded second past the 100th.
void TstFetchNewOrders::moreThanAPageInOneSecond()
{
    QFETCH(int, sameSecond);

    const qint64 base = noonDaysBack(20);
    constexpr int total = 1000;
    constexpr int firstIndex = 300;
    QList<qint64> times = range(base, total, 60);
    for (int i = firstIndex; i < firstIndex + sameSecond; ++i)
        times[i] = times.at(firstIndex);
    service->setOrders(ordersAt(times));

    fetch();

    QCOMPARE(rec->errors, QStringList());
    // The operator is told which second could not be fetched whole.
    QCOMPARE(withoutCounts(rec->messages), QStringList{endMessageWithFullSecond(times.at(firstIndex))});
    const QList<qint64> lost = range(1 + firstIndex + TfProc_Kalvora::pageSize, sameSecond - TfProc_Kalvora::pageSize);
    QList<qint64> expected;
    for (qint64 id = 1; id <= total; ++id) {
        if (!lost.contains(id))
            expected.append(id);
    }
    QCOMPARE(loggedIds(), expected);
    qInfo("%d orders in one second: %d fetched, %lld lost, in %lld requests", sameSecond,
          TfProc_Kalvora::pageSize, qint64(lost.size()), qint64(service->requests().size()));
}

// --- what the operator sees ------------------------------------------------------------------

// While pages come: a wait cursor, the actions disabled, the page reached in the lower strip.
// Before any search, the list afterwards shows what "Cauta" would from the date in the box.
void TstFetchNewOrders::feedbackWhileFetching()
{
    const qint64 start = noonDaysBack(5);
    service->setOrders(ordersAt(range(start, 150)));
    service->setFault(QJsonArray{QJsonObject{{"page", 1}, {"delay_ms", 1000}}, QJsonObject{{"page", 2}, {"delay_ms", 1000}}});
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-10));
    QVERIFY(!screen->dsLogKalvora.isOpen());

    struct Seen
    {
        QString progress;
        bool actionsEnabled = true;
        bool waitCursor = false;
    };
    QList<Seen> seen;
    const auto look = [&] {
        seen.append(Seen{!screen->LabelProgresImport->isHidden() ? screen->LabelProgresImport->text() : QString(),
                         screen->ButtonPreluareCmdKalvora->isEnabled() || screen->ButtonImportaToateCmd->isEnabled()
                             || screen->ButtonImportaCmd->isEnabled() || screen->ButtonCauta->isEnabled(),
                         QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor});
    };
    QTimer::singleShot(500, screen, look);    // page 1 on its way
    QTimer::singleShot(1600, screen, look);   // page 1 logged, page 2 on its way

    fetch();

    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).progress, QStringLiteral("Preluare comenzi..."));
    QCOMPARE(seen.at(1).progress, QStringLiteral("Pagina 1, 100 comenzi preluate"));
    for (const Seen &s : seen) {
        QVERIFY(!s.actionsEnabled);
        QVERIFY(s.waitCursor);
    }
    // Page 2 asks again for the last second of page 1: that order is logged once, new once.
    QCOMPARE(rec->messages, QStringList{endMessage + QStringLiteral("\nComenzi noi: 150.")});
    QVERIFY(screen->ButtonPreluareCmdKalvora->isEnabled());
    QVERIFY(screen->LabelProgresImport->isHidden());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(screen->dsLogKalvora.recordCount(), 150);
    // The list the fetch opened shows each order's items, and they follow a move.
    for (const int row : {0, 7}) {
        screen->dsLogKalvora.moveTo(row);
        QTRY_COMPARE(screen->dsLogKalvoraPozitii.recordCount() > 0, true);
        QCOMPARE(screen->dsLogKalvoraPozitii.fieldValue(QStringLiteral("order_id")).toLongLong(),
                 screen->dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong());
    }
}

void TstFetchNewOrders::stopOrCloseWhileAPageIsAwaited_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("stop button") << false;
    QTest::newRow("close box") << true;
}

// A slow page shows how long it has been awaited; the stop button, or the window's close box,
// aborts it: the fetch ends at once with the pages logged before, and the next fetch goes on
// from there.
void TstFetchNewOrders::stopOrCloseWhileAPageIsAwaited()
{
    QFETCH(bool, closeBox);
    const qint64 start = noonDaysBack(5);
    service->setOrders(ordersAt(range(start, 250)));
    service->setFault(QJsonArray{QJsonObject{{"page", 2}, {"delay_ms", 30000}}});
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen));
    screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-10));

    QString waiting;
    bool stopShown = false;
    QTimer watch;
    QElapsedTimer sinceStop;
    connect(&watch, &QTimer::timeout, screen, [&] {
        const QString progress = screen->LabelProgresImport->text();
        if (!waiting.isEmpty() || !progress.contains(QStringLiteral("se asteapta raspunsul serviciului de 2 secunde")))
            return;
        waiting = progress;
        stopShown = screen->ButtonOpresteImport->isVisible() && screen->ButtonOpresteImport->isEnabled();
        sinceStop.start();
        if (closeBox)
            screen->windowHandle()->close();
        else
            QTest::mouseClick(screen->ButtonOpresteImport, Qt::LeftButton);
    });
    watch.start(50);
    fetch();
    watch.stop();

    QCOMPARE(waiting, QStringLiteral("Pagina 2: se asteapta raspunsul serviciului de 2 secunde"));
    QVERIFY(stopShown);
    QVERIFY2(sinceStop.elapsed() < 10000, qPrintable(QString::number(sinceStop.elapsed())));
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages, QStringList{endMessage + QStringLiteral("\nPreluarea a fost oprita la cerere; comenzile primite "
                                                                    "pana atunci au fost pastrate.\nComenzi noi: 100.")});
    QCOMPARE(logCount(), 100);
    QCOMPARE(erp->scalar("select eroare from log_kalvora_preluare order by data_start desc limit 1"),
             QStringLiteral("Preluare oprita la cerere."));
    QVERIFY(screen->LabelProgresImport->isHidden());
    QTRY_COMPARE(screen->isVisible(), !closeBox);

    service->setFault(QJsonArray());
    rec->clear();
    screen->show();
    fetch();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(logCount(), 250);
    QCOMPARE(loggedIds().size(), 250);
}

// --- zones (each in a child process with its own TZ) --------------------------------------------

void TstFetchNewOrders::emptyLogStartsThirtyDaysBack_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("shiftSeconds");   // start minus (now - 30 × 86,400 s)

    QTest::newRow("no clock change") << QByteArray("UTC") << 0;
    // The same clock time 30 days ago: an hour later in UTC when the clocks went forward since.
    QTest::newRow("daylight saving began 15 days ago") << zoneWithChanges(-15, 150) << 3600;
    QTest::newRow("daylight saving ended 15 days ago") << zoneWithChanges(-200, -15) << -3600;
}

void TstFetchNewOrders::emptyLogStartsThirtyDaysBack()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, shiftSeconds);

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const ChildOutcome outcome = fetchInChild(zone);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    QCOMPARE(outcome.errors, QStringList());
    QCOMPARE(outcome.zone, QString::fromLatin1(zone));
    QCOMPARE(withoutCounts(outcome.messages), QStringList{endMessage});
    const QList<qint64> starts = requestedStarts(service->requests());
    QCOMPARE(starts.size(), 1);
    QVERIFY2(starts.at(0) >= before - 30 * day + shiftSeconds && starts.at(0) <= after - 30 * day + shiftSeconds,
             qPrintable(QStringLiteral("start %1 not within [%2, %3]")
                            .arg(starts.at(0)).arg(before - 30 * day + shiftSeconds).arg(after - 30 * day + shiftSeconds)));
}

void TstFetchNewOrders::zoneRules_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("logged");        // the latest confirmation time in the log, as stored
    QTest::addColumn<QString>("expectedUtc");   // what the first request asks from; empty: refused

    const QByteArray ro = "Europe/Bucharest";
    QTest::newRow("winter") << ro << "2024-01-15 12:00:00" << "2024-01-15 10:00:00";
    QTest::newRow("summer, an hour less") << ro << "2024-07-15 12:00:00" << "2024-07-15 09:00:00";
    QTest::newRow("fraction dropped") << ro << "2024-01-15 12:00:00.999" << "2024-01-15 10:00:00";
    QTest::newRow("repeated hour: the daylight pass") << ro << "2024-10-27 03:30:00" << "2024-10-27 00:30:00";
    QTest::newRow("skipped hour") << ro << "2024-03-31 03:30:00" << "";
    QTest::newRow("New York repeated hour") << QByteArray("America/New_York") << "2024-11-03 01:30:00"
                                            << "2024-11-03 05:30:00";
    QTest::newRow("Sydney repeated hour") << QByteArray("Australia/Sydney") << "2024-04-07 02:30:00"
                                          << "2024-04-06 15:30:00";
    QTest::newRow("UTC") << QByteArray("UTC") << "2024-03-31 03:30:00" << "2024-03-31 03:30:00";
}

void TstFetchNewOrders::zoneRules()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, logged);
    QFETCH(QString, expectedUtc);

    erp->exec(QStringLiteral("insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c) values (1, '{}', '%1')")
                  .arg(logged));
    const ChildOutcome outcome = fetchInChild(zone);

    QCOMPARE(outcome.zone, QString::fromLatin1(zone));
    if (expectedUtc.isEmpty()) {
        QCOMPARE(outcome.errors,
                 QStringList{QStringLiteral("Ora %1 nu exista in fusul orar %2: ceasul sare peste ea la trecerea la ora de "
                                            "vara, deci nu poate fi convertita in ora UTC.")
                                 .arg(logged.mid(8, 2) + u'.' + logged.mid(5, 2) + u'.' + logged.left(4) + logged.mid(10, 9),
                                      QString::fromLatin1(zone))});
        QCOMPARE(outcome.messages, QStringList());
        QCOMPARE(service->requests().size(), 0);
        return;
    }
    QCOMPARE(outcome.errors, QStringList());
    QCOMPARE(withoutCounts(outcome.messages), QStringList{endMessage});
    QCOMPARE(requestedStarts(service->requests()), QList<qint64>{utcSeconds(expectedUtc)});
}

// Paging on through the hour that repeats: the log's latest local time stays in the first pass
// of that hour while pages reach into the second. Orders a minute apart from 02:30 summer time
// to 04:29 winter time (23:30 to 02:29 UTC); nothing is lost and the fetch ends.
void TstFetchNewOrders::pagingThroughTheRepeatedHour()
{
    const qint64 first = utcSeconds(QStringLiteral("2024-10-26 23:30:00"));
    const QList<qint64> times = range(first, 180, 60);
    service->setOrders(ordersAt(times));
    erp->exec(QStringLiteral("insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c) "
                             "values (1, '{}', '2024-10-27 02:30:00')"));

    const ChildOutcome outcome = fetchInChild(homeZone);

    QCOMPARE(outcome.errors, QStringList());
    // Order 1, logged before as an empty stand-in, comes back with its content: a change.
    QCOMPARE(withoutCounts(outcome.messages), QStringList{endMessage + QStringLiteral("\n1 comanda modificata in Kalvora: 1.")});
    QCOMPARE(loggedIds(), range(1, 180));
    // Page 1 ends at 03:09 winter time; the log's latest local time is then 03:59 of the summer
    // pass, which the next page starts from: earlier than page 1's end, so nothing is skipped.
    QCOMPARE(requestedStarts(service->requests()),
             (QList<qint64>{first, utcSeconds(QStringLiteral("2024-10-27 00:59:00"))}));
}

// --- the closing messages ------------------------------------------------------------------------

void TstFetchNewOrders::closingMessages_data()
{
    QTest::addColumn<bool>("recheck");
    QTest::addColumn<int>("orders");     // new orders of a fetch, orders seen by a re-check
    QTest::addColumn<int>("days");
    QTest::addColumn<QList<qint64>>("changed");
    QTest::addColumn<QList<qint64>>("cancelled");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("keptAside");
    QTest::addColumn<QString>("expected");

    QList<qint64> twelve, twentyFive;
    for (qint64 id = 9101; id <= 9112; ++id)
        twelve << id;
    for (qint64 id = 1; id <= 25; ++id)
        twentyFive << id;
    const QString kept = QStringLiteral("\n\nComenzi pastrate deoparte: nu au putut fi preluate asa cum le-a trimis serviciul, "
                                        "celelalte comenzi ale paginii au fost preluate (textul primit este in log_kalvora_respinsa):"
                                        "\n- Comanda 77: un text cu \\u0000");

    QTest::newRow("fetch, nothing changed") << false << 3 << 0 << QList<qint64>() << QList<qint64>() << false << QString()
                                            << "Sfarsit preluare comenzi\nComenzi noi: 3.";
    QTest::newRow("fetch, changed and cancelled")
        << false << 2 << 0 << QList<qint64>{11, 12} << QList<qint64>{21} << false << QString()
        << "Sfarsit preluare comenzi\nComenzi noi: 2.\n2 comenzi modificate in Kalvora: 11, 12.\n1 comanda anulata in Kalvora: 21.";
    QTest::newRow("fetch, only a cancellation") << false << 0 << 0 << QList<qint64>() << QList<qint64>{31} << false << QString()
                                                << "Sfarsit preluare comenzi\nNicio comanda noua.\n1 comanda anulata in Kalvora: 31.";
    QTest::newRow("fetch, ten named and the rest counted")
        << false << 0 << 0 << twelve << twentyFive << false << QString()
        << "Sfarsit preluare comenzi\nNicio comanda noua.\n"
           "12 comenzi modificate in Kalvora: 9101, 9102, 9103, 9104, 9105, 9106, 9107, 9108, 9109, 9110, ... si inca 2.\n"
           "25 de comenzi anulate in Kalvora: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... si inca 15.";
    QTest::newRow("fetch stopped, a change and an order kept aside")
        << false << 1 << 0 << QList<qint64>{5} << QList<qint64>() << true << QStringLiteral("77")
        << "Sfarsit preluare comenzi\nPreluarea a fost oprita la cerere; comenzile primite pana atunci au fost pastrate.\n"
           "Comenzi noi: 1.\n1 comanda modificata in Kalvora: 5." + kept;
    QTest::newRow("re-check, nothing changed")
        << true << 252 << 14 << QList<qint64>() << QList<qint64>() << false << QString()
        << "Sfarsit reverificare comenzi\nReverificate: comenzile confirmate in ultimele 14 zile, 252 de comenzi primite in 3 pagini.\n"
           "Nicio comanda modificata sau anulata.";
    QTest::newRow("re-check, one day, changed and cancelled")
        << true << 1 << 1 << QList<qint64>{1, 2, 11} << QList<qint64>{21, 22, 31} << false << QString()
        << "Sfarsit reverificare comenzi\nReverificate: comenzile confirmate in ultima zi, 1 comanda primita in 1 pagina.\n"
           "3 comenzi modificate in Kalvora: 1, 2, 11.\n3 comenzi anulate in Kalvora: 21, 22, 31.";
    QTest::newRow("re-check stopped, ten named, an order kept aside")
        << true << 200 << 30 << twelve << QList<qint64>() << true << QStringLiteral("77")
        << "Sfarsit reverificare comenzi\nReverificarea a fost oprita la cerere; ce s-a gasit pana atunci a fost pastrat.\n"
           "Reverificate: comenzile confirmate in ultimele 30 de zile, 200 de comenzi primite in 3 pagini.\n"
           "12 comenzi modificate in Kalvora: 9101, 9102, 9103, 9104, 9105, 9106, 9107, 9108, 9109, 9110, ... si inca 2." + kept;
}

// What the operator reads at the end of a fetch and of a re-check, word for word.
void TstFetchNewOrders::closingMessages()
{
    QFETCH(bool, recheck);
    QFETCH(int, orders);
    QFETCH(int, days);
    QFETCH(QList<qint64>, changed);
    QFETCH(QList<qint64>, cancelled);
    QFETCH(bool, stopped);
    QFETCH(QString, keptAside);
    QFETCH(QString, expected);
    QList<FetchResult::KeptAside> kept;
    if (!keptAside.isEmpty())
        kept << FetchResult::KeptAside{keptAside, QStringLiteral("un text cu \\u0000"), true};
    QString message;
    if (recheck) {
        RecheckResult result;
        result.days = days;
        // Every full page is followed by one more, as the paging goes.
        result.pages = orders / OrderFetch::pageSize + 1;
        result.ordersSeen = orders;
        result.changed = changed;
        result.cancelled = cancelled;
        result.stopped = stopped;
        result.keptAside = kept;
        message = TfProc_Kalvora::recheckClosingMessage(result);
    } else {
        FetchResult result;
        result.ordersNew = orders;
        result.ordersFetched = orders;
        result.changed = changed;
        result.cancelled = cancelled;
        result.stopped = stopped;
        result.keptAside = kept;
        message = TfProc_Kalvora::closingMessage(result);
    }
    QCOMPARE(message, expected);
    // The message box shows it whole.
    QVERIFY(message.size() <= Dialogs::readableLength);
}

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], childFlag) == 0)
        return runFetchInChild(argc, argv, QString::fromLocal8Bit(argv[2]));

    // The workstation's zone for everything in this process, before anything reads it. Windows
    // takes it from its own settings (under Wine, from the zone Wine was started in), and its C
    // runtime would read an IANA name in TZ as a zone without offset: there TZ must be absent.
#ifdef Q_OS_WIN
    qunsetenv("TZ");
#else
    qputenv("TZ", homeZone);
#endif
    QApplication app(argc, argv);
    TstFetchNewOrders test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fetchneworders.moc"
