#include "OrderServiceProcess.h"

#include "platform/AppError.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr int startTimeoutMs = 15000;
constexpr int adminTimeoutMs = 15000;

QJsonArray arrayFrom(const QByteArray &json, const QString &what)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        throw AppError(QStringLiteral("order service: %1 is not a JSON array: %2").arg(what, QString::fromUtf8(json)));
    return document.array();
}

} // namespace

OrderServiceProcess::OrderServiceProcess(const QStringList &arguments)
{
    QStringList all = arguments;
    const qsizetype tokenAt = all.indexOf(QStringLiteral("--token"));
    if (tokenAt < 0)
        all << QStringLiteral("--token") << defaultToken;
    m_token = all.value(all.indexOf(QStringLiteral("--token")) + 1);
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");

    const QString program = executablePath();
    m_process.start(program, all);
    if (!m_process.waitForStarted(startTimeoutMs))
        throw AppError(QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString()));

    const QByteArray prefix = QByteArrayLiteral("listening on ");
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(startTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished();
            throw AppError(QStringLiteral("%1 did not come up: %2").arg(program, QString::fromUtf8(m_process.readAllStandardError())));
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith(prefix))
        throw AppError(QStringLiteral("%1 said \"%2\" instead of where it listens").arg(program, QString::fromUtf8(line)));
    m_url = QString::fromUtf8(line.mid(prefix.size()));
}

OrderServiceProcess::~OrderServiceProcess()
{
    m_process.kill();
    m_process.waitForFinished(startTimeoutMs);
}

quint16 OrderServiceProcess::port() const
{
    return quint16(QUrl(m_url).port());
}

void OrderServiceProcess::setFault(const QJsonValue &fault)
{
    const QJsonDocument document = fault.isArray() ? QJsonDocument(fault.toArray()) : QJsonDocument(fault.toObject());
    admin("POST", QStringLiteral("fault"), document.toJson(QJsonDocument::Compact));
}

void OrderServiceProcess::setOrders(const QJsonArray &orders)
{
    admin("POST", QStringLiteral("orders"), QJsonDocument(orders).toJson(QJsonDocument::Compact));
}

QJsonArray OrderServiceProcess::orders()
{
    return arrayFrom(admin("GET", QStringLiteral("orders")), QStringLiteral("the order set"));
}

QJsonArray OrderServiceProcess::requests()
{
    return arrayFrom(admin("GET", QStringLiteral("requests")), QStringLiteral("the request log"));
}

void OrderServiceProcess::reset()
{
    admin("POST", QStringLiteral("reset"));
}

QString OrderServiceProcess::executablePath()
{
    const QString explicitPath = qEnvironmentVariable("WK_ORDERSERVICE");
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString binDir = qEnvironmentVariable("WK_BIN_DIR");
    if (binDir.isEmpty())
        throw AppError(QStringLiteral("set WK_BIN_DIR to the build folder (ctest does) or WK_ORDERSERVICE to the service"));
#ifdef Q_OS_WIN
    return binDir + QStringLiteral("/tools/orderservice/wk-orderservice.exe");
#else
    return binDir + QStringLiteral("/tools/orderservice/wk-orderservice");
#endif
}

QByteArray OrderServiceProcess::admin(const QByteArray &verb, const QString &route, const QByteArray &body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_url + QStringLiteral("/_admin/") + route));
    request.setTransferTimeout(adminTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QByteArray answer = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString failure = reply->errorString();
    delete reply;
    if (status != 200)
        throw AppError(QStringLiteral("order service: %1 /_admin/%2 failed: %3 %4")
                           .arg(QString::fromLatin1(verb), route, failure, QString::fromUtf8(answer)));
    return answer;
}

QString OrderServiceProcess::headerOf(const QJsonObject &request, const QString &name)
{
    QStringList values;
    const QJsonArray headers = request.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue &header : headers) {
        if (header[0].toString().compare(name, Qt::CaseInsensitive) == 0)
            values << header[1].toString();
    }
    return values.join(u'\n');
}
