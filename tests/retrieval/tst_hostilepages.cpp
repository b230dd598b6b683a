// Pages an order service should never send, through the real fetch: our order service answers
// with the exact bytes a case gives, the test cluster logs what it is handed. Every order of a
// page is logged as sent, or kept aside with its text as received and the reason when the log
// cannot keep it, the rest of the page logged all the same; a page that cannot be read as a whole
// is refused whole with a message the operator can act on; an order with an absurd time is logged
// and shown, but never moves the start of the next fetch.

#include "DialogRecorder.h"
#include "ProgramFixture.h"
#include "KalvoraTestMain.h"
#include "OrderServiceProcess.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "Guarded.h"
#include "PgConnection.h"
#include "DbDateEdit.h"
#include "TfProc_Kalvora.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <memory>

namespace {

const QString endMessage = QStringLiteral("Sfarsit preluare comenzi");

// Texts of the server or of libpq that an operator must never have to read.
const QRegularExpression rawServerText(
    QStringLiteral("CONTEXT|QUERY|PL/pgSQL|invalid input syntax|unsupported Unicode|out of range|\\x{FFFD}"));

qint64 noonDaysBack(int days)
{
    return QDateTime(QDate::currentDate().addDays(-days), QTime(12, 0), QTimeZone::systemTimeZone()).toSecsSinceEpoch();
}

// One order as compact JSON text, so that a case can change its bytes.
QByteArray orderText(qint64 id, qint64 confirmed)
{
    const QJsonObject order{
        {QStringLiteral("order_id"), id},
        {QStringLiteral("external_id"), QStringLiteral("EXT-%1").arg(id)},
        {QStringLiteral("source"), QStringLiteral("magazin")},
        {QStringLiteral("date_created"), confirmed - 600},
        {QStringLiteral("date_confirmed"), confirmed},
        {QStringLiteral("currency"), QStringLiteral("RON")},
        {QStringLiteral("delivery_price"), 15.5},
        {QStringLiteral("buyer"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Ana Pop")},
                                              {QStringLiteral("email"), QStringLiteral("ana@example.ro")}}},
        {QStringLiteral("products"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Cana ceramica")},
                                {QStringLiteral("sku"), QStringLiteral("SKU-0001")},
                                {QStringLiteral("quantity"), 2},
                                {QStringLiteral("price_brutto"), 24.9},
                                {QStringLiteral("tax_rate"), 19}}}},
    };
    return QJsonDocument(order).toJson(QJsonDocument::Compact);
}

QByteArray pageOf(const QList<QByteArray> &orders)
{
    QByteArray page = R"({"status":"SUCCESS","orders":[)";
    for (qsizetype i = 0; i < orders.size(); ++i)
        page += (i ? "," : "") + orders.at(i);
    return page + "]}";
}

// The service answers every request with exactly these bytes.
QJsonObject rawAnswer(const QByteArray &body, const QString &contentType = QString(), int page = 0)
{
    QJsonObject fault{{QStringLiteral("raw_base64"), QString::fromLatin1(body.toBase64())}};
    if (!contentType.isEmpty())
        fault[QStringLiteral("content_type")] = contentType;
    if (page > 0)
        fault[QStringLiteral("page")] = page;
    return fault;
}

// `member` of the order text set to the raw JSON `value`; an empty value removes the member.
QByteArray withMember(QByteArray order, const QByteArray &member, const QByteArray &value)
{
    const QRegularExpression existing(QStringLiteral("\"%1\":(-?[0-9.eE+]+|\"[^\"]*\")").arg(QString::fromLatin1(member)));
    const QString text = QString::fromUtf8(order);
    const QRegularExpressionMatch match = existing.match(text);
    if (!match.hasMatch())
        qFatal("no member %s in the order", member.constData());
    QString changed = text;
    if (value.isEmpty()) {
        const qsizetype from = match.capturedStart();
        changed.remove(from, match.capturedLength() + (changed.at(from + match.capturedLength()) == u',' ? 1 : 0));
    } else {
        changed.replace(match.capturedStart(1), match.capturedLength(1), QString::fromUtf8(value));
    }
    return changed.toUtf8();
}

void fetch()
{
    runGuarded([] { fKalvoraImportCmdC->ButtonPreluareCmdKalvoraClick(); });
}

} // namespace

class TstHostilePages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void implausibleTimesDoNotStopTheFetch_data();
    void implausibleTimesDoNotStopTheFetch();
    void absurdTimesLoggedByAnOlderVersion();
    void refusedPages_data();
    void refusedPages();
    void ordersKeptAside_data();
    void ordersKeptAside();
    void refusedAnswers_data();
    void refusedAnswers();
    void fuzzedPages();

private:
    qint64 lastRequestedStart();
    void checkClearError(const QString &text);

    std::unique_ptr<TestDb> erp;
    std::unique_ptr<OrderServiceProcess> service;
    std::unique_ptr<ProgramFixture> app;
    DialogRecorder *rec = nullptr;
};

void TstHostilePages::init()
{
    erp = std::make_unique<TestDb>();
    service = std::make_unique<OrderServiceProcess>();
    app = std::make_unique<ProgramFixture>(*erp);
    rec = &app->rec;
    erp->setServiceConfig(service->url(), service->token());
    // A fetch before any search lists from the date in the box.
    fKalvoraImportCmdC->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-30));
}

void TstHostilePages::cleanup()
{
    app.reset();
    service.reset();
    erp.reset();
}

qint64 TstHostilePages::lastRequestedStart()
{
    const QJsonArray requests = service->requests();
    if (requests.isEmpty())
        return -1;
    const QString body = requests.last()[QStringLiteral("body")].toString();
    static const QRegularExpression start(QStringLiteral("\"date_confirmed_from\": (-?[0-9]+),"));
    const QRegularExpressionMatch match = start.match(body);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

void TstHostilePages::checkClearError(const QString &text)
{
    QVERIFY2(!text.isEmpty(), "no message");
    QVERIFY2(text.size() < 700, qPrintable(text.left(700)));
    QVERIFY2(!rawServerText.match(text).hasMatch(), qPrintable(text));
}

// --- times that must not poison the next fetch ------------------------------------------------

void TstHostilePages::implausibleTimesDoNotStopTheFetch_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("value");      // raw JSON; empty: the member is left out
    QTest::addColumn<QString>("expectedNote");  // a pattern of what the operator reads
    QTest::addColumn<bool>("listedAtLogTime");

    const QString notPlausible = QStringLiteral("nu este o data plauzibila");
    QTest::newRow("confirmed in year 3000") << QByteArray("date_confirmed") << QByteArray("32503680000")
                                            << "date_confirmed 32503680000 \\(3000-01-01 00:00:00 UTC\\) " + notPlausible
                                            << true;
    QTest::newRow("confirmed in year 10000") << QByteArray("date_confirmed") << QByteArray("253402300800")
                                             << "date_confirmed 253402300800 \\(10000-01-01 00:00:00 UTC\\) " + notPlausible
                                             << true;
    QTest::newRow("confirmed at 1e+15") << QByteArray("date_confirmed") << QByteArray("1e+15")
                                        << "date_confirmed 1e\\+15 " + notPlausible << true;
    QTest::newRow("confirmed before the era") << QByteArray("date_confirmed") << QByteArray("-62167219200")
                                              << "date_confirmed -62167219200 \\(0001-01-01 00:00:00 BC UTC\\) " + notPlausible
                                              << true;
    QTest::newRow("confirmed in 1999") << QByteArray("date_confirmed") << QByteArray("946684799")
                                       << "date_confirmed 946684799 \\(1999-12-31 23:59:59 UTC\\) " + notPlausible << true;
    QTest::newRow("confirmed unreadable") << QByteArray("date_confirmed") << QByteArray("\"ieri\"")
                                          << "date_confirmed ieri " + notPlausible << true;
    QTest::newRow("confirmed missing") << QByteArray("date_confirmed") << QByteArray()
                                       << "date_confirmed \\(lipsa\\) " + notPlausible << true;
    QTest::newRow("created in year 3000") << QByteArray("date_created") << QByteArray("32503680000")
                                          << "date_created 32503680000 \\(3000-01-01 00:00:00 UTC\\) " + notPlausible
                                          << false;
    QTest::newRow("created unreadable") << QByteArray("date_created") << QByteArray("\"x\"")
                                        << "date_created x " + notPlausible << false;
}

// The page with the bad order is logged whole and the operator is told of it; the next fetch
// starts from the latest plausible time and brings the orders confirmed since.
void TstHostilePages::implausibleTimesDoNotStopTheFetch()
{
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, value);
    QFETCH(QString, expectedNote);
    QFETCH(bool, listedAtLogTime);

    const qint64 good = noonDaysBack(3);
    const QByteArray bad = withMember(orderText(2, good + 60), member, value);
    service->setFault(rawAnswer(pageOf({orderText(1, good), bad}), QString(), 1));

    fetch();

    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages.size(), 1);
    const QRegularExpression told(QStringLiteral("^%1\\nComenzi noi: 2\\.\\n\\nAtentie:\\n- Comanda 2: %2")
                                      .arg(QRegularExpression::escape(endMessage), expectedNote));
    QVERIFY2(told.match(rec->messages.at(0)).hasMatch(), qPrintable(rec->messages.at(0)));
    // Logged as sent, listed, and with the note the operator reads in the list.
    QCOMPARE(QJsonDocument::fromJson(erp->scalar(QStringLiteral("select cmd_c_json from log_kalvora where id_doc = 2")).toUtf8()),
             QJsonDocument::fromJson(bad));
    QVERIFY(erp->scalar(QStringLiteral("select err_la_import from log_kalvora where id_doc = 2")).startsWith(u"La preluare: "));
    QCOMPARE(erp->scalar(QStringLiteral("select data_confirmare_cmd_c::date = current_date from log_kalvora where id_doc = 2")),
             listedAtLogTime ? QStringLiteral("t") : QStringLiteral("f"));
    QVERIFY(fKalvoraImportCmdC->dsLogKalvora.locate(QStringLiteral("id_doc"), qint64(2)));

    // Later orders still come: the next fetch asks from the good order's time.
    service->reset();
    const QJsonObject later = QJsonDocument::fromJson(orderText(3, noonDaysBack(1))).object();
    service->setOrders(QJsonArray{later});
    rec->clear();
    fetch();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages, QStringList{endMessage + QStringLiteral("\nComenzi noi: 1.")});
    QCOMPARE(lastRequestedStart(), listedAtLogTime ? good : good + 60);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where id_doc = 3")), 1);
}

// Rows an older version logged with absurd times are passed over when the start is worked out.
void TstHostilePages::absurdTimesLoggedByAnOlderVersion()
{
    const qint64 good = noonDaysBack(4);
    erp->exec(QStringLiteral("insert into log_kalvora (id_doc, cmd_c_json, data_confirmare_cmd_c) values "
                             "(1, '{}', to_timestamp(%1)::timestamp), (2, '{}', '3000-01-01'), "
                             "(3, '{}', '10000-01-01'), (4, '{}', '0044-03-15 BC')")
                  .arg(good));
    service->setOrders(QJsonArray{QJsonDocument::fromJson(orderText(5, noonDaysBack(1))).object()});

    fetch();

    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages, QStringList{endMessage + QStringLiteral("\nComenzi noi: 1.")});
    QCOMPARE(lastRequestedStart(), good);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where id_doc = 5")), 1);
}

// --- pages refused whole -------------------------------------------------------------------------

void TstHostilePages::refusedPages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("expectedError");   // a pattern

    const qint64 t = noonDaysBack(2);
    const QByteArray first = orderText(1, t);
    const QByteArray second = orderText(2, t + 1);
    const auto withName = [&](const QByteArray &name) {
        QByteArray order = second;
        return pageOf({first, order.replace("\"Ana Pop\"", name)});
    };
    QTest::newRow("orders named twice") << pageOf({first, second}).chopped(1) + R"(,"orders":[]})" << QString()
                                        << "^\\(getOrders\\) Raspunsul serviciului: campul orders apare de doua ori\\.$";
    QTest::newRow("nested past reason") << withName(QByteArray(5000, '[') + QByteArray(5000, ']')) << QString()
                                        << "^\\(getOrders\\) Raspunsul serviciului are o structura imbricata prea adanc";
    QTest::newRow("cut short") << pageOf({first, second}).chopped(10) << QString()
                               << "^\\(getOrders\\) Eroare la parsare Json\\.$";
    QTest::newRow("invalid UTF-8") << withName("\"Ana \xC3\x28Pop\"") << QString()
                                   << "^Raspunsul de la http://127\\.0\\.0\\.1:[0-9]+ nu este text valid in setul de caractere "
                                      "utf-8: .* Raspunsul a fost refuzat in intregime\\.$";
    QTest::newRow("UTF-8 sent as ISO-8859-2") << withName("\"Ana \xC8\x99tefan\"")
                                              << QStringLiteral("application/json; charset=ISO-8859-2")
                                              << "ISO-8859-2";
}

void TstHostilePages::refusedPages()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, expectedError);

    service->setFault(rawAnswer(body, contentType));

    fetch();

    QCOMPARE(rec->messages, QStringList());
    QCOMPARE(rec->errors.size(), 1);
    QVERIFY2(QRegularExpression(expectedError).match(rec->errors.at(0)).hasMatch(), qPrintable(rec->errors.at(0)));
    checkClearError(rec->errors.at(0));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 0);
}

// --- orders kept aside, the rest of their page logged ---------------------------------------------

void TstHostilePages::ordersKeptAside_data()
{
    QTest::addColumn<QByteArray>("badOrder");
    QTest::addColumn<QString>("reason");   // a pattern
    QTest::addColumn<bool>("hasId");

    const qint64 t = noonDaysBack(2);
    QByteArray second = orderText(2, t + 1);
    const auto withName = [&](const QByteArray &name) { return QByteArray(second).replace("\"Ana Pop\"", name); };
    QByteArray twice = second;
    twice.replace("\"currency\":\"RON\"", "\"currency\":\"RON\",\"currency\":\"EUR\"");

    QTest::newRow("\\u0000 in a name") << withName("\"Ana\\u0000Pop\"")
                                       << "^campul buyer\\.name contine caracterul \\\\u0000, care nu poate fi pastrat$" << true;
    QTest::newRow("lone high surrogate") << withName("\"Ana \\ud800Pop\"")
                                         << "^campul buyer\\.name contine un surogat Unicode izolat \\(\\\\uD800\\)" << true;
    QTest::newRow("lone low surrogate") << withName("\"\\udc00\"")
                                        << "^campul buyer\\.name contine un surogat Unicode izolat \\(\\\\uDC00\\)" << true;
    QTest::newRow("a member named twice") << twice << "^campul currency apare de doua ori$" << true;
    QTest::newRow("quantity overflows") << withMember(second, "quantity", "1e400")
                                        << "^campul products\\[0\\]\\.quantity are un numar in afara domeniului: 1e400$" << true;
    QTest::newRow("price underflows") << withMember(second, "price_brutto", "-1e-400")
                                      << "^campul products\\[0\\]\\.price_brutto are un numar in afara domeniului: -1e-400$" << true;
    QTest::newRow("order without id") << withMember(second, "order_id", QByteArray())
                                      << "^nu are un order_id valid \\(lipsa\\)$" << false;
    QTest::newRow("order id too big") << withMember(second, "order_id", "9223372036854775808")
                                      << "^nu are un order_id valid \\(9223372036854775808\\)$" << false;
    QTest::newRow("order that is no object") << QByteArray("[2]") << "^nu este un obiect JSON$" << false;
}

// The bad order sits between two good ones; both good ones are logged as sent, the bad one is
// kept with its text as received. With a usable id it is listed, with its reason, and cannot be
// imported until the shop sends it again; sent again whole, it is logged like any other.
void TstHostilePages::ordersKeptAside()
{
    QFETCH(QByteArray, badOrder);
    QFETCH(QString, reason);
    QFETCH(bool, hasId);

    const qint64 t = noonDaysBack(2);
    const QByteArray first = orderText(1, t);
    const QByteArray third = orderText(3, t + 2);
    service->setFault(rawAnswer(pageOf({first, badOrder, third})));

    fetch();

    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(rec->messages.size(), 1);
    const QString message = rec->messages.at(0);
    QVERIFY2(message.startsWith(endMessage) && message.contains(QStringLiteral("Comenzi pastrate deoparte")), qPrintable(message));
    checkClearError(message.section(QStringLiteral("Comenzi pastrate deoparte"), 1));
    PgConnection &db = dmCon->conKyv;
    const PgResult good = db.exec("select id_doc, cmd_c_json from log_kalvora where cmd_c_json is not null order by id_doc");
    QCOMPARE(good.rows(), 2);
    QCOMPARE(QByteArray(good.value(0, 1)), first);
    QCOMPARE(QByteArray(good.value(1, 1)), third);

    const PgResult kept = db.exec("select id_doc, motiv, text_primit from log_kalvora_respinsa");
    QCOMPARE(kept.rows(), 1);
    QVERIFY2(QRegularExpression(reason).match(QString::fromUtf8(kept.value(0, 1))).hasMatch(), kept.value(0, 1));
    QCOMPARE(QByteArray(kept.value(0, 2)), badOrder);
    QCOMPARE(kept.isNull(0, 0), !hasId);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora where cmd_c_json is null and id_doc = 2 "
                                       "and err_la_import like 'La preluare: comanda nu a putut fi pastrata%'")),
             hasId ? 1 : 0);
    // The next fetch starts at the latest confirmation, the kept-aside order's included.
    QCOMPARE(fProc_Kalvora->fetch.startSeconds(), t + 2);
    if (!hasId)
        return;

    // Not importable as it is, and the import says why.
    erp->exec(QStringLiteral("insert into emitent (emitent) values ('ion');"));
    const OrderImport::Result refused = fKalvoraImportCmdC->importer.importOrder(2, QStringLiteral("ion"));
    QCOMPARE(int(refused.outcome), int(OrderImport::Outcome::Failed));
    QVERIFY2(refused.error.contains(QStringLiteral("nu a putut fi pastrata la preluare")), qPrintable(refused.error));
    QCOMPARE(int(refused.failureClass), int(FailureClass::NeedsAttention));
    QCOMPARE(erp->count(QStringLiteral("select count(*) from doc where id_doc_kalvora = 2")), 0);

    // Sent again whole, it takes its place in the log and imports.
    rec->clear();
    const QByteArray mended = orderText(2, t + 1);
    service->setFault(rawAnswer(pageOf({first, mended, third})));
    fetch();
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(QByteArray(db.exec("select cmd_c_json from log_kalvora where id_doc = 2").value(0, 0)), mended);
    erp->exec(QStringLiteral("insert into articol (articol, um, cod_art) values ('Cana', 'buc', 'SKU-0001'), "
                             "('Transport', 'buc', 'TRANSPORT');"));
    const OrderImport::Result imported = fKalvoraImportCmdC->importer.importOrder(2, QStringLiteral("ion"));
    QVERIFY2(imported.outcome == OrderImport::Outcome::Imported, qPrintable(imported.error));
}

// --- answers refused before they are read, requests never sent ------------------------------------

void TstHostilePages::refusedAnswers_data()
{
    QTest::addColumn<QString>("baseUrl");        // %URL%: the service, %HOST%: its host and port
    QTest::addColumn<QString>("token");          // %TOKEN%: the service's token
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("totalTimeoutMs");     // 0: the client's own
    QTest::addColumn<QString>("expectedError");  // a pattern
    QTest::addColumn<int>("expectedRequests");

    QTest::newRow("oversized answer") << "%URL%" << "%TOKEN%" << QByteArray(R"({"pad_bytes":40000000})") << 0
                                      << "^Raspunsul de la http://127\\.0\\.0\\.1:[0-9]+ este prea mare: " << 1;
    QTest::newRow("trickled answer") << "%URL%" << "%TOKEN%" << QByteArray(R"({"trickle_bytes":20,"trickle_ms":300})")
                                     << 1500 << "^Timpul total permis pentru un raspuns \\(1\\.5 s\\) a expirat" << 1;
    QTest::newRow("token with a line break") << "%URL%" << "%TOKEN%\r\nX-Injected: 1" << QByteArray() << 0
                                             << "^Tokenul \\(antetul X-KVToken\\) contine caracterul de control 0x0D"
                                             << 0;
    QTest::newRow("password in the address, nobody there")
        << "http://ion:secret@127.0.0.1:1" << "%TOKEN%" << QByteArray() << 0 << "ion:\\*\\*\\*@127\\.0\\.0\\.1:1" << 0;
    QTest::newRow("password in the address, 502")
        << "http://ion:secret@%HOST%" << "%TOKEN%" << QByteArray(R"({"status":502})") << 0
        << "^Serverul http://ion:\\*\\*\\*@127\\.0\\.0\\.1:[0-9]+ a raspuns cu eroarea HTTP 502" << 1;
}

void TstHostilePages::refusedAnswers()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, token);
    QFETCH(QByteArray, fault);
    QFETCH(int, totalTimeoutMs);
    QFETCH(QString, expectedError);
    QFETCH(int, expectedRequests);

    const QString host = service->url().mid(QStringLiteral("http://").size());
    erp->setServiceConfig(QString(baseUrl).replace(QStringLiteral("%URL%"), service->url()).replace(QStringLiteral("%HOST%"), host),
              QString(token).replace(QStringLiteral("%TOKEN%"), service->token()));
    service->setOrders(QJsonArray{QJsonDocument::fromJson(orderText(1, noonDaysBack(1))).object()});
    if (!fault.isEmpty())
        service->setFault(QJsonDocument::fromJson(fault).object());
    if (totalTimeoutMs > 0)
        fProc_Kalvora->RESTClient1.setTotalTimeout(std::chrono::milliseconds(totalTimeoutMs));

    fetch();

    QCOMPARE(rec->messages, QStringList());
    QCOMPARE(rec->errors.size(), 1);
    QVERIFY2(QRegularExpression(expectedError).match(rec->errors.at(0)).hasMatch(), qPrintable(rec->errors.at(0)));
    QVERIFY2(!rec->errors.at(0).contains(u"secret"), qPrintable(rec->errors.at(0)));
    checkClearError(rec->errors.at(0));
    QCOMPARE(service->requests().size(), expectedRequests);
    QCOMPARE(erp->count(QStringLiteral("select count(*) from log_kalvora")), 0);
}

// --- fuzzing ---------------------------------------------------------------------------------------

// Seeded mutations of a valid page, each through the fetch: every order logged as sent or kept
// aside with its text as received, or the page refused whole with a clear message; never a
// crash, a hang, or an order changed on its way.
void TstHostilePages::fuzzedPages()
{
    const int cases = qEnvironmentVariableIntValue("WK_FUZZ_CASES") > 0 ? qEnvironmentVariableIntValue("WK_FUZZ_CASES") : 3000;
    const quint32 seed = qEnvironmentVariableIsSet("WK_FUZZ_SEED") ? quint32(qEnvironmentVariableIntValue("WK_FUZZ_SEED")) : 20261212u;
    QRandomGenerator random(seed);
    const qint64 t = noonDaysBack(2);
    const QByteArray valid = pageOf({orderText(1, t), orderText(2, t + 1), orderText(3, t + 2)});
    const QList<QByteArray> hostile{
        "1e400", "-1e-400", "\"\\u0000\"", "\"\\ud800\"", "\"\\udc00x\"", "32503680000", "-62167219200", "null",
        "[]", "{}", "\"x\"", "9223372036854775808", "-1", "1.5", "\"\xC3\x28\"", "\"\xF0\x9F\x98\x80\"", "true",
        "\"\\\"\"", "0", "\"\"", "[[[[[[[[]]]]]]]]"};
    const QList<QByteArray> extraMembers{"\"currency\":\"EUR\",", "\"order_id\":7,", "\"orders\":[],",
                                         "\"date_confirmed\":1,", "\"\":0,", "\"status\":\"ERROR\","};

    PgConnection &db = dmCon->conKyv;
    const PgConnection::Hold session(db);
    const QString url = service->url();
    const QString token = service->token();
    int logged = 0, refused = 0, withKeptAside = 0;

    for (int i = 0; i < cases; ++i) {
        QByteArray page = valid;
        const int mutations = 1 + random.bounded(3);
        for (int m = 0; m < mutations; ++m) {
            const qsizetype at = random.bounded(qsizetype(page.size()));
            switch (random.bounded(6)) {
            case 0: page[at] = char(random.bounded(256)); break;
            case 1: page.remove(at, 1 + random.bounded(8)); break;
            case 2: page.insert(at, page.mid(random.bounded(qsizetype(page.size())), 1 + random.bounded(12))); break;
            case 3: {
                // a value replaced by a hostile one
                const qsizetype colon = page.indexOf(':', at);
                if (colon < 0)
                    break;
                qsizetype end = colon + 1;
                while (end < page.size() && page.at(end) != ',' && page.at(end) != '}' && page.at(end) != ']')
                    ++end;
                page.replace(colon + 1, end - colon - 1, hostile.at(random.bounded(hostile.size())));
                break;
            }
            case 4: {
                const qsizetype brace = page.indexOf('{', at);
                if (brace >= 0)
                    page.insert(brace + 1, extraMembers.at(random.bounded(extraMembers.size())));
                break;
            }
            default: page.truncate(at); break;
            }
        }

        service->setFault(rawAnswer(page));
        rec->clear();
        runGuarded([&] { fProc_Kalvora->getOrders(QString::number(t - 3600), url, token); });

        const PgResult rows = db.exec("select id_doc, cmd_c_json from log_kalvora");
        const QString where = QStringLiteral("case %1 (seed %2): %3").arg(i).arg(seed).arg(QString::fromLatin1(page.toPercentEncoding("{}[]:,\"")));
        if (!rec->errors.isEmpty()) {
            ++refused;
            QVERIFY2(rec->messages.isEmpty(), qPrintable(where));
            QVERIFY2(rows.rows() == 0, qPrintable(QStringLiteral("refused but logged: ") + where));
            checkClearError(rec->errors.at(0));
            if (QTest::currentTestFailed()) {
                qWarning("%s", qPrintable(where));
                return;
            }
            continue;
        }
        ++logged;
        QVERIFY2(rec->messages.size() == 1 && rec->messages.at(0).startsWith(endMessage), qPrintable(where));
        // Orders kept aside: each one's text as it stands in the page; the others logged as sent.
        const PgResult keptAside = db.exec("select text_primit from log_kalvora_respinsa");
        if (keptAside.rows() > 0) {
            ++withKeptAside;
            const QString sentText = QString::fromUtf8(page);
            for (int r = 0; r < keptAside.rows(); ++r)
                QVERIFY2(sentText.contains(QString::fromUtf8(keptAside.value(r, 0))), qPrintable(where));
            for (int r = 0; r < rows.rows(); ++r)
                QVERIFY2(rows.isNull(r, 1) || sentText.contains(QString::fromUtf8(rows.value(r, 1))), qPrintable(where));
            db.exec("delete from log_kalvora_respinsa");
            db.exec("delete from log_kalvora");
            continue;
        }
        // Every order of the page is logged as it was sent (an id sent twice: its last version).
        const QJsonArray orders = QJsonDocument::fromJson(page).object().value(QStringLiteral("orders")).toArray();
        QHash<qint64, QJsonObject> sent;
        for (const QJsonValue &order : orders) {
            const QJsonValue id = order[QStringLiteral("order_id")];
            sent.insert(id.isString() ? id.toString().trimmed().toLongLong() : id.toInteger(), order.toObject());
        }
        QVERIFY2(rows.rows() == sent.size(), qPrintable(QStringLiteral("%1 of %2 logged: ").arg(rows.rows()).arg(sent.size()) + where));
        for (int r = 0; r < rows.rows(); ++r) {
            const qint64 id = QByteArray(rows.value(r, 0)).toLongLong();
            QVERIFY2(sent.contains(id), qPrintable(where));
            QVERIFY2(QJsonDocument::fromJson(rows.value(r, 1)).object() == sent.value(id), qPrintable(where));
        }
        db.exec("delete from log_kalvora");
    }
    qInfo("%d mutated pages: %d logged (%d of them with orders kept aside), %d refused whole (seed %u)", cases, logged,
          withKeptAside, refused, seed);
    QVERIFY(logged > 0 && refused > 0);
}

WK_TEST_MAIN(TstHostilePages)
#include "tst_hostilepages.moc"
