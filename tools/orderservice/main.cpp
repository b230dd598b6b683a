// wk-orderservice: a local order service that answers getOrders like the remote one, for tests,
// the demo and benchmarks. Prints "listening on http://HOST:PORT" once it accepts requests.

#include "Fault.h"
#include "OrderGenerator.h"
#include "OrderService.h"
#include "RequestLog.h"

#include "AppError.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// Any read failure, invalid JSON or a value other than an array throws AppError, which main turns
// into exit code 2.
QJsonArray ordersFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        throw AppError(QStringLiteral("%1 must hold a JSON array of orders").arg(fileName));
    return document.array();
}

// The text is parsed as a double, so forms like "1e3" pass; the range is checked in double before
// conversion, and the conversion drops fractions, e.g. --port 80.9 listens on 80. An option with
// no value fails to parse and throws.
template <typename Number>
Number numberOption(const QCommandLineParser &parser, const QString &name, Number minimum, Number maximum)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value < double(minimum) || value > double(maximum))
        throw AppError(QStringLiteral("--%1 must be a number from %2 to %3").arg(name).arg(minimum).arg(maximum));
    return Number(value);
}

int run(QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local order service answering getOrders."));
    parser.addHelpOption();
    // Options given a fourth value have defaults; token, orders, generate, now, changes-after,
    // record and fault have none, so isSet tells whether they were given.
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."), QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("token"), QStringLiteral("The X-KVToken value that requests must carry."), QStringLiteral("T")},
        {QStringLiteral("orders"), QStringLiteral("Serve the orders of this JSON array file."), QStringLiteral("FILE")},
        {QStringLiteral("generate"), QStringLiteral("Serve COUNT generated orders."), QStringLiteral("COUNT")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the generated orders."), QStringLiteral("S"), QStringLiteral("1")},
        {QStringLiteral("days-back"), QStringLiteral("Generated orders are confirmed over the last D days."), QStringLiteral("D"), QStringLiteral("30")},
        {QStringLiteral("same-second-share"), QStringLiteral("Share of generated orders confirmed in the same second as another."), QStringLiteral("F"), QStringLiteral("0")},
        {QStringLiteral("now"), QStringLiteral("Unix seconds the generated orders count back from (default: the clock), so that a restart serves the same orders."), QStringLiteral("SECONDS")},
        {QStringLiteral("changed"), QStringLiteral("COUNT generated orders are changed by the shop once they have been served."), QStringLiteral("COUNT"), QStringLiteral("0")},
        {QStringLiteral("cancelled"), QStringLiteral("COUNT generated orders are cancelled by the shop once they have been served."), QStringLiteral("COUNT"), QStringLiteral("0")},
        {QStringLiteral("changes-after"), QStringLiteral("The changes are made, served or not, S seconds after the clock the orders count back from."), QStringLiteral("S")},
        {QStringLiteral("record"), QStringLiteral("Append every order request to FILE as one JSON line."), QStringLiteral("FILE")},
        {QStringLiteral("fault"), QStringLiteral("Faults to play from the start, as POST /_admin/fault takes them."), QStringLiteral("JSON")},
    });
    parser.process(app);

    if (!parser.isSet(QStringLiteral("token")))
        throw AppError(QStringLiteral("--token is required"));
    if (parser.isSet(QStringLiteral("orders")) && parser.isSet(QStringLiteral("generate")))
        throw AppError(QStringLiteral("give --orders or --generate, not both"));
    const QString host = parser.value(QStringLiteral("host"));
    // QHostAddress takes only literal addresses, so a host name such as "localhost" is rejected
    // here.
    const QHostAddress address(host);
    if (address.isNull())
        throw AppError(QStringLiteral("--host must be an IP address"));

    // An empty --record means no file; a file that cannot be opened throws before the service
    // listens.
    RequestLog log(parser.value(QStringLiteral("record")));
    auto *service = new OrderService(parser.value(QStringLiteral("token")).toUtf8(), log, &app);
    if (parser.isSet(QStringLiteral("orders"))) {
        service->orders().replace(ordersFromFile(parser.value(QStringLiteral("orders"))));
    } else if (parser.isSet(QStringLiteral("generate"))) {
        OrderGenerator::Settings settings;
        settings.count = numberOption(parser, QStringLiteral("generate"), 0, 10000000);
        settings.seed = numberOption<quint32>(parser, QStringLiteral("seed"), 0, std::numeric_limits<quint32>::max());
        settings.daysBack = numberOption(parser, QStringLiteral("days-back"), 0, 36500);
        settings.sameSecondShare = numberOption(parser, QStringLiteral("same-second-share"), 0.0, 1.0);
        // Without --now the clock is used, so each start gives different confirmation times; the
        // same --now and --seed give the same orders again.
        settings.now = parser.isSet(QStringLiteral("now"))
            ? numberOption<qint64>(parser, QStringLiteral("now"), 0, qint64(1) << 40)
            : QDateTime::currentSecsSinceEpoch();
        const QJsonArray orders = OrderGenerator(settings).generate();
        service->orders().replace(orders);
        // --changed and --cancelled are each capped at the order count on their own, not in sum;
        // the same seed makes the changes repeat along with the orders.
        service->orders().setLaterChanges(OrderGenerator::laterChanges(
            orders, numberOption(parser, QStringLiteral("changed"), 0, settings.count),
            numberOption(parser, QStringLiteral("cancelled"), 0, settings.count), settings.seed));
        // The due time counts from --now, not from the clock: e.g. --now 1000 with --changes-after
        // 60 gives 1060, long past, so the changes are made at the first getOrders.
        if (parser.isSet(QStringLiteral("changes-after")))
            service->setLaterChangesDue(settings.now + numberOption<qint64>(parser, QStringLiteral("changes-after"), 0, qint64(1) << 40));
    } else if (parser.isSet(QStringLiteral("changed")) || parser.isSet(QStringLiteral("cancelled"))
               || parser.isSet(QStringLiteral("now")) || parser.isSet(QStringLiteral("changes-after"))) {
        // These options only affect generated orders, so giving them with --orders or without any
        // source fails instead of being ignored.
        throw AppError(QStringLiteral("--now, --changed, --cancelled and --changes-after go with --generate"));
    }
    // Faults from the command line count pages from 1, like a plan posted to /_admin/fault after a
    // reset.
    if (parser.isSet(QStringLiteral("fault")))
        service->setFaults(Fault::listFromJson(parser.value(QStringLiteral("fault")).toUtf8()));

    // Port 0 lets the system pick one; listen returns the port it bound, or 0 on failure.
    const quint16 port = service->listen(address, numberOption<quint16>(parser, QStringLiteral("port"), 0, 65535));
    if (port == 0)
        throw AppError(QStringLiteral("cannot listen on %1:%2").arg(host, parser.value(QStringLiteral("port"))));

    QTextStream out(stdout);
    const QString shownHost = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']' : address.toString();
    // Qt::endl flushes, so a process reading stdout sees the line as soon as requests are
    // accepted.
    out << "listening on http://" << shownHost << ':' << port << Qt::endl;
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wk-orderservice"));
    // Only AppError is caught: setup errors print a message and exit with 2; otherwise the event
    // loop's result is returned.
    try {
        return run(app);
    } catch (const AppError &failure) {
        QTextStream(stderr) << "wk-orderservice: " << failure.message() << Qt::endl;
        return 2;
    }
}
