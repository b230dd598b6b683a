/*
 * Runs the order service as a child process and reads the URL it prints as its first line,
 * "listening on <url>". On Windows with WK_ORDERSERVICE_WINE set, it starts the service through a
 * detached script instead and reads that line from a file. Each admin call then sends one blocking
 * HTTP request to <url>/_admin/<route> and throws AppError unless the status is 200. The
 * destructor kills the child or, when m_wineState is set, asks the script to stop the service.
 */
#include "OrderServiceProcess.h"

#include "WineLinuxCommand.h"
#include "AppError.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

namespace {

// Bounds each wait for the child to start and stop. On the Wine path it is also the total time the
// .out file is polled.
constexpr int startTimeoutMs = 15000;
constexpr int adminTimeoutMs = 15000;

// Any body that does not parse as a JSON array throws with the raw body in the message, whether it
// is invalid JSON or an object.
QJsonArray arrayFrom(const QByteArray &json, const QString &what)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        throw AppError(QStringLiteral("order service: %1 is not a JSON array: %2").arg(what, QString::fromUtf8(json)));
    return document.array();
}

#ifdef Q_OS_WIN
// Numbers the services started by this process, so each gets its own state file names.
QAtomicInt wineServiceCount;
#endif

} // namespace

OrderServiceProcess::OrderServiceProcess(const QStringList &arguments)
{
    QStringList all = arguments;
    // The token is the value after the first --token. When the caller's --token is the last
    // argument, value() gives an empty string.
    const qsizetype tokenAt = all.indexOf(QStringLiteral("--token"));
    if (tokenAt < 0)
        all << QStringLiteral("--token") << defaultToken;
    m_token = all.value(all.indexOf(QStringLiteral("--token")) + 1);
    // Port 0 leaves the choice of a free port to the service, which reports it in its first output
    // line.
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");

#ifdef Q_OS_WIN
    // A non-empty WK_ORDERSERVICE_WINE switches to the Wine path, and m_process is then never
    // started.
    if (!qEnvironmentVariableIsEmpty("WK_ORDERSERVICE_WINE")) {
        m_url = startUnderWine(all);
        return;
    }
#endif

    const QString program = executablePath();
    m_process.start(program, all);
    if (!m_process.waitForStarted(startTimeoutMs))
        throw AppError(QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString()));

    const QByteArray prefix = QByteArrayLiteral("listening on ");
    // Waits until a whole line is buffered. A wait that times out kills the child and reports its
    // standard error.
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
    // A non-empty m_wineState means the service runs under Wine and there is no child to kill.
    if (!m_wineState.isEmpty()) {
        stopUnderWine();
        return;
    }
    m_process.kill();
    m_process.waitForFinished(startTimeoutMs);
}

quint16 OrderServiceProcess::port() const
{
    return quint16(QUrl(m_url).port());
}

void OrderServiceProcess::setFault(const QJsonValue &fault)
{
    // A value that is not an array is sent as an object. toObject() on a string or a number gives
    // {}, so such a value posts an empty object.
    const QJsonDocument document = fault.isArray() ? QJsonDocument(fault.toArray()) : QJsonDocument(fault.toObject());
    admin("POST", QStringLiteral("fault"), document.toJson(QJsonDocument::Compact));
}

void OrderServiceProcess::setOrders(const QJsonArray &orders)
{
    admin("POST", QStringLiteral("orders"), QJsonDocument(orders).toJson(QJsonDocument::Compact));
}

void OrderServiceProcess::changeOrders(const QJsonArray &changes)
{
    admin("POST", QStringLiteral("orders/change"), QJsonDocument(changes).toJson(QJsonDocument::Compact));
}

void OrderServiceProcess::cancelOrders(const QList<qint64> &orderIds)
{
    QJsonArray ids;
    for (const qint64 id : orderIds)
        ids.append(id);
    admin("POST", QStringLiteral("orders/cancel"), QJsonDocument(ids).toJson(QJsonDocument::Compact));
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

// Wine starts a Linux program from a Windows one, but the Windows side gets no process handle
// (QProcess would wait on nothing) and no pipes: the script starts the service in the background
// and leaves its output and process id in files, read here through Wine's drive mapping.
QString OrderServiceProcess::startUnderWine(const QStringList &arguments)
{
#ifdef Q_OS_WIN
    m_wineScript = qEnvironmentVariable("WK_ORDERSERVICE_WINE");
    // The base name joins this process's id and the counter, e.g. wk-orderservice-4321-0, so
    // concurrent services never share files. The files read below are this base plus .out and
    // .err.
    const QString stateBase = QDir::temp().filePath(QStringLiteral("wk-orderservice-%1-%2")
                                                        .arg(QCoreApplication::applicationPid())
                                                        .arg(wineServiceCount.fetchAndAddRelaxed(1)));
    // The script runs on the Linux side, so it gets the Linux form of the state path and of the
    // arguments.
    const QString unixState = WineLinuxCommand::unixPathOf(stateBase);
    const QStringList scriptArguments =
        QStringList{QStringLiteral("start"), unixState, executablePath()} + WineLinuxCommand::unixArguments(arguments);
    if (!QProcess::startDetached(m_wineScript, scriptArguments))
        throw AppError(QStringLiteral("cannot start %1 under Wine").arg(m_wineScript));
    // Set only once the script has started, so stopUnderWine and the destructor act only on a
    // start that was actually requested.
    m_wineState = unixState;

    const QByteArray prefix = QByteArrayLiteral("listening on ");
    QFile out(stateBase + QStringLiteral(".out"));
    const QDeadlineTimer deadline(startTimeoutMs);
    // Polls every 20 ms, because the file may not exist yet or may hold only part of a line. It is
    // reread from its start until a whole first line is there.
    while (!deadline.hasExpired()) {
        QThread::msleep(20);
        if (!out.isOpen() && !out.open(QIODevice::ReadOnly))
            continue;
        out.seek(0);
        const QByteArray text = out.readAll();
        if (!text.contains('\n'))
            continue;
        const QByteArray line = text.left(text.indexOf('\n')).trimmed();
        // Same check of the first line as on the pipe path.
        if (!line.startsWith(prefix))
            throw AppError(QStringLiteral("%1 said \"%2\" instead of where it listens").arg(executablePath(), QString::fromUtf8(line)));
        return QString::fromUtf8(line.mid(prefix.size()));
    }
    // On timeout, the .err file's content, if any, goes into the error, and the service is stopped
    // before the throw.
    QFile err(stateBase + QStringLiteral(".err"));
    const QByteArray why = err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray();
    stopUnderWine();
    throw AppError(QStringLiteral("%1 did not come up under Wine: %2").arg(executablePath(), QString::fromUtf8(why)));
#else
    Q_UNUSED(arguments);
    throw AppError(QStringLiteral("WK_ORDERSERVICE_WINE is only for the Windows tests under Wine"));
#endif
}

void OrderServiceProcess::stopUnderWine()
{
    // Detached and not waited for: the stop is handed to the script and the state is cleared at
    // once.
    QProcess::startDetached(m_wineScript, {QStringLiteral("stop"), m_wineState});
    m_wineState.clear();
}

QString OrderServiceProcess::executablePath()
{
    // An explicit WK_ORDERSERVICE wins over the build tree, and then WK_BIN_DIR is not needed.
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
    // A manager per call and a local event loop make each admin call block until the reply
    // finishes or the transfer timeout ends it.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_url + QStringLiteral("/_admin/") + route));
    request.setTransferTimeout(adminTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not signal the loop again, so exec() is skipped for
    // it.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray answer = reply->readAll();
    // A reply with no HTTP status, such as a refused connection or a timeout, gives 0 and fails
    // like any other non-200 answer.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString failure = reply->errorString();
    // The reply is deleted before the status check, so a throw does not leave it behind.
    delete reply;
    if (status != 200)
        throw AppError(QStringLiteral("order service: %1 /_admin/%2 failed: %3 %4")
                           .arg(QString::fromLatin1(verb), route, failure, QString::fromUtf8(answer)));
    return answer;
}

QString OrderServiceProcess::headerOf(const QJsonObject &request, const QString &name)
{
    QStringList values;
    // Each header is a [name, value] array. Names match case-insensitively and every matching pair
    // counts, so a header sent twice gives both values. No match gives an empty string.
    const QJsonArray headers = request.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue &header : headers) {
        if (header[0].toString().compare(name, Qt::CaseInsensitive) == 0)
            values << header[1].toString();
    }
    return values.join(u'\n');
}
