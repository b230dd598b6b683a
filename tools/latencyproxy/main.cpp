// wk-latencyproxy: a TCP forwarder on 127.0.0.1 that delays every byte by a set time each way,
// for benchmarks that run the same work on loopback and over a slow network.
//
//   wk-latencyproxy --target HOST:PORT [--delay MS] [--port PORT]
//
// --delay is one way (a round trip costs twice it); --port 0 (the default) takes a free port.
// Prints "listening PORT" once it listens. Commands on standard input, one a line, each answered
// by one line ("ok" unless said otherwise) once it has taken effect:
//   stats          prints "trips N connections M": client bursts sent after an answer, connections
//   reset          sets both to zero
//   delay MS       a new one-way delay, for the bytes that arrive from now on
//   freeze         a dead network path: from now on no byte and no close is passed on, either way,
//                  on any link; new connections are accepted and then frozen too
//   thaw           the path comes back: the frozen links are reset (RST) on both sides, so the old
//                  connections are found dead, and new connections are forwarded again
//   abort          every open link is reset (RST) on both sides at once
//   blackhole on|off
//                  while on, new connections are accepted but never connected onward (a connect
//                  that hangs); links already open carry on
// It ends when standard input closes.

#include "CommandReader.h"
#include "LatencyProxy.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption target(QStringLiteral("target"), QStringLiteral("Server to forward to."), QStringLiteral("host:port"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Delay each way."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on."), QStringLiteral("port"), QStringLiteral("0"));
    parser.addOptions({target, delay, port});
    parser.process(app);

    const QString where = parser.value(target);
    const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int targetPort = colon > 0 ? where.mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || targetPort <= 0 || targetPort > 65535) {
        std::fprintf(stderr, "wk-latencyproxy: --target HOST:PORT is required\n");
        return 2;
    }
    LatencyProxy proxy(where.left(colon), quint16(targetPort), parser.value(delay).toInt());
    if (!proxy.listen(quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "wk-latencyproxy: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(port)));
        return 1;
    }
    std::printf("listening %u\n", unsigned(proxy.port()));
    std::fflush(stdout);

    CommandReader input;
    QObject::connect(&input, &CommandReader::inputClosed, &app, &QCoreApplication::quit);
    QObject::connect(&input, &CommandReader::lineRead, &app, [&](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray command = words.value(0);
        const QByteArray argument = words.value(1);
        bool done = true;
        if (command == "stats") {
            std::printf("trips %lld connections %lld\n", qlonglong(proxy.roundTrips()), qlonglong(proxy.connections()));
            done = false;
        } else if (command == "reset") {
            proxy.reset();
        } else if (command == "delay") {
            proxy.setDelay(argument.toInt());
        } else if (command == "freeze") {
            proxy.freeze();
        } else if (command == "thaw") {
            proxy.thaw();
        } else if (command == "abort") {
            proxy.abortLinks();
        } else if (command == "blackhole" && (argument == "on" || argument == "off")) {
            proxy.setBlackhole(argument == "on");
        } else {
            std::printf("unknown command\n");
            done = false;
        }
        if (done)
            std::printf("ok\n");
        std::fflush(stdout);
    });
    input.start();
    const int code = app.exec();
    input.wait();
    return code;
}
