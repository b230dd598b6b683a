#include "platform/AppError.h"
#include "platform/net/HttpClient.h"

#include "OrderServiceProcess.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 firstSecond = 1750000000;

HttpClient::Fields getOrdersForm(qint64 from)
{
    return {{QStringLiteral("method"), QStringLiteral("getOrders")},
            {QStringLiteral("parameters"),
             QStringLiteral("{\"date_confirmed_from\": %1,\"get_unconfirmed_orders\": false}").arg(from)}};
}

QJsonObject order(qint64 id, qint64 confirmed)
{
    return QJsonObject{{QStringLiteral("order_id"), id}, {QStringLiteral("date_confirmed"), confirmed}};
}

qint64 idOf(const QJsonValue &order)
{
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
    for (int i = 0; i < 260; ++i)
        orders << order((qint64(1) << 40) + (1000 - i) * 13, firstSecond + i / 2);
    for (int i = 0; i < 7; ++i)
        orders << order((qint64(1) << 41) - i, firstSecond + 200);
    QRandomGenerator random(7);
    std::shuffle(orders.begin(), orders.end(), random);
    QJsonArray array;
    for (const QJsonObject &o : orders)
        array.append(o);
    return array;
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

private:
    QJsonObject fetch(qint64 from);

    std::unique_ptr<OrderServiceProcess> m_service;
    HttpClient m_client;
};

void TstOrderService::initTestCase()
{
    m_service = std::make_unique<OrderServiceProcess>();
}

void TstOrderService::init()
{
    m_service->reset();
    m_service->setOrders(pagingOrders());
}

QJsonObject TstOrderService::fetch(qint64 from)
{
    const HttpResponse response = m_client.postForm(m_service->url(), {{QStringLiteral("X-KVToken"), m_service->token()}},
                                                    getOrdersForm(from));
    if (response.statusCode != 200)
        throw AppError(QStringLiteral("status %1").arg(response.statusCode));
    return QJsonDocument::fromJson(response.body.toUtf8()).object();
}

void TstOrderService::servesPagesFromConfirmationTime_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<int>("count");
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
    const QJsonArray all = pagingOrders();
    for (const QJsonValue &o : all) {
        if (confirmedOf(o) >= from)
            expected << o.toObject();
    }
    std::sort(expected.begin(), expected.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return confirmedOf(a) != confirmedOf(b) ? confirmedOf(a) < confirmedOf(b) : idOf(a) < idOf(b);
    });
    expected = expected.mid(0, 100);
    QCOMPARE(expected.size(), count);

    const QJsonObject page = fetch(from);
    QCOMPARE(page[QStringLiteral("status")].toString(), QStringLiteral("SUCCESS"));
    const QJsonArray orders = page[QStringLiteral("orders")].toArray();
    QList<qint64> expectedIds, ids;
    for (const QJsonObject &o : expected)
        expectedIds << idOf(o);
    for (const QJsonValue &o : orders)
        ids << idOf(o);
    QCOMPARE(ids, expectedIds);
}

void TstOrderService::answersBadRequestsWithError_data()
{
    QTest::addColumn<HttpClient::Fields>("headers");
    QTest::addColumn<HttpClient::Fields>("form");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const HttpClient::Fields token{{QStringLiteral("X-KVToken"), OrderServiceProcess::defaultToken}};
    QTest::newRow("wrong token") << HttpClient::Fields{{QStringLiteral("X-KVToken"), QStringLiteral("nope")}}
                                 << getOrdersForm(0) << "ERROR_BAD_TOKEN" << "Token invalid";
    QTest::newRow("token in other case") << HttpClient::Fields{{QStringLiteral("X-KVToken"), OrderServiceProcess::defaultToken.toUpper()}}
                                         << getOrdersForm(0) << "ERROR_BAD_TOKEN" << "Token invalid";
    QTest::newRow("no token") << HttpClient::Fields() << getOrdersForm(0) << "ERROR_BAD_TOKEN" << "Token missing";
    QTest::newRow("unknown method")
        << token << HttpClient::Fields{{QStringLiteral("method"), QStringLiteral("getOrder")}, getOrdersForm(0).at(1)}
        << "ERROR_UNKNOWN_METHOD" << "Unknown method \"getOrder\"";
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
    QCOMPARE(response.statusCode, 200);
    const QJsonObject answer = QJsonDocument::fromJson(response.body.toUtf8()).object();
    QCOMPARE(answer[QStringLiteral("status")].toString(), QStringLiteral("ERROR"));
    QCOMPARE(answer[QStringLiteral("error_code")].toString(), code);
    QVERIFY2(answer[QStringLiteral("error_message")].toString().contains(message), qPrintable(response.body));
    QVERIFY(!answer.contains(QStringLiteral("orders")));
}

void TstOrderService::playsFaultsOnTheirPage()
{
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

    const auto [first, firstParsed] = parse(post());
    QVERIFY(firstParsed && first.isObject());
    QCOMPARE(first[QStringLiteral("orders")].toArray().size(), 100);

    QString failure;
    try {
        post();
    } catch (const AppError &error) {
        failure = error.message();
    }
    QVERIFY2(failure.contains(QStringLiteral("HTTP 500 Internal Server Error")), qPrintable(failure));

    QVERIFY(!parse(post()).second);

    const auto [fourth, fourthParsed] = parse(post());
    QVERIFY(fourthParsed && fourth.isArray());
    QCOMPARE(idOf(fourth.array().at(0)), idOf(first[QStringLiteral("orders")][0]));

    const auto [fifth, fifthParsed] = parse(post());
    QVERIFY(fifthParsed && fifth.isObject());
    QCOMPARE(m_service->requests().size(), 5);
}

void TstOrderService::generatesPlausibleOrders()
{
    const QStringList arguments{QStringLiteral("--generate"), QStringLiteral("600"), QStringLiteral("--seed"), QStringLiteral("42"),
                                QStringLiteral("--days-back"), QStringLiteral("40"),
                                QStringLiteral("--same-second-share"), QStringLiteral("0.2")};
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    OrderServiceProcess service(arguments);
    const QJsonArray orders = service.orders();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(orders.size(), 600);

    QSet<qint64> ids;
    QHash<qint64, int> perSecond;
    int emptyProducts = 0, unknownSkus = 0, noDeliveryPrice = 0;
    for (const QJsonValue &o : orders) {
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
        QVERIFY(deliveryPrice.isDouble() || deliveryPrice == QJsonValue(QString()));
        noDeliveryPrice += deliveryPrice.isString();
        const QJsonArray products = o[QStringLiteral("products")].toArray();
        emptyProducts += products.isEmpty();
        bool unknown = false;
        for (const QJsonValue &product : products) {
            const QString sku = product[QStringLiteral("sku")].toString();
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
    for (int count : std::as_const(perSecond))
        sharingASecond += count > 1 ? count : 0;
    QVERIFY2(sharingASecond >= 120, qPrintable(QString::number(sharingASecond)));
    QVERIFY(emptyProducts > 0 && emptyProducts < 60);
    QVERIFY(unknownSkus > 0 && unknownSkus < 90);
    QVERIFY(noDeliveryPrice > 0 && noDeliveryPrice < 120);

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
    QVERIFY(dir.isValid());
    const QString ordersFile = dir.filePath(QStringLiteral("orders.json"));
    const QString recordFile = dir.filePath(QStringLiteral("requests.jsonl"));
    const QJsonArray orders{order(5000000001, firstSecond + 2), order(5000000002, firstSecond), order(5000000003, firstSecond + 1)};
    QFile file(ordersFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(orders).toJson());
    file.close();

    OrderServiceProcess service({QStringLiteral("--orders"), ordersFile, QStringLiteral("--record"), recordFile,
                                 QStringLiteral("--fault"), QStringLiteral(R"({"page":1,"status":503})")});
    const HttpClient::Fields token{{QStringLiteral("X-KVToken"), service.token()}};
    QString failure;
    try {
        m_client.postForm(service.url(), token, getOrdersForm(firstSecond + 1));
    } catch (const AppError &error) {
        failure = error.message();
    }
    QVERIFY2(failure.contains(QStringLiteral("HTTP 503 Service Unavailable")), qPrintable(failure));

    const HttpResponse response = m_client.postForm(service.url(), token, getOrdersForm(firstSecond + 1));
    const QJsonArray page = QJsonDocument::fromJson(response.body.toUtf8())[QStringLiteral("orders")].toArray();
    QCOMPARE(page.size(), 2);
    QCOMPARE(idOf(page[0]), 5000000003);
    QCOMPARE(idOf(page[1]), 5000000001);

    QFile record(recordFile);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = record.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the empty text after the last newline
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry = QJsonDocument::fromJson(lines[i]).object();
        QCOMPARE(entry[QStringLiteral("method")].toString(), QStringLiteral("POST"));
        QCOMPARE(entry[QStringLiteral("body")].toString().toUtf8(), HttpClient::formBody(getOrdersForm(firstSecond + 1)));
    }
}

QTEST_GUILESS_MAIN(TstOrderService)
#include "tst_orderservice.moc"
