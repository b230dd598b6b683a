/*
 * Imitates a getOrders endpoint and writes every HTTP response to the socket by hand.
 * handleRequest sends paths under /_admin/ to handleAdmin and every other path to handleOrders.
 * handleOrders logs the request, counts it as a page, takes the first planned Fault for that page
 * number and builds an Answer from the fault's raw text, a simulated error status, or getOrders'
 * real result reshaped by the fault. deliver then sends the answer at once, after a delay, in
 * timed pieces, or aborts the connection instead. The admin routes share m_faults, m_orders, m_log
 * and m_pageCount with the order path, so a reset makes fault page numbers start again at 1.
 */
#include "OrderService.h"

#include "AppError.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace {

const QString adminPrefix = QStringLiteral("/_admin/");

QJsonObject error(const QString &code, const QString &message)
{
    // Every failure body has this shape, with status "ERROR"; success() gives the matching
    // "SUCCESS" envelope that routes extend.
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ERROR")},
                       {QStringLiteral("error_code"), code},
                       {QStringLiteral("error_message"), message}};
}

QJsonObject success()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("SUCCESS")}};
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// "NotFound" -> "Not Found": Qt's own list of statuses gives the reason phrases.
QByteArray reasonPhrase(int status)
{
    // 200 is returned directly so it reads as the usual "OK" rather than being built from its enum
    // key.
    if (status == 200)
        return QByteArrayLiteral("OK");
    const char *key = QMetaEnum::fromType<QHttpServerResponder::StatusCode>().valueToKey(status);
    // A status that Qt's enum does not list still gets a phrase, so a fault may use any number.
    if (!key)
        return QByteArrayLiteral("Unknown");
    QByteArray phrase;
    for (const char *c = key; *c; ++c) {
        // A space goes before each capital except the first character, so every capital in a key
        // starts a new word of the phrase.
        if (c != key && *c >= 'A' && *c <= 'Z')
            phrase += ' ';
        phrase += *c;
    }
    return phrase;
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    // Enum keys such as "Post" become "POST", as written in a request line; a value with no key
    // gives an empty name.
    return QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method))).toUpper();
}

QJsonObject describe(const QHttpServerRequest &request)
{
    // Headers stay as [name, value] pairs in arrival order, so repeated headers are logged
    // separately; the query is added to the path so the log shows the target as sent.
    QJsonArray headers;
    const auto pairs = request.headers();
    for (const auto &[name, value] : pairs)
        headers.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(value)});
    QString path = request.url().path();
    if (request.url().hasQuery())
        path += u'?' + request.url().query();
    return QJsonObject{{QStringLiteral("method"), QString::fromLatin1(methodName(request.method()))},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("headers"), headers},
                       {QStringLiteral("body"), QString::fromUtf8(request.body())}};
}

} // namespace

OrderService::OrderService(const QByteArray &token, RequestLog &log, QObject *parent)
    : QAbstractHttpServer(parent), m_token(token), m_log(log)
{
}

bool OrderService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Routing looks only at the path, so any path outside the admin prefix, "/" included, reaches
    // the order handler whatever its method.
    if (request.url().path().startsWith(adminPrefix))
        handleAdmin(request, socket);
    else
        handleOrders(request, socket);
    return true;
}

void OrderService::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // Never called: handleRequest takes every request.
}

void OrderService::handleAdmin(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The route is the path after the prefix, e.g. "/_admin/orders/change" gives "orders/change".
    const QString route = request.url().path().mid(adminPrefix.size());
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    // Admin answers never pass through the fault plan and are never dropped or delayed; any
    // AppError thrown in a route becomes a 400 answer.
    try {
        if (route == u"fault" && post) {
            // The whole plan is replaced, but m_pageCount is kept, so the new faults count pages
            // from the last reset or from the start.
            m_faults = Fault::listFromJson(request.body());
            deliver(socket, json(compact(success())), false);
        } else if (route == u"requests" && get) {
            // Only order requests reach m_log.add, so this list never contains admin calls.
            deliver(socket, json(compact(m_log.entries())), false);
        } else if (route == u"orders" && get) {
            deliver(socket, json(compact(m_orders.all())), false);
        } else if (route == u"orders" && post) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isArray())
                throw AppError(QStringLiteral("orders: the body must be a JSON array of orders"));
            m_orders.replace(document.array());
            deliver(socket, json(compact(success())), false);
        } else if ((route == u"orders/change" || route == u"orders/cancel") && post) {
            const QJsonDocument document = QJsonDocument::fromJson(request.body());
            // A single object is wrapped into a one-entry list; invalid JSON gives a document that
            // is neither array nor object, and the check below rejects it.
            const QJsonArray list = document.isObject() ? QJsonArray{document.object()} : document.array();
            if (!document.isArray() && !document.isObject())
                throw AppError(QStringLiteral("%1: the body must be a JSON array").arg(route));
            if (route == u"orders/change")
                m_orders.change(list);
            else
                m_orders.cancel(list);
            QJsonObject answer = success();
            // The count is the number of entries sent, not the number of orders they matched.
            answer[QStringLiteral("orders")] = list.size();
            deliver(socket, json(compact(answer)), false);
        } else if (route == u"reset" && post) {
            m_log.clear();
            m_faults.clear();
            // The orders themselves are kept; only the log, the fault plan and the page count
            // start over.
            m_pageCount = 0;
            deliver(socket, json(compact(success())), false);
        } else {
            // An unknown route and a known route with the wrong method both answer 404.
            deliver(socket, json(compact(error(QStringLiteral("ERROR_NOT_FOUND"), QStringLiteral("no such admin route"))), 404), false);
        }
    } catch (const AppError &failure) {
        deliver(socket, json(compact(error(QStringLiteral("ERROR_BAD_REQUEST"), failure.message())), 400), false);
    }
}

void OrderService::handleOrders(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Logged before any check, so requests with the wrong method or a bad token appear in the log
    // too.
    m_log.add(describe(request));
    if (request.method() != QHttpServerRequest::Method::Post) {
        // The request is rejected before m_pageCount goes up, so it uses no page of the fault
        // plan.
        deliver(socket, json(compact(error(QStringLiteral("ERROR_BAD_REQUEST"), QStringLiteral("getOrders is posted"))), 405), false);
        return;
    }
    // Pages count from 1: the first POST after start or reset is page 1.
    const Fault fault = faultFor(++m_pageCount);

    QByteArray text;
    // Raw text wins over a status, and a status wins over the real answer; getOrders, and so the
    // serving of orders and their later changes, runs only when neither is set.
    if (fault.raw) {
        text = *fault.raw;
    } else if (fault.status != 0) {
        text = compact(error(QStringLiteral("ERROR_SIMULATED"), QStringLiteral("simulated HTTP status %1").arg(fault.status)));
    } else {
        const QJsonObject result = getOrders(request);
        switch (fault.body) {
        case Fault::Body::Normal:
            text = compact(result);
            break;
        case Fault::Body::Malformed:
            // A truncated SUCCESS body that no JSON parser accepts.
            text = QByteArrayLiteral(R"({"status":"SUCCESS","orders":[{"order_id":)");
            break;
        case Fault::Body::Array:
            // Only the orders list is sent, without the envelope; if getOrders returned an error
            // there is no "orders" key and an empty array goes out.
            text = compact(result.value(QStringLiteral("orders")).toArray());
            break;
        }
    }
    // Blanks after a JSON text leave it valid JSON: a big answer costs nothing to make.
    if (fault.padBytes > 0)
        text.append(fault.padBytes, ' ');

    Answer answer;
    // A fault's status also goes with raw text, so a raw body can be sent under any status.
    answer.status = fault.status != 0 ? fault.status : 200;
    answer.contentType = fault.raw ? QByteArrayLiteral("application/json; charset=utf-8") : QByteArrayLiteral("application/json");
    answer.body = text;
    // The UTF-8 text is decoded and re-encoded in the named charset, and that charset is appended
    // to whichever content type was chosen above.
    if (!fault.charset.isEmpty()) {
        QStringEncoder encoder(fault.charset.constData());
        answer.body = encoder.encode(QString::fromUtf8(text));
        answer.contentType += "; charset=" + fault.charset;
    }
    // An explicit content type replaces everything set above, the appended charset included.
    if (fault.contentType)
        answer.contentType = *fault.contentType;
    answer.chunked = fault.chunked;
    answer.trickleBytes = fault.trickleBytes;
    answer.trickleMs = fault.trickleMs;

    if (fault.delayMs == 0) {
        deliver(socket, answer, fault.drop);
        return;
    }
    // The client may give up first; then the socket is gone or closed by the time we answer.
    QTimer::singleShot(fault.delayMs, this, [socket = QPointer<QTcpSocket>(socket), answer, drop = fault.drop] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            deliver(socket, answer, drop);
    });
}

QJsonObject OrderService::getOrders(const QHttpServerRequest &request)
{
    // tokenSent separates an absent header from a wrong one so each gets its own message; if the
    // header repeats, the last value is compared.
    bool tokenSent = false;
    QByteArray token;
    const auto headers = request.headers();
    for (const auto &[name, value] : headers) {
        if (name.compare("X-KVToken", Qt::CaseInsensitive) == 0) {
            tokenSent = true;
            token = value;
        }
    }
    if (!tokenSent)
        return error(QStringLiteral("ERROR_BAD_TOKEN"), QStringLiteral("Token missing: send it in the X-KVToken header"));
    if (token != m_token)
        return error(QStringLiteral("ERROR_BAD_TOKEN"), QStringLiteral("Token invalid"));

    // The form is not URL-encoded: everything after the first "parameters=" is the JSON text.
    const QByteArray body = request.body();
    const QByteArray marker = QByteArrayLiteral("parameters=");
    const qsizetype at = body.indexOf(marker);
    QByteArray method;
    // Only the part before "parameters=" is split on '&', and the last "method=" field wins; e.g.
    // "method=getOrders&parameters={...}" yields the fields "method=getOrders" and "".
    const QList<QByteArray> fields = (at < 0 ? body : body.left(at)).split('&');
    for (const QByteArray &field : fields) {
        if (field.startsWith("method="))
            method = field.mid(7);
    }
    // The method is checked first, so a body with no method field gets ERROR_UNKNOWN_METHOD even
    // when parameters are missing too.
    if (method != "getOrders")
        return error(QStringLiteral("ERROR_UNKNOWN_METHOD"), QStringLiteral("Unknown method \"%1\"").arg(QString::fromUtf8(method)));
    if (at < 0)
        return error(QStringLiteral("ERROR_BAD_PARAMETERS"), QStringLiteral("parameters missing"));

    QJsonParseError parseError;
    const QJsonDocument parameters = QJsonDocument::fromJson(body.mid(at + marker.size()), &parseError);
    // toInteger falls back to this sentinel when date_confirmed_from is missing, not a number or
    // not whole (1.5 fails), which the check below turns into an error.
    constexpr qint64 invalid = std::numeric_limits<qint64>::min();
    const qint64 from = parameters.object().value(QStringLiteral("date_confirmed_from")).toInteger(invalid);
    if (parseError.error != QJsonParseError::NoError || !parameters.isObject() || from == invalid)
        return error(QStringLiteral("ERROR_BAD_PARAMETERS"),
                     QStringLiteral("parameters must be a JSON object with a whole-number date_confirmed_from"));

    // With the default due time of qint64 max this never fires, and changes wait until orders are
    // served. Checking before the page is taken lets this page already show the changes.
    if (m_orders.laterChangesWaiting() > 0 && QDateTime::currentSecsSinceEpoch() >= m_laterChangesDue)
        m_orders.applyLaterChanges();
    QJsonObject result = success();
    const QJsonArray page = m_orders.page(from);
    result[QStringLiteral("orders")] = page;
    // The shop changes these orders only now that they went out confirmed.
    m_orders.served(page);
    return result;
}

Fault OrderService::faultFor(int page) const
{
    // The first matching fault in list order wins, so a narrower fault has to come before a
    // broader one; with no match a default-constructed Fault is returned.
    for (const Fault &fault : m_faults) {
        if (fault.appliesTo(page))
            return fault;
    }
    return Fault();
}

OrderService::Answer OrderService::json(const QByteArray &body, int status)
{
    return Answer{status, QByteArrayLiteral("application/json"), body};
}

void OrderService::deliver(QTcpSocket *socket, const Answer &answer, bool drop)
{
    if (drop) {
        // The connection is cut without a byte of response, so the client sees it closed or reset.
        socket->abort();
        return;
    }
    // E.g. status 404 gives "HTTP/1.1 404 Not Found\r\n".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    // No body may follow these statuses; a Content-Length would make the client wait for one.
    const bool bodyAllowed = answer.status != 204 && answer.status != 304;
    // Chunked encoding takes the place of Content-Length; for 204 and 304 neither header is sent,
    // and any body built is not written.
    if (bodyAllowed) {
        head += "Content-Type: " + answer.contentType + "\r\n";
        head += answer.chunked ? QByteArrayLiteral("Transfer-Encoding: chunked\r\n")
                               : "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    if (!bodyAllowed)
        return;
    if (answer.trickleBytes == 0) {
        // A chunked body goes out as one chunk followed by the empty closing chunk.
        socket->write(answer.chunked ? chunk(answer.body) + chunk({}) : answer.body);
        return;
    }

    // The headers are out; a piece of the body follows at every tick, until the body is sent
    // or the client has gone.
    auto *ticker = new QTimer(socket);
    // sent lives in the mutable lambda and counts bytes already written across ticks. E.g. a
    // 10-byte body with trickleBytes 4 goes out as 4, 4 and 2 bytes over three ticks; the third
    // tick also writes the closing chunk when chunked and deletes the timer.
    QObject::connect(ticker, &QTimer::timeout, socket, [socket, ticker, answer, sent = qsizetype(0)]() mutable {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            ticker->deleteLater();
            return;
        }
        const QByteArray piece = answer.body.mid(sent, answer.trickleBytes);
        sent += piece.size();
        if (!piece.isEmpty())
            socket->write(answer.chunked ? chunk(piece) : piece);
        if (sent >= answer.body.size()) {
            if (answer.chunked)
                socket->write(chunk({}));
            ticker->deleteLater();
        }
    });
    // The first piece goes out one interval after the headers.
    ticker->start(answer.trickleMs);
}

QByteArray OrderService::chunk(const QByteArray &data)
{
    // An empty chunk is the last one.
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}
