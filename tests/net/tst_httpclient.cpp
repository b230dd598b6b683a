#include "platform/AppError.h"
#include "platform/net/HttpClient.h"

#include "OrderServiceProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

HttpClient::Fields getOrdersForm(qint64 from)
{
    return {{QStringLiteral("method"), QStringLiteral("getOrders")},
            {QStringLiteral("parameters"),
             QStringLiteral("{\"date_confirmed_from\": %1,\"get_unconfirmed_orders\": false}").arg(from)}};
}

// The operator's text of the AppError that action raises; empty when it raises none.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const AppError &error) {
        return error.message();
    }
    return {};
}

QString headerOf(const QJsonObject &request, const QString &name)
{
    QStringList values;
    const QJsonArray headers = request.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue &header : headers) {
        if (header[0].toString().compare(name, Qt::CaseInsensitive) == 0)
            values << header[1].toString();
    }
    return values.join(u'\n');
}

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw AppError(QStringLiteral("no free port: %1").arg(server.errorString()));
    return server.serverPort();
}

} // namespace

class TstHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void normalizesBaseUrl_data();
    void normalizesBaseUrl();
    void postsToNormalizedUrl_data();
    void postsToNormalizedUrl();
    void sendsHeaderAndBodyVerbatim_data();
    void sendsHeaderAndBodyVerbatim();
    void returnsStatusBelow500_data();
    void returnsStatusBelow500();
    void raisesStatus500AndAbove_data();
    void raisesStatus500AndAbove();
    void decodesByDeclaredCharset_data();
    void decodesByDeclaredCharset();
    void reportsTransportFailures_data();
    void reportsTransportFailures();
    void timesOutWhileConnecting();
    void refusesUnusableAddress_data();
    void refusesUnusableAddress();

private:
    HttpResponse post(HttpClient &client) const;

    std::unique_ptr<OrderServiceProcess> m_service;
};

void TstHttpClient::initTestCase()
{
    m_service = std::make_unique<OrderServiceProcess>();
}

void TstHttpClient::init()
{
    m_service->reset();
    m_service->setOrders({});
}

HttpResponse TstHttpClient::post(HttpClient &client) const
{
    return client.postForm(m_service->url(), {{QStringLiteral("X-KVToken"), m_service->token()}}, getOrdersForm(0));
}

void TstHttpClient::normalizesBaseUrl_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("blanks and tabs") << " \t http://shop.example/api \n" << "http://shop.example/api";
    QTest::newRow("no scheme") << "shop.example/api" << "http://shop.example/api";
    QTest::newRow("port looks like a scheme") << "localhost:8080" << "http://localhost:8080";
    QTest::newRow("https kept") << "HTTPS://shop.example/" << "HTTPS://shop.example";
    QTest::newRow("one slash dropped") << "http://shop.example/api//" << "http://shop.example/api/";
}

void TstHttpClient::normalizesBaseUrl()
{
    QFETCH(QString, configured);
    QFETCH(QString, normalized);
    QCOMPARE(HttpClient::normalizeBaseUrl(configured), normalized);
}

void TstHttpClient::postsToNormalizedUrl_data()
{
    // %1 is the service's port.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("path");
    QTest::newRow("blanks around") << "  http://127.0.0.1:%1/kv  " << "/kv";
    QTest::newRow("no scheme") << "127.0.0.1:%1/kv" << "/kv";
    QTest::newRow("trailing slash") << "http://127.0.0.1:%1/kv/" << "/kv";
    QTest::newRow("all three") << "\t127.0.0.1:%1/kv/ " << "/kv";
    QTest::newRow("only one slash dropped") << "http://127.0.0.1:%1/kv//" << "/kv/";
}

void TstHttpClient::postsToNormalizedUrl()
{
    QFETCH(QString, configured);
    QFETCH(QString, path);
    HttpClient client;
    const HttpResponse response = client.postForm(configured.arg(m_service->port()),
                                                  {{QStringLiteral("X-KVToken"), m_service->token()}},
                                                  getOrdersForm(0));
    QCOMPARE(response.statusCode, 200);
    const QJsonArray requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0][QStringLiteral("method")].toString(), QStringLiteral("POST"));
    QCOMPARE(requests[0][QStringLiteral("path")].toString(), path);
}

void TstHttpClient::sendsHeaderAndBodyVerbatim_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<HttpClient::Fields>("fields");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("getOrders")
        << OrderServiceProcess::defaultToken << getOrdersForm(1733900000)
        << QByteArray(R"(method=getOrders&parameters={"date_confirmed_from": 1733900000,"get_unconfirmed_orders": false})");
    QTest::newRow("token URL encoding would change")
        << QStringLiteral("a b+c%2F&=?é\"") << getOrdersForm(-5)
        << QByteArray(R"(method=getOrders&parameters={"date_confirmed_from": -5,"get_unconfirmed_orders": false})");
    QTest::newRow("form characters left alone")
        << QStringLiteral("t")
        << HttpClient::Fields{{QStringLiteral("a b"), QStringLiteral("x&y=z%20+é")}, {QStringLiteral("q"), QString()}}
        << QByteArray("a b=x&y=z%20+\xc3\xa9&q=");
}

void TstHttpClient::sendsHeaderAndBodyVerbatim()
{
    QFETCH(QString, token);
    QFETCH(HttpClient::Fields, fields);
    QFETCH(QByteArray, body);
    HttpClient client;
    client.postForm(m_service->url(), {{QStringLiteral("X-KVToken"), token}}, fields);

    const QJsonArray requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    QCOMPARE(headerOf(request, QStringLiteral("X-KVToken")), token);
    QCOMPARE(headerOf(request, QStringLiteral("Content-Type")), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(request[QStringLiteral("body")].toString().toUtf8(), body);
}

void TstHttpClient::returnsStatusBelow500_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("body");
    QTest::newRow("201") << 201 << "Created" << R"({"error_code":"ERROR_SIMULATED","error_message":"simulated HTTP status 201","status":"ERROR"})";
    QTest::newRow("204") << 204 << "No Content" << "";
    QTest::newRow("404") << 404 << "Not Found" << R"({"error_code":"ERROR_SIMULATED","error_message":"simulated HTTP status 404","status":"ERROR"})";
}

void TstHttpClient::returnsStatusBelow500()
{
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, body);
    m_service->setFault(QJsonObject{{QStringLiteral("status"), status}});
    HttpClient client;
    const HttpResponse response = post(client);
    QCOMPARE(response.statusCode, status);
    QCOMPARE(response.reasonPhrase, reason);
    QCOMPARE(response.body, body);
}

void TstHttpClient::raisesStatus500AndAbove_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("500") << 500 << "HTTP 500 Internal Server Error";
    QTest::newRow("503") << 503 << "HTTP 503 Service Unavailable";
}

void TstHttpClient::raisesStatus500AndAbove()
{
    QFETCH(int, status);
    QFETCH(QString, statusLine);
    m_service->setFault(QJsonObject{{QStringLiteral("status"), status}});
    HttpClient client;
    const QString failure = failureOf([&] { post(client); });
    QVERIFY2(failure.contains(statusLine), qPrintable(failure));
    QVERIFY2(failure.contains(m_service->url()), qPrintable(failure));
}

void TstHttpClient::decodesByDeclaredCharset_data()
{
    QTest::addColumn<QString>("charset");
    QTest::newRow("none declared: UTF-8") << QString();
    QTest::newRow("UTF-8") << "UTF-8";
    QTest::newRow("ISO-8859-2") << "ISO-8859-2";
    QTest::newRow("windows-1250") << "windows-1250";
}

void TstHttpClient::decodesByDeclaredCharset()
{
    QFETCH(QString, charset);
    // Every letter of the name exists in each charset above, and each is encoded differently in
    // UTF-8 than in the single-byte ones, so a wrong decoder cannot give the name back.
    const QString name = QStringLiteral("Ştefan Ţăranu, Łódź");
    m_service->setOrders({QJsonObject{{QStringLiteral("order_id"), 9100000001LL},
                                      {QStringLiteral("date_confirmed"), 1700000000},
                                      {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), name}}}}});
    if (!charset.isEmpty())
        m_service->setFault(QJsonObject{{QStringLiteral("charset"), charset}});
    HttpClient client;
    const HttpResponse response = post(client);
    const QJsonObject page = QJsonDocument::fromJson(response.body.toUtf8()).object();
    QCOMPARE(page[QStringLiteral("orders")][0][QStringLiteral("buyer")][QStringLiteral("name")].toString(), name);
}

void TstHttpClient::reportsTransportFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("nothingListens");
    QTest::addColumn<int>("readTimeoutMs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << QJsonObject() << true << 30000 << "a fost refuzata";
    QTest::newRow("dropped") << QJsonObject{{QStringLiteral("drop"), true}} << false << 30000
                             << "a inchis conexiunea fara sa trimita un raspuns complet";
    QTest::newRow("dropped late") << QJsonObject{{QStringLiteral("drop"), true}, {QStringLiteral("delay_ms"), 50}} << false
                                  << 30000 << "a inchis conexiunea fara sa trimita un raspuns complet";
    QTest::newRow("read time-out") << QJsonObject{{QStringLiteral("delay_ms"), 10000}} << false << 200
                                   << "Timpul de asteptare a expirat (0.2 s) la citirea raspunsului de la";
}

void TstHttpClient::reportsTransportFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, nothingListens);
    QFETCH(int, readTimeoutMs);
    QFETCH(QString, expected);
    if (!fault.isEmpty())
        m_service->setFault(fault);
    const QString url = nothingListens ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : m_service->url();
    HttpClient client;
    client.setReadTimeout(std::chrono::milliseconds(readTimeoutMs));
    const QString failure = failureOf([&] {
        client.postForm(url, {{QStringLiteral("X-KVToken"), m_service->token()}}, getOrdersForm(0));
    });
    QVERIFY2(failure.contains(expected), qPrintable(failure));
    QVERIFY2(failure.contains(url), qPrintable(failure));
}

void TstHttpClient::timesOutWhileConnecting()
{
#ifndef Q_OS_LINUX
    QSKIP("relies on Linux leaving connection attempts unanswered while a listen backlog is full");
#endif
    // A listener that never accepts, whose backlog one finished connection fills: the kernel
    // then leaves further attempts unanswered, as a host behind a silent firewall does.
    QTcpServer silent;
    silent.setListenBacklogSize(0);
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    silent.pauseAccepting();
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, silent.serverPort());
    QVERIFY(filler.waitForConnected(10000));

    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    HttpClient client;
    client.setConnectTimeout(300ms);
    const QString failure = failureOf([&] { client.postForm(url, {}, getOrdersForm(0)); });
    QVERIFY2(failure.contains(QStringLiteral("Timpul de asteptare a expirat (0.3 s) la conectarea la ") + url),
             qPrintable(failure));
}

void TstHttpClient::refusesUnusableAddress_data()
{
    QTest::addColumn<QString>("configured");
    QTest::newRow("empty") << "  ";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/orders";
}

void TstHttpClient::refusesUnusableAddress()
{
    QFETCH(QString, configured);
    HttpClient client;
    const QString failure = failureOf([&] { client.postForm(configured, {}, getOrdersForm(0)); });
    QCOMPARE(failure, QStringLiteral("Adresa serviciului nu este valida: \"%1\".").arg(configured.trimmed()));
}

QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_httpclient.moc"
