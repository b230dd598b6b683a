/*
 * Tests a local order service that answers getOrders form posts with pages of orders. The service
 * runs as a separate process through OrderServiceProcess, and init resets it and loads a shuffled
 * set of orders before each test function. Ordinary answers are read through HttpClient. Where the
 * exact bytes, headers and arrival pace of an answer matter, a hand-written socket exchange
 * (rawPost, dechunked, RawAnswer) is used instead, and adminPost drives the service's change and
 * cancel routes. Faults are set on the service and played on the request number they name as page,
 * while fetchAll pages through every order the way a fetch client would, so later passes can be
 * compared order for order with earlier ones.
 */
#include "AppError.h"
#include "HttpClient.h"

#include "OrderServiceProcess.h"
#include "WineLinuxCommand.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSet>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

namespace {

// Earliest confirmation time, in seconds, of the paging orders; data rows and fetches state their
// times as offsets from it.
constexpr qint64 firstSecond = 1750000000;

// The form of a getOrders call asking for confirmed orders from the given time on; from is pasted
// into the JSON text as a bare integer, so it must be a whole number of seconds.
HttpClient::Fields getOrdersForm(qint64 from)
{
    return {{QStringLiteral("method"), QStringLiteral("getOrders")},
            {QStringLiteral("parameters"),
             QStringLiteral("{\"date_confirmed_from\": %1,\"get_unconfirmed_orders\": false}").arg(from)}};
}

// A minimal order with just the two members that paging and sorting depend on.
QJsonObject order(qint64 id, qint64 confirmed)
{
    return QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("date_confirmed"), confirmed}};
}

qint64 idOf(const QJsonValue &order)
{
    // toInteger gives 0 when the member is missing or not a number, so such an order reads as id 0
    // (and as time 0 below).
    return order[QStringLiteral("order_id")].toInteger();
}

qint64 confirmedOf(const QJsonValue &order)
{
    return order[QStringLiteral("date_confirmed")].toInteger();
}

// 130 seconds with two orders each, then seven orders in one later second. Within a second the
// later order has the smaller id, so a page sorted by id alone or by time alone comes out wrong.
QJsonArray pagingOrders()
{
    QList<QJsonObject> orders;
    // Pair i shares second i/2: i = 0 and 1 both fall in firstSecond with ids 2^40 + 13000 and
    // 2^40 + 12987, so the later i has the smaller id; the step of 13 keeps all 260 ids distinct.
    for (int i = 0; i < 260; ++i)
        orders << order((qint64(1) << 40) + (1000 - i) * 13, firstSecond + i / 2);
    // The seven share firstSecond + 200, seventy seconds after the last pair, with ids 2^41 down
    // to 2^41 - 6, far above every pair id.
    for (int i = 0; i < 7; ++i)
        orders << order((qint64(1) << 41) - i, firstSecond + 200);
    // A fixed seed gives the same shuffle on every call, so each test and its expected list see
    // the same input order, while the service still cannot count on it arriving sorted.
    QRandomGenerator random(7);
    std::shuffle(orders.begin(), orders.end(), random);
    QJsonArray array;
    for (const QJsonObject &o : orders)
        array.append(o);
    return array;
}

// An answer as it came over the wire, with how it came.
struct RawAnswer
{
    // Taken from the status line's second word; stays 0 if that word is not a number.
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;                  // without the chunked framing
    qsizetype bodyBytesWithHeaders = 0; // body bytes already there when the headers were complete
    int bodyReads = 0;                // reads that brought body bytes
    qint64 elapsedMs = 0;             // from the request written to the last byte

    // The first header of that name, compared without case; an empty array when absent, so
    // hasHeader is needed to tell a missing header from an empty one.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
};

// The body of a chunked message, or nothing while its last chunk has not arrived.
std::optional<QByteArray> dechunked(const QByteArray &data)
{
    // Quick check for the terminating zero-size chunk and blank line; without it the message
    // cannot be complete, and returning nothing makes the caller read more.
    if (!data.endsWith("0\r\n\r\n"))
        return std::nullopt;
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        // Each round reads one hex size line, then that many bytes and their CRLF. For
        // "2\r\n{}\r\n0\r\n\r\n" the first round takes size 2 and body "{}", moving at from 0 to
        // 7; the second finds size 0 and returns.
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        const qsizetype size = data.mid(at, lineEnd - at).toLongLong(&ok, 16);
        // A size line that is not plain hex is thrown as an error rather than waited on, since
        // more bytes cannot change it.
        if (!ok)
            throw AppError(QStringLiteral("not a chunk size: %1").arg(QString::fromLatin1(data.mid(at, 20))));
        at = lineEnd + 2;
        if (size == 0)
            return body;
        // The chunk's data and its CRLF are not all here yet.
        if (data.size() < at + size + 2)
            return std::nullopt;
        body += data.mid(at, size);
        at += size + 2;
    }
}

// getOrders posted over a plain socket, so that the answer is seen byte for byte and piece by
// piece, as no HTTP client would show it.
RawAnswer rawPost(const QString &url, const QString &token)
{
    const QUrl address(url);
    QTcpSocket socket;
    // The service URL must carry its port, as QUrl::port() has no default here.
    socket.connectToHost(address.host(), quint16(address.port()));
    if (!socket.waitForConnected(10000))
        throw AppError(QStringLiteral("cannot connect to %1: %2").arg(url, socket.errorString()));
    const QByteArray form = HttpClient::formBody(getOrdersForm(0));
    // One HTTP/1.1 request with the same form body HttpClient would send; the reading loop below
    // ends on the answer's own framing, not on the socket closing.
    socket.write("POST / HTTP/1.1\r\nHost: " + address.authority().toLatin1() + "\r\nX-KVToken: " + token.toUtf8()
                 + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                 + QByteArray::number(form.size()) + "\r\n\r\n" + form);
    // The clock starts once the request is queued, so elapsedMs covers the server's whole answer,
    // trickling included.
    QElapsedTimer clock;
    clock.start();

    // bodyStart stays -1 until the blank line ending the headers has arrived; chunked and length
    // are set at that point.
    RawAnswer answer;
    QByteArray received;
    qsizetype bodyStart = -1;
    bool chunked = false;
    qint64 length = -1;
    // Completeness is checked before each read, so a body that came with the headers ends the loop
    // instead of waiting for a read that never comes.
    for (;;) {
        if (bodyStart >= 0) {
            const QByteArray rest = received.mid(bodyStart);
            if (chunked) {
                if (const std::optional<QByteArray> body = dechunked(rest)) {
                    answer.body = *body;
                    break;
                }
            } else if (rest.size() >= length) {
                answer.body = rest;
                break;
            }
        }
        // Ten seconds without new bytes fails the exchange, reporting how many bytes had come.
        if (!socket.waitForReadyRead(10000))
            throw AppError(QStringLiteral("no complete answer from %1 after %2 bytes").arg(url).arg(received.size()));
        const QByteArray piece = socket.readAll();
        // Reads after the headers are counted here; the read that completed the headers counts
        // only if it already held body bytes, below.
        if (bodyStart >= 0)
            ++answer.bodyReads;
        received += piece;
        // Headers are parsed once, on the read that first holds the blank line ending them.
        if (bodyStart < 0) {
            const qsizetype headEnd = received.indexOf("\r\n\r\n");
            if (headEnd < 0)
                continue;
            bodyStart = headEnd + 4;
            // Lines are split on LF and trimmed, which drops the CR; the first is the status line,
            // e.g. "HTTP/1.1 200 OK" gives 200.
            const QList<QByteArray> lines = received.left(headEnd).split('\n');
            answer.status = lines.value(0).split(' ').value(1).toInt();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // Only the exact value "chunked" selects chunked reading; with no Content-Length
            // header, length reads as 0.
            chunked = answer.header("Transfer-Encoding") == "chunked";
            length = answer.header("Content-Length").toLongLong();
            // Body bytes that arrived together with the headers; tricklesTheBody needs this to be
            // less than the whole body.
            answer.bodyBytesWithHeaders = received.size() - bodyStart;
            if (answer.bodyBytesWithHeaders > 0)
                ++answer.bodyReads;
        }
    }
    // Taken after the last byte, when the loop has found the body complete.
    answer.elapsedMs = clock.elapsed();
    return answer;
}

// A fault that makes the service answer with exactly these bytes, passed as base64 so that any
// byte, NUL and invalid UTF-8 included, survives inside the JSON.
QJsonObject rawFault(const QByteArray &bytes)
{
    return QJsonObject{{QStringLiteral("raw_base64"), QString::fromLatin1(bytes.toBase64())}};
}

// Copies each member of more into object, overwriting members of the same name.
QJsonObject withMembers(QJsonObject object, const QJsonObject &more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A change the shop makes, or the cancellation, posted to the service's admin route; its status
// and answer.
std::pair<int, QJsonObject> adminPost(const QString &url, const QString &route, const QByteArray &body)
{
    // A manager and an event loop of its own make the call blocking; loop.exec() returns on
    // finished, which the 15-second transfer timeout also brings about if no data moves.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url + QStringLiteral("/_admin/") + route));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(15000);
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // deleteLater defers deletion until control returns to an event loop, so the status and body
    // can still be read below.
    reply->deleteLater();
    // The status is 0 when the reply has no HTTP status, and the object is empty when the body is
    // not a JSON object.
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

QByteArray compactJson(const QJsonValue &value)
{
    // Any value that is not an array goes through toObject, so non-objects are written as "{}".
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// The paging orders, each with a product, a buyer and a delivery, as a shop sends them.
QJsonArray fullPagingOrders()
{
    QJsonArray orders = pagingOrders();
    // Every order gets the same currency, delivery, products and price, but a buyer name from its
    // index, so no two orders are equal and a change to any one of them shows.
    for (qsizetype i = 0; i < orders.size(); ++i) {
        QJsonObject o = orders[i].toObject();
        o[QStringLiteral("currency")] = QStringLiteral("RON");
        o[QStringLiteral("delivery_price")] = 14.99;
        o[QStringLiteral("buyer")] = QJsonObject{{QStringLiteral("name"), QStringLiteral("Client %1").arg(i)}};
        o[QStringLiteral("delivery")] = QJsonObject{{QStringLiteral("city"), QStringLiteral("Brasov")}};
        o[QStringLiteral("products")] = QJsonArray{QJsonObject{{QStringLiteral("sku"), QStringLiteral("SKU-0001")},
                                                               {QStringLiteral("quantity"), 1},
                                                               {QStringLiteral("price_brutto"), 24.9}}};
        orders[i] = o;
    }
    return orders;
}

} // namespace

class TstOrderService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void servesPagesFromConfirmationTime_data();
    void servesPagesFromConfirmationTime();
    void answersBadRequestsWithError_data();
    void answersBadRequestsWithError();
    void playsFaultsOnTheirPage();
    void generatesPlausibleOrders();
    void takesOrdersRecordAndFaultFromCommandLine();
    void answersWithRawBytes_data();
    void answersWithRawBytes();
    void padsTheAnswerWithBlanks_data();
    void padsTheAnswerWithBlanks();
    void tricklesTheBody_data();
    void tricklesTheBody();
    void refusesFaultsItCannotPlay_data();
    void refusesFaultsItCannotPlay();
    void answersOrdersAsTheyAreNow();
    void refusesChangesItCannotMake_data();
    void refusesChangesItCannotMake();
    void changesGeneratedOrdersOnceServed();

private:
    QJsonObject fetch(qint64 from);
    // Every page from the start, paged as the fetch pages: the next page from the latest
    // confirmation time of a full page, a second later when the page brought no later second.
    QList<QJsonArray> fetchAll(const OrderServiceProcess &service);

    // Created once in initTestCase and shared by all test functions.
    std::unique_ptr<OrderServiceProcess> m_service;
    // Sends the ordinary posts; as the tests below rely on, it throws AppError on an error status
    // such as 500 or 503.
    HttpClient m_client;
};

void TstOrderService::initTestCase()
{
    // One service process serves every test function; tests needing other command-line options
    // start services of their own.
    m_service = std::make_unique<OrderServiceProcess>();
}

void TstOrderService::init()
{
    // The tests count requests and play faults as if on a fresh service, which this reset before
    // each test function provides; loading the paging orders again also undoes admin changes from
    // the previous test.
    m_service->reset();
    m_service->setOrders(pagingOrders());
}

QJsonObject TstOrderService::fetch(qint64 from)
{
    const HttpResponse response = m_client.postForm(m_service->url(), {{QStringLiteral("X-KVToken"), m_service->token()}},
                                                    getOrdersForm(from));
    // A non-200 answer throws, so a test using fetch fails with the status instead of parsing an
    // error page.
    if (response.statusCode != 200)
        throw AppError(QStringLiteral("status %1").arg(response.statusCode));
    // A body that is not a JSON object yields an empty object, whose members then read as missing.
    return QJsonDocument::fromJson(response.body.toUtf8()).object();
}

void TstOrderService::servesPagesFromConfirmationTime_data()
{
    // Each row gives a from time and the size of the page it must bring.
    QTest::addColumn<qint64>("from");
    QTest::addColumn<int>("count");
    // Counts follow from pagingOrders: from 0 all 267 qualify and the page stops at 100; from +60
    // pairs 120 onward give 140 plus the seven; from +100 pairs 200 to 259 give 60 plus 7 = 67;
    // from +200 only the seven; from +201 none.
    QTest::newRow("before every order: a full page") << qint64(0) << 100;
    QTest::newRow("second holding two orders") << firstSecond + 60 << 100;
    QTest::newRow("last 30 pairs and the seven") << firstSecond + 100 << 67;
    QTest::newRow("the second of the seven") << firstSecond + 200 << 7;
    QTest::newRow("after every order") << firstSecond + 201 << 0;
}

void TstOrderService::servesPagesFromConfirmationTime()
{
    QFETCH(qint64, from);
    QFETCH(int, count);
    QList<QJsonObject> expected;
    // The expected page is built independently: every order confirmed at or after from, sorted by
    // time and then by id, and cut at the page size of 100.
    const QJsonArray all = pagingOrders();
    for (const QJsonValue &o : all) {
        if (confirmedOf(o) >= from)
            expected << o.toObject();
    }
    // Time first, id only to break ties within a second, which the pairs and the seven exercise.
    std::sort(expected.begin(), expected.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return confirmedOf(a) != confirmedOf(b) ? confirmedOf(a) < confirmedOf(b) : idOf(a) < idOf(b);
    });
    expected = expected.mid(0, 100);
    // Checks the row's count against this computation, so a wrong data row shows here rather than
    // as a service fault.
    QCOMPARE(expected.size(), count);

    const QJsonObject page = fetch(from);
    QCOMPARE(page[QStringLiteral("status")].toString(), QStringLiteral("SUCCESS"));
    const QJsonArray orders = page[QStringLiteral("orders")].toArray();
    QList<qint64> expectedIds, ids;
    for (const QJsonObject &o : expected)
        expectedIds << idOf(o);
    for (const QJsonValue &o : orders)
        ids << idOf(o);
    // Comparing id lists in order catches a page sorted by time alone or by id alone.
    QCOMPARE(ids, expectedIds);
}

void TstOrderService::answersBadRequestsWithError_data()
{
    QTest::addColumn<HttpClient::Fields>("headers");
    QTest::addColumn<HttpClient::Fields>("form");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // The right token comes from OrderServiceProcess::defaultToken, which the shared service has
    // to be using for the later rows to get past the token check.
    const HttpClient::Fields token{{QStringLiteral("X-KVToken"), OrderServiceProcess::defaultToken}};
    QTest::newRow("wrong token") << HttpClient::Fields{{QStringLiteral("X-KVToken"), QStringLiteral("nope")}}
                                 << getOrdersForm(0) << "ERROR_BAD_TOKEN" << "Token invalid";
    // The token check tells case apart: the upper-cased right token is refused.
    QTest::newRow("token in other case") << HttpClient::Fields{{QStringLiteral("X-KVToken"), OrderServiceProcess::defaultToken.toUpper()}}
                                         << getOrdersForm(0) << "ERROR_BAD_TOKEN" << "Token invalid";
    QTest::newRow("no token") << HttpClient::Fields() << getOrdersForm(0) << "ERROR_BAD_TOKEN" << "Token missing";
    // getOrdersForm(0).at(1) is its parameters field, so only the method name is wrong.
    QTest::newRow("unknown method")
        << token << HttpClient::Fields{{QStringLiteral("method"), QStringLiteral("getOrder")}, getOrdersForm(0).at(1)}
        << "ERROR_UNKNOWN_METHOD" << "Unknown method \"getOrder\"";
    // A parameters text that is not JSON is reported naming the member the call needed.
    QTest::newRow("parameters not JSON")
        << token << HttpClient::Fields{{QStringLiteral("method"), QStringLiteral("getOrders")}, {QStringLiteral("parameters"), QStringLiteral("date=5")}}
        << "ERROR_BAD_PARAMETERS" << "date_confirmed_from";
}

void TstOrderService::answersBadRequestsWithError()
{
    QFETCH(HttpClient::Fields, headers);
    QFETCH(HttpClient::Fields, form);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const HttpResponse response = m_client.postForm(m_service->url(), headers, form);
    // Errors come as HTTP 200 with status ERROR in the JSON, not as an HTTP error status.
    QCOMPARE(response.statusCode, 200);
    const QJsonObject answer = QJsonDocument::fromJson(response.body.toUtf8()).object();
    QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("ERROR"));
    QCOMPARE(answer[QStringLiteral("error_code")].toString(), code);
    QVERIFY2(answer[QStringLiteral("error_message")].toString().contains(message), qPrintable(response.body));
    // An error answer carries no orders member at all, not even an empty list.
    QVERIFY(!answer.contains(QStringLiteral("orders")));
}

void TstOrderService::playsFaultsOnTheirPage()
{
    // Pages are counted by request: the first post plays normally, the second gets status 500, the
    // third a body that is not JSON, the fourth the page as a bare array, and the fifth is normal
    // again.
    m_service->setFault(QJsonArray{QJsonObject{{QStringLiteral("page"), 2}, {QStringLiteral("status"), 500}},
                                   QJsonObject{{QStringLiteral("page"), 3}, {QStringLiteral("body"), QStringLiteral("malformed")}},
                                   QJsonObject{{QStringLiteral("page"), 4}, {QStringLiteral("body"), QStringLiteral("array")}}});
    const HttpClient::Fields token{{QStringLiteral("X-KVToken"), m_service->token()}};
    const auto post = [&] { return m_client.postForm(m_service->url(), token, getOrdersForm(0)); };
    const auto parse = [](const HttpResponse &response) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(response.body.toUtf8(), &error);
        return std::pair(document, error.error == QJsonParseError::NoError);
    };

    // Every post asks from 0, so each unfaulted answer is the same first page.
    const auto [first, firstParsed] = parse(post());
    QVERIFY(firstParsed && first.isObject());
    QCOMPARE(first[QStringLiteral("orders")].toArray().size(), 100);

    QString failure;
    // HttpClient throws on the 500 rather than returning it, so the failure is caught and its
    // message checked.
    try {
        post();
    } catch (const AppError &error) {
        failure = error.message();
    }
    QVERIFY2(failure.contains(QStringLiteral("HTTP 500 Internal Server Error")), qPrintable(failure));

    // The malformed body must fail to parse.
    QVERIFY(!parse(post()).second);

    const auto [fourth, fourthParsed] = parse(post());
    QVERIFY(fourthParsed && fourth.isArray());
    // The bare array holds the same orders as the first page, its first order included.
    QCOMPARE(idOf(fourth.array().at(0)), idOf(first[QStringLiteral("orders")][0]));

    const auto [fifth, fifthParsed] = parse(post());
    QVERIFY(fifthParsed && fifth.isObject());
    // Every post is recorded, the failed and malformed ones included.
    QCOMPARE(m_service->requests().size(), 5);
}

void TstOrderService::generatesPlausibleOrders()
{
    const QStringList arguments{QStringLiteral("--generate"), QStringLiteral("600"), QStringLiteral("--seed"), QStringLiteral("42"),
                                QStringLiteral("--days-back"), QStringLiteral("40"),
                                QStringLiteral("--same-second-share"), QStringLiteral("0.2")};
    // The service dates its orders against the current clock, so the times read just before and
    // after its start bound every confirmation time.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    OrderServiceProcess service(arguments);
    const QJsonArray orders = service.orders();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(orders.size(), 600);

    QSet<qint64> ids;
    QHash<qint64, int> perSecond;
    int emptyProducts = 0, unknownSkus = 0, noDeliveryPrice = 0;
    for (const QJsonValue &o : orders) {
        // Ids are all above 2^32, so they only fit 64-bit integers.
        QVERIFY(idOf(o) > (qint64(1) << 32));
        ids.insert(idOf(o));
        QVERIFY(confirmedOf(o) > before - 40 * 86400 && confirmedOf(o) <= after);
        QVERIFY(o[QStringLiteral("date_created")].toInteger() <= confirmedOf(o));
        ++perSecond[confirmedOf(o)];
        QVERIFY(QStringList({"RON", "EUR"}).contains(o[QStringLiteral("currency")].toString()));
        QVERIFY(!o[QStringLiteral("external_id")].toString().isEmpty());
        QVERIFY(!o[QStringLiteral("buyer")][QStringLiteral("name")].toString().isEmpty());
        QVERIFY(!o[QStringLiteral("delivery")][QStringLiteral("city")].toString().isEmpty());
        const QJsonValue deliveryPrice = o[QStringLiteral("delivery_price")];
        // A missing delivery price is given as an empty string, not as null or an absent member;
        // noDeliveryPrice counts those.
        QVERIFY(deliveryPrice.isDouble() || deliveryPrice == QJsonValue(QString()));
        noDeliveryPrice += deliveryPrice.isString();
        const QJsonArray products = o[QStringLiteral("products")].toArray();
        emptyProducts += products.isEmpty();
        bool unknown = false;
        for (const QJsonValue &product : products) {
            const QString sku = product[QStringLiteral("sku")].toString();
            // mid(4) is the four digits after "SKU-"; numbers 1 to 40 and from 9000 on are
            // allowed, the latter counted as unknown products.
            const int number = sku.mid(4).toInt();
            QVERIFY2(sku.startsWith(QStringLiteral("SKU-")) && sku.size() == 8 && ((number >= 1 && number <= 40) || number >= 9000),
                     qPrintable(sku));
            unknown = unknown || number >= 9000;
            QVERIFY(product[QStringLiteral("quantity")].toInt() > 0);
            QVERIFY(product[QStringLiteral("price_brutto")].toDouble() > 0);
        }
        unknownSkus += unknown;
    }
    QCOMPARE(ids.size(), 600);
    int sharingASecond = 0;
    // Counts orders in seconds holding more than one; with a share of 0.2, at least 120 of the 600
    // must share a second.
    for (int count : std::as_const(perSecond))
        sharingASecond += count > 1 ? count : 0;
    QVERIFY2(sharingASecond >= 120, qPrintable(QString::number(sharingASecond)));
    // Each odd kind of order must occur, but in bounded numbers: under 10%, 15% and 20% of 600.
    QVERIFY(emptyProducts > 0 && emptyProducts < 60);
    QVERIFY(unknownSkus > 0 && unknownSkus < 90);
    QVERIFY(noDeliveryPrice > 0 && noDeliveryPrice < 120);

    // The same seed and arguments must give the same orders, compared by position on ids and
    // products.
    OrderServiceProcess again(arguments);
    const QJsonArray same = again.orders();
    for (qsizetype i = 0; i < orders.size(); ++i) {
        QCOMPARE(idOf(same[i]), idOf(orders[i]));
        QCOMPARE(same[i][QStringLiteral("products")], orders[i][QStringLiteral("products")]);
    }
}

void TstOrderService::takesOrdersRecordAndFaultFromCommandLine()
{
    QTemporaryDir dir;
    // The temporary directory and its files are removed when dir goes out of scope.
    QVERIFY(dir.isValid());
    const QString ordersFile = dir.filePath(QStringLiteral("orders.json"));
    const QString recordFile = dir.filePath(QStringLiteral("requests.jsonl"));
    // Three orders out of order in the file; the answers below must come sorted by confirmation
    // time.
    const QJsonArray orders{order(5000000001, firstSecond + 2), order(5000000002, firstSecond), order(5000000003, firstSecond + 1)};
    QFile file(ordersFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(orders).toJson());
    file.close();

    // The fault makes the first request answer 503, and --record writes each request as one JSON
    // line.
    OrderServiceProcess service({QStringLiteral("--orders"), ordersFile, QStringLiteral("--record"), recordFile,
                                 QStringLiteral("--fault"), QStringLiteral(R"({"page":1,"status":503})")});
    const HttpClient::Fields token{{QStringLiteral("X-KVToken"), service.token()}};
    QString failure;
    try {
        // The first post hits the page 1 fault and throws.
        m_client.postForm(service.url(), token, getOrdersForm(firstSecond + 1));
    } catch (const AppError &error) {
        failure = error.message();
    }
    QVERIFY2(failure.contains(QStringLiteral("HTTP 503 Service Unavailable")), qPrintable(failure));

    // Asking from firstSecond + 1 skips the order at firstSecond and gives the other two by time:
    // 5000000003 at +1, then 5000000001 at +2.
    const HttpResponse response = m_client.postForm(service.url(), token, getOrdersForm(firstSecond + 1));
    const QJsonArray page = QJsonDocument::fromJson(response.body.toUtf8())[QStringLiteral("orders")].toArray();
    QCOMPARE(page.size(), 2);
    QCOMPARE(idOf(page[0]), 5000000003);
    QCOMPARE(idOf(page[1]), 5000000001);

    QFile record(recordFile);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = record.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the empty text after the last newline
    // Both the failed and the served request are recorded, each with the exact form body that was
    // sent.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(entry[QStringLiteral("method")].toString(), QStringLiteral("POST"));
        QCOMPARE(entry[QStringLiteral("body")].toString().toUtf8(), HttpClient::formBody(getOrdersForm(firstSecond + 1)));
    }
}

void TstOrderService::answersWithRawBytes_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("chunked");
    // Bytes that are not valid UTF-8, so a client decoding text has to cope with them.
    const QByteArray brokenUtf8("{\"a\":\"\xC3(\"}");
    // The explicit size keeps the embedded NUL byte, where construction from a C string would
    // stop; the body also repeats the member "a".
    const QByteArray nulAndTwins("{\"a\":1,\"a\":\"\\u0000x\0y\"}", 24);
    // With no status or content type in the fault, the service answers 200 with its JSON type.
    QTest::newRow("invalid UTF-8, default type") << rawFault(brokenUtf8) << 200 << QByteArray("application/json; charset=utf-8")
                                                 << brokenUtf8 << false;
    QTest::newRow("NUL and twin members, own type and status")
        << withMembers(rawFault(nulAndTwins), QJsonObject{{QStringLiteral("content_type"), QStringLiteral("text/plain; charset=ISO-8859-2")},
                                                          {QStringLiteral("status"), 409}})
        << 409 << QByteArray("text/plain; charset=ISO-8859-2") << nulAndTwins << false;
    // An empty raw body still carries a Content-Length, of 0.
    QTest::newRow("empty, status 404") << withMembers(rawFault({}), QJsonObject{{QStringLiteral("status"), 404}}) << 404
                                       << QByteArray("application/json; charset=utf-8") << QByteArray() << false;
    // pad_bytes appends blanks after the raw bytes: "{}" plus five spaces.
    QTest::newRow("padded") << withMembers(rawFault("{}"), QJsonObject{{QStringLiteral("pad_bytes"), 5}}) << 200
                            << QByteArray("application/json; charset=utf-8") << QByteArray("{}     ") << false;
    QTest::newRow("chunked") << withMembers(rawFault(brokenUtf8), QJsonObject{{QStringLiteral("chunked"), true}}) << 200
                             << QByteArray("application/json; charset=utf-8") << brokenUtf8 << true;
    // An empty chunked body is just the terminating zero chunk.
    QTest::newRow("empty, chunked") << withMembers(rawFault({}), QJsonObject{{QStringLiteral("chunked"), true}}) << 200
                                    << QByteArray("application/json; charset=utf-8") << QByteArray() << true;
}

void TstOrderService::answersWithRawBytes()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, chunked);
    m_service->setFault(fault);
    // Read over a plain socket, so the body is compared byte for byte along with its headers.
    const RawAnswer answer = rawPost(m_service->url(), m_service->token());
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.header("Content-Type"), contentType);
    QCOMPARE(answer.body, body);
    // A chunked answer carries no Content-Length, and a plain one carries one matching the body.
    QCOMPARE(answer.hasHeader("Content-Length"), !chunked);
    QCOMPARE(answer.header("Transfer-Encoding"), chunked ? QByteArray("chunked") : QByteArray());
    if (!chunked)
        QCOMPARE(answer.header("Content-Length"), QByteArray::number(body.size()));
    // Exactly one request reached the service.
    QCOMPARE(m_service->requests().size(), 1);
}

void TstOrderService::padsTheAnswerWithBlanks_data()
{
    QTest::addColumn<int>("padBytes");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QString>("charset");
    // Small and 40 MB pads, each plain and chunked, and one answer re-encoded in another charset.
    QTest::newRow("1,000 blanks") << 1000 << false << QString();
    QTest::newRow("1,000 blanks, chunked") << 1000 << true << QString();
    QTest::newRow("1,000 blanks in ISO-8859-2") << 1000 << false << "ISO-8859-2";
    QTest::newRow("40 MB") << 40000000 << false << QString();
    QTest::newRow("40 MB, chunked") << 40000000 << true << QString();
}

void TstOrderService::padsTheAnswerWithBlanks()
{
    QFETCH(int, padBytes);
    QFETCH(bool, chunked);
    QFETCH(QString, charset);
    // One order whose buyer name has characters outside ASCII, so re-encoding in another charset
    // changes its bytes.
    m_service->setOrders(QJsonArray{QJsonObject{{QStringLiteral("order_id"), 9100000001LL},
                                                {QStringLiteral("date_confirmed"), firstSecond},
                                                {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Ion Păun")}}}}});
    QJsonObject fault{{QStringLiteral("pad_bytes"), padBytes}, {QStringLiteral("chunked"), chunked}};
    if (!charset.isEmpty())
        fault.insert(QStringLiteral("charset"), charset);
    // The unpadded answer is fetched first, before the fault is set, as the reference for the
    // padded one.
    const RawAnswer plain = rawPost(m_service->url(), m_service->token());
    m_service->setFault(fault);
    const RawAnswer padded = rawPost(m_service->url(), m_service->token());

    QByteArray expected = plain.body;
    if (!charset.isEmpty()) {
        // The expected body is the plain UTF-8 answer re-encoded in the named charset, and the
        // Content-Type has to name that charset.
        QStringEncoder encoder(charset.toLatin1().constData());
        expected = encoder.encode(QString::fromUtf8(plain.body));
        QCOMPARE(padded.header("Content-Type"), "application/json; charset=" + charset.toLatin1());
    }
    // Padding adds exactly padBytes blanks after the unchanged answer.
    QCOMPARE(padded.body.size(), expected.size() + padBytes);
    QVERIFY(padded.body.startsWith(expected));
    QVERIFY(padded.body.endsWith(QByteArray(padBytes, ' ')));
    // Only UTF-8 answers are parsed: trailing blanks are JSON whitespace, so the padded document
    // must equal the plain one.
    if (charset.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(padded.body, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document, QJsonDocument::fromJson(plain.body));
        QCOMPARE(document[QStringLiteral("orders")][0][QStringLiteral("order_id")].toInteger(), 9100000001LL);
    }
}

void TstOrderService::tricklesTheBody_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("with its length") << false;
    QTest::newRow("chunked") << true;
}

void TstOrderService::tricklesTheBody()
{
    QFETCH(bool, chunked);
    // 80 bytes, 10 every 50 ms: eight pieces, the last one at 400 ms at the earliest.
    const QByteArray body = QByteArray(R"({"status":"SUCCESS","orders":[]})").leftJustified(80, ' ');
    m_service->setFault(withMembers(rawFault(body), QJsonObject{{QStringLiteral("trickle_bytes"), 10},
                                                                {QStringLiteral("trickle_ms"), 50},
                                                                {QStringLiteral("chunked"), chunked}}));
    const RawAnswer answer = rawPost(m_service->url(), m_service->token());
    // Trickling changes only the pace, not the status or the body.
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.hasHeader("Content-Length"), !chunked);
    if (!chunked)
        QCOMPARE(answer.header("Content-Length"), QByteArray("80"));
    // The headers must come before the whole body, or nothing was trickled.
    QVERIFY2(answer.bodyBytesWithHeaders < body.size(), qPrintable(QString::number(answer.bodyBytesWithHeaders)));
    // At least three reads brought body bytes; the socket can merge pieces, so eight are not
    // required.
    QVERIFY2(answer.bodyReads >= 3, qPrintable(QString::number(answer.bodyReads)));
    // A timer may fire a little early, never by a fifth of the schedule.
    QVERIFY2(answer.elapsedMs >= 320, qPrintable(QString::number(answer.elapsedMs)));
}

void TstOrderService::refusesFaultsItCannotPlay_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("expected");
    // Every row is refused by the service with a message naming the rule it broke.
    QTest::newRow("raw not base64") << QJsonObject{{QStringLiteral("raw_base64"), QStringLiteral("@@@")}}
                                    << "\"raw_base64\" must be base64 text";
    QTest::newRow("raw not text") << QJsonObject{{QStringLiteral("raw_base64"), 5}} << "\"raw_base64\" must be base64 text";
    QTest::newRow("raw with a charset") << withMembers(rawFault("{}"), QJsonObject{{QStringLiteral("charset"), QStringLiteral("ISO-8859-2")}})
                                        << "it takes no \"body\" or \"charset\"";
    QTest::newRow("raw with a body") << withMembers(rawFault("{}"), QJsonObject{{QStringLiteral("body"), QStringLiteral("array")}})
                                     << "it takes no \"body\" or \"charset\"";
    QTest::newRow("content type of two lines") << QJsonObject{{QStringLiteral("content_type"), QStringLiteral("text/plain\r\nX-A: 1")}}
                                               << "\"content_type\" is text of one line";
    QTest::newRow("trickle without its pace") << QJsonObject{{QStringLiteral("trickle_bytes"), 10}}
                                              << "\"trickle_bytes\" and \"trickle_ms\" go together";
    QTest::newRow("trickle of no bytes") << QJsonObject{{QStringLiteral("trickle_bytes"), 0}, {QStringLiteral("trickle_ms"), 10}}
                                         << "\"trickle_bytes\" must be a whole number from 1";
    QTest::newRow("trickle and drop") << QJsonObject{{QStringLiteral("trickle_bytes"), 1}, {QStringLiteral("trickle_ms"), 10},
                                                     {QStringLiteral("drop"), true}}
                                      << "a dropped answer cannot trickle";
    QTest::newRow("negative padding") << QJsonObject{{QStringLiteral("pad_bytes"), -1}} << "\"pad_bytes\" must be a whole number";
    QTest::newRow("chunked not a flag") << QJsonObject{{QStringLiteral("chunked"), 1}} << "\"chunked\" is true or false";
}

void TstOrderService::refusesFaultsItCannotPlay()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, expected);
    QString failure;
    try {
        // setFault throws AppError carrying the service's refusal.
        m_service->setFault(fault);
    } catch (const AppError &error) {
        failure = error.message();
    }
    // The service's message reaches us inside its JSON answer, quotation marks escaped.
    QVERIFY2(failure.contains(expected.replace(u'"', QStringLiteral("\\\""))), qPrintable(failure));
    // Nothing of the refused fault is played.
    QCOMPARE(fetch(firstSecond + 200)[QStringLiteral("orders")].toArray().size(), 7);
}

QList<QJsonArray> TstOrderService::fetchAll(const OrderServiceProcess &service)
{
    QList<QJsonArray> pages;
    // Paging starts before every order.
    qint64 from = 0;
    for (;;) {
        const HttpResponse response = m_client.postForm(service.url(), {{QStringLiteral("X-KVToken"), service.token()}},
                                                        getOrdersForm(from));
        // A body without an orders array reads as an empty page, which ends the paging.
        const QJsonArray page = QJsonDocument::fromJson(response.body.toUtf8())[QStringLiteral("orders")].toArray();
        pages << page;
        // A short page ends the paging; the cap of 1000 pages ends it if pages keep coming full.
        if (page.size() != 100 || pages.size() > 1000)
            return pages;
        const qint64 latest = confirmedOf(page.last());
        // The next request starts at the page's latest second, asking again for that second since
        // the page may have cut it; if it is not later than from, the page was one second
        // throughout and from moves on by one. With the paging orders, from 0 the page ends at
        // +49, from +49 at +98, and from +98 brings 71 orders: three pages.
        from = latest > from ? latest : from + 1;
    }
}

void TstOrderService::answersOrdersAsTheyAreNow()
{
    // The full orders give the changes below members to replace.
    m_service->setOrders(fullPagingOrders());
    const QList<QJsonArray> before = fetchAll(*m_service);
    // Three pages, as traced in fetchAll.
    QCOMPARE(before.size(), 3);

    // One order of the first page changes in every part a shop changes, one loses a member, one of
    // the second page is cancelled, one is changed and later cancelled.
    const QJsonObject changed = before[0][40].toObject();
    const QJsonObject lessened = before[0][41].toObject();
    const QJsonObject cancelled = before[1][10].toObject();
    const QJsonObject changedThenCancelled = before[1][11].toObject();
    const QJsonArray newProducts{QJsonObject{{QStringLiteral("sku"), QStringLiteral("SKU-0002")}, {QStringLiteral("quantity"), 3},
                                             {QStringLiteral("price_brutto"), 20}}};
    const QJsonObject newBuyer{{QStringLiteral("name"), QStringLiteral("Alt Client")}, {QStringLiteral("company"), QStringLiteral("Firma SRL")}};
    const QJsonObject newDelivery{{QStringLiteral("city"), QStringLiteral("Sibiu")}, {QStringLiteral("address"), QStringLiteral("Str. Noua 1")}};
    // The first change restates its own date_confirmed, allowed as it is unchanged; the null
    // delivery price removes that member; the third order is also cancelled afterwards.
    const QJsonArray changes{
        QJsonObject{{QStringLiteral("order_id"), idOf(changed)}, {QStringLiteral("products"), newProducts},
                    {QStringLiteral("buyer"), newBuyer}, {QStringLiteral("delivery"), newDelivery},
                    {QStringLiteral("delivery_price"), 0}, {QStringLiteral("date_confirmed"), confirmedOf(changed)}},
        QJsonObject{{QStringLiteral("order_id"), idOf(lessened)}, {QStringLiteral("delivery_price"), QJsonValue::Null}},
        QJsonObject{{QStringLiteral("order_id"), idOf(changedThenCancelled)}, {QStringLiteral("currency"), QStringLiteral("EUR")}}};
    // The change route answers with the number of orders it changed.
    auto [status, answer] = adminPost(m_service->url(), QStringLiteral("orders/change"), compactJson(changes));
    QCOMPARE(status, 200);
    QCOMPARE(answer[QStringLiteral("orders")].toInt(), 3);
    // Cancelling adds order_status "cancelled" on top of any change already made.
    std::tie(status, answer) = adminPost(m_service->url(), QStringLiteral("orders/cancel"),
                                         compactJson(QJsonArray{idOf(cancelled), idOf(changedThenCancelled)}));
    QCOMPARE(status, 200);
    QCOMPARE(answer[QStringLiteral("orders")].toInt(), 2);

    // Changed members replace the old ones whole, a null removes its member, and cancellation adds
    // order_status alone.
    QJsonObject expectedChanged = changed;
    expectedChanged[QStringLiteral("products")] = newProducts;
    expectedChanged[QStringLiteral("buyer")] = newBuyer;
    expectedChanged[QStringLiteral("delivery")] = newDelivery;
    expectedChanged[QStringLiteral("delivery_price")] = 0;
    QJsonObject expectedLessened = lessened;
    expectedLessened.remove(QStringLiteral("delivery_price"));
    QJsonObject expectedCancelled = cancelled;
    expectedCancelled[QStringLiteral("order_status")] = QStringLiteral("cancelled");
    QJsonObject expectedChangedThenCancelled = changedThenCancelled;
    expectedChangedThenCancelled[QStringLiteral("currency")] = QStringLiteral("EUR");
    expectedChangedThenCancelled[QStringLiteral("order_status")] = QStringLiteral("cancelled");
    const QHash<qint64, QJsonObject> expected{{idOf(changed), expectedChanged}, {idOf(lessened), expectedLessened},
                                              {idOf(cancelled), expectedCancelled},
                                              {idOf(changedThenCancelled), expectedChangedThenCancelled}};

    // The same pages, order for order, each order as it is now; every other order as it was.
    const QList<QJsonArray> after = fetchAll(*m_service);
    QCOMPARE(after.size(), before.size());
    int differing = 0;
    for (qsizetype p = 0; p < before.size(); ++p) {
        // The pages keep their sizes, as changes move no order between pages.
        QCOMPARE(after[p].size(), before[p].size());
        for (qsizetype i = 0; i < before[p].size(); ++i) {
            const QJsonObject was = before[p][i].toObject();
            const QJsonObject now = after[p][i].toObject();
            QCOMPARE(idOf(now), idOf(was));
            QCOMPARE(confirmedOf(now), confirmedOf(was));
            // Orders without a change must come back exactly as before, since expected.value falls
            // back to was.
            QCOMPARE(now, expected.value(idOf(was), was));
            differing += now != was;
        }
    }
    // Each of the four touched orders appears once across the pages, so exactly four differ.
    QCOMPARE(differing, 4);
    // The admin view of the book agrees.
    for (const QJsonValue &o : m_service->orders()) {
        // The service's own list must hold the same changed orders.
        if (expected.contains(idOf(o)))
            QCOMPARE(o.toObject(), expected.value(idOf(o)));
    }
}

void TstOrderService::refusesChangesItCannotMake_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const qint64 known = (qint64(1) << 41) - 3; // one of the seven of the last second
    // A valid change, used before bad ones and as a wrongly shaped cancel.
    const QByteArray good = QStringLiteral(R"({"order_id":%1,"currency":"EUR"})").arg(known).toUtf8();
    QTest::newRow("unknown order") << "orders/change" << QByteArray(R"([{"order_id":12345,"currency":"EUR"}])") << "no order 12345";
    QTest::newRow("no order id") << "orders/change" << QByteArray(R"([{"currency":"EUR"}])") << "\"order_id\" must be";
    // A change may not move an order's confirmation time, which its place in the pages depends on.
    QTest::newRow("confirmation time moved")
        << "orders/change" << QStringLiteral(R"([{"order_id":%1,"date_confirmed":%2}])").arg(known).arg(firstSecond + 201).toUtf8()
        << "keeps its date_confirmed";
    // Changes are numbered from 0, so "change 1" is the second element.
    QTest::newRow("not a change") << "orders/change" << QByteArray("[" + good + ",7]") << "change 1: not an object";
    QTest::newRow("a good change before a bad one") << "orders/change" << QByteArray("[" + good + R"(,{"order_id":1}])")
                                                    << "change 1: no order 1";
    QTest::newRow("not JSON") << "orders/change" << QByteArray("currency=EUR") << "must be a JSON array";
    QTest::newRow("cancel an unknown order") << "orders/cancel" << QStringLiteral("[%1,99]").arg(known).toUtf8() << "no order 99";
    QTest::newRow("cancel by object") << "orders/cancel" << good << "\"order_id\" must be";
}

void TstOrderService::refusesChangesItCannotMake()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // A snapshot through the admin view, compared after the refusal.
    const QJsonArray before = m_service->orders();
    const auto [status, answer] = adminPost(m_service->url(), route, body);
    // Admin refusals use HTTP 400, unlike getOrders errors, which come with 200.
    QCOMPARE(status, 400);
    QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("ERROR"));
    QVERIFY2(answer[QStringLiteral("error_message")].toString().contains(message),
             qPrintable(answer[QStringLiteral("error_message")].toString()));
    // All or nothing: not even the good change before the bad one is made.
    QCOMPARE(m_service->orders(), before);
}

void TstOrderService::changesGeneratedOrdersOnceServed()
{
    // A fixed clock: two services generate the same orders, as a demo restarted on the same data.
    const QStringList generated{QStringLiteral("--generate"), QStringLiteral("300"), QStringLiteral("--seed"), QStringLiteral("11"),
                                QStringLiteral("--days-back"), QStringLiteral("20"), QStringLiteral("--now"), QStringLiteral("1765000000")};
    // Both start on the same arguments and fixed --now, so they generate the same orders; the shop
    // also has 5 changes and 3 cancellations to make.
    OrderServiceProcess plain(generated);
    OrderServiceProcess shop(generated + QStringList{QStringLiteral("--changed"), QStringLiteral("5"),
                                                     QStringLiteral("--cancelled"), QStringLiteral("3")});
    const QJsonArray original = plain.orders();
    QCOMPARE(original.size(), 300);
    // Before anything is served, the shop's orders equal the plain ones.
    QCOMPARE(shop.orders(), original);
    // The first and last orders lie within the 20 days before the fixed clock.
    QVERIFY(confirmedOf(original.last()) <= 1765000000 && confirmedOf(original.first()) > 1765000000 - 20 * 86400);

    // A fetch takes every order as it was confirmed (the page ends asked again aside); a later
    // look from the start finds the shop's changes, on the same pages.
    const QList<QJsonArray> first = fetchAll(shop);
    // The shop's first pass matches a pass over the unchanged service on page 1.
    QCOMPARE(first.first(), fetchAll(plain).first());
    // The second pass comes after the first has served every order, and must find the changes.
    const QList<QJsonArray> later = fetchAll(shop);
    QCOMPARE(later.size(), first.size());
    QHash<qint64, QJsonObject> originals;
    for (const QJsonValue &o : original)
        originals.insert(idOf(o), o.toObject());
    int changed = 0, cancelled = 0;
    QSet<QString> changedMembers;
    for (qsizetype p = 0; p < later.size(); ++p) {
        QCOMPARE(later[p].size(), first[p].size());
        for (qsizetype i = 0; i < later[p].size(); ++i) {
            const QJsonObject now = later[p][i].toObject();
            QCOMPARE(idOf(now), idOf(first[p][i]));
            // Each order is judged against its generated form, found by id.
            const QJsonObject was = originals.value(idOf(now));
            QCOMPARE(confirmedOf(now), confirmedOf(was));
            // The shop changes what it confirmed in the last week, which a re-check of recent days sees.
            if (now != was)
                QVERIFY(confirmedOf(was) >= confirmedOf(original.last()) - 7 * 86400);
            // A cancelled order differs only by order_status; changed orders are counted in the
            // other branch, so none counts as both.
            if (now.value(QStringLiteral("order_status")) == QStringLiteral("cancelled")) {
                ++cancelled;
                QJsonObject uncancelled = now;
                uncancelled.remove(QStringLiteral("order_status"));
                QCOMPARE(uncancelled, was);
            } else if (now != was) {
                ++changed;
                // Collects which members the changes touched; they have to be products, delivery
                // and buyer, all three and no others.
                for (auto it = now.begin(); it != now.end(); ++it) {
                    if (it.value() != was.value(it.key()))
                        changedMembers.insert(it.key());
                }
            }
        }
    }
    QCOMPARE(changed, 5);
    QCOMPARE(cancelled, 3);
    QCOMPARE(changedMembers, QSet<QString>({QStringLiteral("products"), QStringLiteral("delivery"), QStringLiteral("buyer")}));
    // Changes and cancellations add or remove no orders.
    QCOMPARE(shop.orders().size(), 300);

    // Options that need generated orders are refused without them. A Windows test under Wine
    // starts the Linux service through the script that hands back its exit code and output.
    const QStringList refusedArguments{QStringLiteral("--token"), QStringLiteral("t"), QStringLiteral("--changed"), QStringLiteral("2")};
    int refusedCode = -1;
    QByteArray refusedSaid;
    // Under Wine the Linux executable runs through WineLinuxCommand, whose output is checked in
    // place of standard error.
    if (WineLinuxCommand::available()) {
        const WineLinuxCommand::Result refused = WineLinuxCommand::run(OrderServiceProcess::executablePath(), refusedArguments, 15000);
        refusedCode = refused.exitCode;
        refusedSaid = refused.output;
    } else {
        QProcess refused;
        refused.start(OrderServiceProcess::executablePath(), refusedArguments);
        // The service has fifteen seconds to refuse and exit.
        QVERIFY(refused.waitForFinished(15000));
        refusedCode = refused.exitCode();
        refusedSaid = refused.readAllStandardError();
    }
    // Exit code 2 marks refused command-line options.
    QCOMPARE(refusedCode, 2);
    QVERIFY2(refusedSaid.contains("--cancelled and --changes-after go with --generate"), refusedSaid.constData());

    // Past the time the changes are due, they are made before any order is served: a service
    // started again on the demo's clock serves the orders as the shop left them.
    OrderServiceProcess restarted(generated + QStringList{QStringLiteral("--changed"), QStringLiteral("5"),
                                                          QStringLiteral("--cancelled"), QStringLiteral("3"),
                                                          QStringLiteral("--changes-after"), QStringLiteral("60")});
    // Compared with the shop's second pass, page for page.
    QCOMPARE(fetchAll(restarted), later);
}

// A test main without a GUI application, since only networking and processes are used.
QTEST_GUILESS_MAIN(TstOrderService)
#include "tst_orderservice.moc"
