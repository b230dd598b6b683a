#include "AppError.h"
#include "Dialogs.h"
#include "HttpClient.h"

#include "DialogRecorder.h"
#include "OrderServiceProcess.h"

#include <QElapsedTimer>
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

// A fault that answers with exactly these bytes under this Content-Type.
QJsonObject rawAnswer(const QByteArray &bytes, const QString &contentType)
{
    return QJsonObject{{QStringLiteral("raw_base64"), QString::fromLatin1(bytes.toBase64())},
                       {QStringLiteral("content_type"), contentType}};
}

QJsonObject withMembers(QJsonObject object, const QJsonObject &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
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
    void refusesBodyNotInItsCharset_data();
    void refusesBodyNotInItsCharset();
    void acceptsBodyInItsCharset_data();
    void acceptsBodyInItsCharset();
    void boundsTheWholeAnswerInTime_data();
    void boundsTheWholeAnswerInTime();
    void boundsTheSizeOfTheAnswer_data();
    void boundsTheSizeOfTheAnswer();
    void refusesControlCharactersBeforeSending_data();
    void refusesControlCharactersBeforeSending();
    void hidesThePasswordOfTheAddress_data();
    void hidesThePasswordOfTheAddress();
    void displayShortensLongTexts_data();
    void displayShortensLongTexts();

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
    QCOMPARE(OrderServiceProcess::headerOf(request, QStringLiteral("X-KVToken")), token);
    QCOMPARE(OrderServiceProcess::headerOf(request, QStringLiteral("Content-Type")), QStringLiteral("application/x-www-form-urlencoded"));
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

void TstHttpClient::refusesBodyNotInItsCharset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("expected");
    const QString invalid = QStringLiteral("nu este text valid in setul de caractere %1: secventa de la octetul %2 "
                                           "(numarat de la 0; valoarea %3) nu exista in acest set.");
    const QString mismatched = QStringLiteral("declara setul de caractere %1, dar octetii lui nu se potrivesc cu acest "
                                              "set: %2. Raspunsul a fost refuzat in intregime.");
    QTest::newRow("UTF-8, none declared, broken sequence")
        << QByteArray("{\"a\":\"x\xC3(z\"}") << "application/json"
        << invalid.arg("UTF-8 (nedeclarat de server)", "7", "0xC3");
    QTest::newRow("UTF-8, a surrogate")
        << QByteArray("{\"a\":\"\xED\xA0\x80\"}") << "application/json; charset=utf-8" << invalid.arg("utf-8", "6", "0xED");
    QTest::newRow("UTF-8, cut short at the end")
        << QByteArray("{\"a\":\"\xE2\x82") << "application/json; charset=utf-8" << invalid.arg("utf-8", "6", "0xE2");
    QTest::newRow("UTF-8, overlong slash")
        << QByteArray("{\"a\":\"\xC0\xAF\"}") << "application/json; charset=UTF-8" << invalid.arg("UTF-8", "6", "0xC0");
    QTest::newRow("UTF-8 bytes declared ISO-8859-2")
        << QByteArray("{\"n\":\"\xC8\x98tefan\"}") << "application/json; charset=ISO-8859-2"
        << mismatched.arg("ISO-8859-2", "sunt text UTF-8 (prima secventa UTF-8 de mai multi octeti incepe la octetul 6, "
                                        "numarat de la 0)");
    QTest::newRow("C1 control from ISO-8859-2")
        << QByteArray("{\"n\":\"ab\x80\"}") << "application/json; charset=ISO-8859-2"
        << mismatched.arg("ISO-8859-2", "octetii de la 8 (numarat de la 0) dau caracterul de control U+0080, care nu "
                                        "apare intr-un text");
    QTest::newRow("windows-1252 quotes declared ISO-8859-1")
        << QByteArray("{\"n\":\"\x93x\x94\"}") << "application/json; charset=ISO-8859-1"
        << mismatched.arg("ISO-8859-1", "octetii de la 6 (numarat de la 0) dau caracterul de control U+0093, care nu "
                                        "apare intr-un text");
    QTest::newRow("byte windows-1250 leaves undefined")
        << QByteArray("{\"n\":\"\x81\"}") << "application/json; charset=windows-1250"
        << mismatched.arg("windows-1250", "octetii de la 6 (numarat de la 0) dau caracterul de control U+0081, care nu "
                                          "apare intr-un text");
    QTest::newRow("beyond US-ASCII")
        << QByteArray("{\"n\":\"\xE9\"}") << "application/json; charset=US-ASCII" << invalid.arg("US-ASCII", "6", "0xE9");
    QTest::newRow("Shift_JIS, lead byte without its trail")
        << QByteArray("{\"n\":\"\x82 \"}") << "application/json; charset=Shift_JIS" << invalid.arg("Shift_JIS", "6", "0x82");
    QTest::newRow("UTF-16LE, lone surrogate")
        << QByteArray("{\0\0\xD8}\0", 6) << "application/json; charset=UTF-16LE" << invalid.arg("UTF-16LE", "2", "0x00");
    QTest::newRow("UTF-16LE, odd number of bytes")
        << QByteArray("{\0}\0x", 5) << "application/json; charset=UTF-16LE" << invalid.arg("UTF-16LE", "4", "0x78");
}

void TstHttpClient::refusesBodyNotInItsCharset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, contentType);
    QFETCH(QString, expected);
    m_service->setFault(rawAnswer(bytes, contentType));
    HttpClient client;
    bool returned = false;
    const QString failure = failureOf([&] {
        post(client);
        returned = true;
    });
    QVERIFY(!returned);
    QVERIFY2(failure.startsWith(QStringLiteral("Raspunsul de la %1 ").arg(m_service->url())), qPrintable(failure));
    QVERIFY2(failure.contains(expected), qPrintable(failure));
    QVERIFY2(failure.endsWith(QStringLiteral("Raspunsul a fost refuzat in intregime.")), qPrintable(failure));
}

void TstHttpClient::acceptsBodyInItsCharset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("text");
    QTest::newRow("Romanian letters in ISO-8859-2")
        << QByteArray("{\"n\":\"\xE3\xE2\xEE\xBA\xFE \xC3\xC2\xCE\xAA\xDE\"}") << "application/json; charset=ISO-8859-2"
        << QStringLiteral("{\"n\":\"ăâîşţ ĂÂÎŞŢ\"}");
    QTest::newRow("quoted charset in other case, ASCII only")
        << QByteArray("{\"n\":\"Ion\"}") << "application/json; Charset=\"iso-8859-2\"" << QStringLiteral("{\"n\":\"Ion\"}");
    QTest::newRow("windows-1250")
        << QByteArray("{\"n\":\"\xA3\xF3\x64\x9F\"}") << "application/json; charset=windows-1250"
        << QStringLiteral("{\"n\":\"Łódź\"}");
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xEF\xBB\xBF{\"n\":\"\xC8\x98tefan\"}") << "application/json; charset=utf-8"
        << QStringLiteral("{\"n\":\"Ștefan\"}");
    QTest::newRow("UTF-8, none declared")
        << QByteArray("{\"n\":\"\xC8\x9Aurcanu\"}") << "application/json" << QStringLiteral("{\"n\":\"Țurcanu\"}");
    QTest::newRow("UTF-16LE with a byte-order mark")
        << QByteArray("\xFF\xFE{\0}\0", 6) << "application/json; charset=UTF-16LE" << QStringLiteral("{}");
    QTest::newRow("UTF-16 big-endian by its byte-order mark")
        << QByteArray("\xFE\xFF\0{\x02\x19\0}", 8) << "application/json; charset=UTF-16" << QStringLiteral("{ș}");
}

void TstHttpClient::acceptsBodyInItsCharset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, contentType);
    QFETCH(QString, text);
    m_service->setFault(rawAnswer(bytes, contentType));
    HttpClient client;
    const HttpResponse response = post(client);
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.body, text);
}

void TstHttpClient::boundsTheWholeAnswerInTime_data()
{
    const QByteArray page = QByteArrayLiteral(R"({"status":"SUCCESS","orders":[]})");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("totalTimeoutMs");
    QTest::addColumn<QString>("expected");
    // 4,000 bytes 20 at a time every 100 ms would take 20 s; no gap comes near the read time-out.
    QTest::newRow("trickled past the total limit")
        << QJsonObject{{QStringLiteral("pad_bytes"), 4000}, {QStringLiteral("trickle_bytes"), 20}, {QStringLiteral("trickle_ms"), 100}}
        << 800 << "Timpul total permis pentru un raspuns (0.8 s) a expirat: %1 nu a trimis tot raspunsul in acest timp.";
    QTest::newRow("trickled, chunked, past the total limit")
        << QJsonObject{{QStringLiteral("pad_bytes"), 4000}, {QStringLiteral("trickle_bytes"), 20}, {QStringLiteral("trickle_ms"), 100},
                       {QStringLiteral("chunked"), true}}
        << 500 << "Timpul total permis pentru un raspuns (0.5 s) a expirat: %1 nu a trimis tot raspunsul in acest timp.";
    QTest::newRow("trickled within the total limit")
        << withMembers(rawAnswer(page, QStringLiteral("application/json")),
                       QJsonObject{{QStringLiteral("trickle_bytes"), 8}, {QStringLiteral("trickle_ms"), 20}})
        << 10000 << QString();
}

void TstHttpClient::boundsTheWholeAnswerInTime()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, totalTimeoutMs);
    QFETCH(QString, expected);
    m_service->setFault(fault);
    HttpClient client;
    client.setReadTimeout(2s);
    client.setTotalTimeout(std::chrono::milliseconds(totalTimeoutMs));
    QElapsedTimer clock;
    clock.start();
    HttpResponse response;
    const QString failure = failureOf([&] { response = post(client); });
    if (expected.isEmpty()) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(response.body, QStringLiteral(R"({"status":"SUCCESS","orders":[]})"));
        return;
    }
    QCOMPARE(failure, expected.arg(m_service->url()));
    // The whole answer would have taken 20 s.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void TstHttpClient::boundsTheSizeOfTheAnswer_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<qint64>("maxBytes"); // 0: the default limit
    QTest::addColumn<QString>("expected"); // empty: taken
    // A body of exactly 1,000 bytes.
    const QByteArray page = QByteArrayLiteral(R"({"status":"SUCCESS","orders":[]})");
    const QJsonObject thousand = withMembers(rawAnswer(page, QStringLiteral("application/json")),
                                             QJsonObject{{QStringLiteral("pad_bytes"), 1000 - int(page.size())}});
    const QJsonObject chunkedThousand = withMembers(thousand, QJsonObject{{QStringLiteral("chunked"), true}});
    const QString announced = QStringLiteral("Raspunsul de la %1 este prea mare: serverul anunta %2, iar limita este de %3. "
                                             "Raspunsul a fost refuzat fara sa fie citit.");
    const QString arrived = QStringLiteral("Raspunsul de la %1 este prea mare: au sosit mai mult de %2, cat permite limita. "
                                           "Citirea a fost oprita si raspunsul a fost refuzat.");
    QTest::newRow("exactly the limit, with its length") << thousand << qint64(1000) << QString();
    QTest::newRow("one byte over, by its length") << thousand << qint64(999)
                                                  << announced.arg("%1", "1000 octeti", "999 octeti");
    QTest::newRow("exactly the limit, chunked") << chunkedThousand << qint64(1000) << QString();
    QTest::newRow("one byte over, chunked") << chunkedThousand << qint64(999) << arrived.arg("%1", "999 octeti");
    // Reading it would take 4 s and end in the other message: the announcement alone refuses it.
    QTest::newRow("announced, refused before it trickles in")
        << QJsonObject{{QStringLiteral("pad_bytes"), 20000}, {QStringLiteral("trickle_bytes"), 1000}, {QStringLiteral("trickle_ms"), 200}}
        << qint64(10000) << announced.arg("%1", QString::number(20000 + 32) + QStringLiteral(" octeti"), "10000 octeti");
    QTest::newRow("chunked, stopped while trickling")
        << QJsonObject{{QStringLiteral("pad_bytes"), 20000}, {QStringLiteral("trickle_bytes"), 2000}, {QStringLiteral("trickle_ms"), 20},
                       {QStringLiteral("chunked"), true}}
        << qint64(5000) << arrived.arg("%1", "5000 octeti");
    QTest::newRow("40 MB against the default limit, by its length")
        << QJsonObject{{QStringLiteral("pad_bytes"), 40000000}} << qint64(0)
        << announced.arg("%1", QString::number(40000000 + 32) + QStringLiteral(" octeti"), "32 MiB (33554432 octeti)");
    QTest::newRow("40 MB against the default limit, chunked")
        << QJsonObject{{QStringLiteral("pad_bytes"), 40000000}, {QStringLiteral("chunked"), true}} << qint64(0)
        << arrived.arg("%1", "32 MiB (33554432 octeti)");
}

void TstHttpClient::boundsTheSizeOfTheAnswer()
{
    QFETCH(QJsonObject, fault);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, expected);
    m_service->setFault(fault);
    HttpClient client;
    QCOMPARE(client.maxResponseBytes(), qint64(32) * 1024 * 1024);
    if (maxBytes > 0)
        client.setMaxResponseBytes(maxBytes);
    HttpResponse response;
    const QString failure = failureOf([&] { response = post(client); });
    if (expected.isEmpty()) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(response.body.size(), 1000);
        QVERIFY(response.body.startsWith(QStringLiteral(R"({"status":"SUCCESS","orders":[]} )")));
        return;
    }
    QCOMPARE(failure, expected.arg(m_service->url()));
}

void TstHttpClient::refusesControlCharactersBeforeSending_data()
{
    // {port} stands for the service's port, {at} for the position of the first control character.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<HttpClient::Fields>("headers");
    QTest::addColumn<QString>("before"); // what precedes that character in the address or the header value
    QTest::addColumn<QString>("expected");
    const QString service = QStringLiteral("http://127.0.0.1:{port}");
    const auto token = [](const QString &value) { return HttpClient::Fields{{QStringLiteral("X-KVToken"), value}}; };
    const QString inToken = QStringLiteral("Tokenul (antetul X-KVToken) contine caracterul de control %1 pe pozitia {at} "
                                           "(numarata de la 1); cererea nu a fost trimisa.");
    QTest::newRow("CR LF in the token") << service << token(QStringLiteral("tok-SECRET\r\nX-Injected: 1")) << "tok-SECRET"
                                        << inToken.arg("0x0D");
    QTest::newRow("LF in the token") << service << token(QStringLiteral("tok-SECRET\nX-Injected: 1")) << "tok-SECRET"
                                     << inToken.arg("0x0A");
    QTest::newRow("NUL in the token") << service << token(QStringLiteral("tok-SECRET") + QChar(0) + QStringLiteral("x"))
                                      << "tok-SECRET" << inToken.arg("0x00");
    QTest::newRow("tab in the token") << service << token(QStringLiteral("tok-SECRET\tx")) << "tok-SECRET" << inToken.arg("0x09");
    QTest::newRow("DEL in the token") << service << token(QStringLiteral("tok-SECRET\x7F")) << "tok-SECRET" << inToken.arg("0x7F");
    QTest::newRow("token header named in small letters")
        << service << HttpClient::Fields{{QStringLiteral("x-kvtoken"), QStringLiteral("tok-SECRET\r\n")}} << "tok-SECRET"
        << "Tokenul (antetul x-kvtoken) contine caracterul de control 0x0D pe pozitia {at} (numarata de la 1); cererea nu "
           "a fost trimisa.";
    QTest::newRow("another header")
        << service
        << HttpClient::Fields{{QStringLiteral("X-KVToken"), OrderServiceProcess::defaultToken},
                              {QStringLiteral("X-Trace"), QStringLiteral("SECRET\r\nX-Injected: 1")}}
        << "SECRET"
        << "Valoarea antetului HTTP X-Trace contine caracterul de control 0x0D pe pozitia {at} (numarata de la 1); cererea "
           "nu a fost trimisa.";
    const QString inAddress = QStringLiteral("Adresa serviciului contine caracterul de control %1 pe pozitia {at} (numarata "
                                             "de la 1): \"%2\"; cererea nu a fost trimisa.");
    QTest::newRow("CR LF in the address")
        << "http://127.0.0.1:{port}/kv\r\nX-Injected: 1" << token(OrderServiceProcess::defaultToken) << "http://127.0.0.1:{port}/kv"
        << inAddress.arg("0x0D", "http://127.0.0.1:{port}/kv\\x0D\\x0AX-Injected: 1");
    QTest::newRow("control character after leading blanks")
        << "  http://127.0.0.1:{port}/k\x01v " << token(OrderServiceProcess::defaultToken) << "  http://127.0.0.1:{port}/k"
        << inAddress.arg("0x01", "http://127.0.0.1:{port}/k\\x01v");
    QTest::newRow("DEL in the address")
        << "127.0.0.1:{port}/kv\x7F" << token(OrderServiceProcess::defaultToken) << "127.0.0.1:{port}/kv"
        << inAddress.arg("0x7F", "127.0.0.1:{port}/kv\\x7F");
}

void TstHttpClient::refusesControlCharactersBeforeSending()
{
    QFETCH(QString, configured);
    QFETCH(HttpClient::Fields, headers);
    QFETCH(QString, before);
    QFETCH(QString, expected);
    const QString port = QString::number(m_service->port());
    const QString at = QString::number(before.replace(QStringLiteral("{port}"), port).size() + 1);
    HttpClient client;
    const QString failure = failureOf([&] {
        client.postForm(configured.replace(QStringLiteral("{port}"), port), headers, getOrdersForm(0));
    });
    QCOMPARE(failure, expected.replace(QStringLiteral("{port}"), port).replace(QStringLiteral("{at}"), at));
    QVERIFY2(!failure.contains(QStringLiteral("SECRET")), qPrintable(failure));
    QCOMPARE(m_service->requests().size(), 0);
}

void TstHttpClient::hidesThePasswordOfTheAddress_data()
{
    // {port} stands for the service's port, {closed} for a port where nothing listens.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("readTimeoutMs");
    QTest::addColumn<int>("totalTimeoutMs");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("expected");
    const QString atService = QStringLiteral("http://kvuser:s3cr3t@127.0.0.1:{port}");
    const QString shown = QStringLiteral("http://kvuser:***@127.0.0.1:{port}");
    const qint64 big = HttpClient::defaultMaxResponseBytes;
    QTest::newRow("refused") << "http://kvuser:s3cr3t@127.0.0.1:{closed}/kv" << QJsonObject() << 30000 << 60000 << big
                             << "Conexiunea la http://kvuser:***@127.0.0.1:{closed}/kv a fost refuzata";
    QTest::newRow("no scheme, refused") << "kvuser:s3cr3t@127.0.0.1:{closed}" << QJsonObject() << 30000 << 60000 << big
                                        << "Conexiunea la http://kvuser:***@127.0.0.1:{closed} a fost refuzata";
    QTest::newRow("host not found") << "http://kvuser:s3cr3t@no-such-host.invalid/kv" << QJsonObject() << 30000 << 60000 << big
                                    << "Serverul din adresa http://kvuser:***@no-such-host.invalid/kv nu a fost gasit.";
    QTest::newRow("dropped") << atService << QJsonObject{{QStringLiteral("drop"), true}} << 30000 << 60000 << big
                             << QStringLiteral("Serverul %1 a inchis conexiunea").arg(shown);
    QTest::newRow("read time-out") << atService << QJsonObject{{QStringLiteral("delay_ms"), 10000}} << 200 << 60000 << big
                                   << QStringLiteral("la citirea raspunsului de la %1.").arg(shown);
    QTest::newRow("total time-out")
        << atService
        << QJsonObject{{QStringLiteral("pad_bytes"), 2000}, {QStringLiteral("trickle_bytes"), 10}, {QStringLiteral("trickle_ms"), 100}}
        << 30000 << 300 << big << QStringLiteral("a expirat: %1 nu a trimis").arg(shown);
    QTest::newRow("502") << atService << QJsonObject{{QStringLiteral("status"), 502}} << 30000 << 60000 << big
                         << QStringLiteral("Serverul %1 a raspuns cu eroarea HTTP 502 Bad Gateway.").arg(shown);
    // A user info without a password is often the token itself: hidden whole.
    QTest::newRow("user only, 502") << "http://s3cr3t@127.0.0.1:{port}" << QJsonObject{{QStringLiteral("status"), 502}}
                                    << 30000 << 60000 << big
                                    << "Serverul http://***@127.0.0.1:{port} a raspuns cu eroarea HTTP 502 Bad Gateway.";
    QTest::newRow("no scheme, user only, refused") << "s3cr3t@127.0.0.1:{closed}/kv" << QJsonObject() << 30000 << 60000
                                                   << big << "Conexiunea la http://***@127.0.0.1:{closed}/kv a fost refuzata";
    QTest::newRow("user only, no host") << "http://s3cr3t@/kv" << QJsonObject() << 30000 << 60000 << big
                                        << "Adresa serviciului nu este valida: \"http://***@/kv\".";
    QTest::newRow("password holding @, 502") << "http://kvuser:s3@cr3t@127.0.0.1:{port}"
                                             << QJsonObject{{QStringLiteral("status"), 502}} << 30000 << 60000 << big << shown;
    QTest::newRow("not valid in its charset") << atService << rawAnswer("\xFF", QStringLiteral("application/json"))
                                              << 30000 << 60000 << big
                                              << QStringLiteral("Raspunsul de la %1 nu este text valid").arg(shown);
    QTest::newRow("too big") << atService << QJsonObject{{QStringLiteral("pad_bytes"), 5000}} << 30000 << 60000 << qint64(1000)
                             << QStringLiteral("Raspunsul de la %1 este prea mare").arg(shown);
    QTest::newRow("no host") << "http://kvuser:s3cr3t@/kv" << QJsonObject() << 30000 << 60000 << big
                             << "Adresa serviciului nu este valida: \"http://kvuser:***@/kv\".";
    QTest::newRow("no scheme, no host") << "kvuser:s3cr3t@" << QJsonObject() << 30000 << 60000 << big
                                        << "Adresa serviciului nu este valida: \"kvuser:***@\".";
    QTest::newRow("password holding a slash") << "http://kvuser:s3/cr3t@127.0.0.1:{port}" << QJsonObject() << 30000 << 60000
                                              << big << "Adresa serviciului nu este valida: \"http://kvuser:***@127.0.0.1:{port}\".";
    QTest::newRow("control character") << "http://kvuser:s3cr3t@127.0.0.1:{port}/\x01" << QJsonObject() << 30000 << 60000 << big
                                       << QStringLiteral("\"%1/\\x01\"").arg(shown);
}

void TstHttpClient::hidesThePasswordOfTheAddress()
{
    QFETCH(QString, configured);
    QFETCH(QJsonObject, fault);
    QFETCH(int, readTimeoutMs);
    QFETCH(int, totalTimeoutMs);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, expected);
    if (!fault.isEmpty())
        m_service->setFault(fault);
    const QString port = QString::number(m_service->port());
    const QString closed = QString::number(closedPort());
    const auto filled = [&](QString text) {
        return text.replace(QStringLiteral("{port}"), port).replace(QStringLiteral("{closed}"), closed);
    };
    HttpClient client;
    client.setReadTimeout(std::chrono::milliseconds(readTimeoutMs));
    client.setTotalTimeout(std::chrono::milliseconds(totalTimeoutMs));
    client.setMaxResponseBytes(maxBytes);
    const QString failure = failureOf([&] {
        client.postForm(filled(configured), {{QStringLiteral("X-KVToken"), m_service->token()}}, getOrdersForm(0));
    });
    QVERIFY2(failure.contains(filled(expected)), qPrintable(failure));
    QVERIFY2(!failure.contains(QStringLiteral("cr3t")), qPrintable(failure));
}

void TstHttpClient::displayShortensLongTexts_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("asError");
    QTest::addColumn<bool>("pairAtTheCut"); // a character of two UTF-16 units across the cut
    QTest::newRow("error at the limit") << 1500 << true << false;
    QTest::newRow("message at the limit") << 1500 << false << false;
    QTest::newRow("error one over") << 1501 << true << false;
    QTest::newRow("error of 50 MB") << 50 * 1024 * 1024 << true << false;
    QTest::newRow("message of 50 MB") << 50 * 1024 * 1024 << false << false;
    QTest::newRow("pair across the cut") << 3000 << true << true;
}

void TstHttpClient::displayShortensLongTexts()
{
    QFETCH(int, length);
    QFETCH(bool, asError);
    QFETCH(bool, pairAtTheCut);
    // What the fetch builds from an answer it refuses, with the answer's body in it.
    QString text = QStringLiteral("(getOrders) EROARE! StatusCode = 404, Content = ");
    if (pairAtTheCut) {
        text += QString(Dialogs::readableLength - 1 - text.size(), u'x') + QStringLiteral("\U0001F600");
    }
    text += QString(length - text.size(), u'y');
    QCOMPARE(text.size(), length);

    DialogRecorder recorder;
    if (asError)
        Dialogs::showError(text);
    else
        Dialogs::showMessage(text);
    const QStringList shown = asError ? recorder.errors : recorder.messages;
    QCOMPARE(shown.size(), 1);
    if (length <= Dialogs::readableLength) {
        QCOMPARE(shown[0], asError ? text + u'.' : text);
        return;
    }
    const qsizetype kept = pairAtTheCut ? Dialogs::readableLength - 1 : Dialogs::readableLength;
    QCOMPARE(shown[0], text.left(kept) + QStringLiteral(" [...]\n\n(Mesajul a fost scurtat: avea %1 de caractere, "
                                                        "sunt afisate primele %2.)").arg(length).arg(kept));
}

QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_httpclient.moc"
