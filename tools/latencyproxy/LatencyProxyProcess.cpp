/*
 * Drives a wk-latencyproxy child process over its standard input and output. The constructor
 * starts it and reads its "listening PORT" line; each command writes one line and blocks until the
 * reply line; the destructor closes the proxy's input so it quits. Failures throw
 * std::runtime_error. passwordFromPassFile stands apart, reading a libpq password file.
 */
#include "LatencyProxyProcess.h"

#include <QFile>
#include <QList>
#include <stdexcept>

LatencyProxyProcess::LatencyProxyProcess(const QString &program, const QString &host, int port, int delayMs)
{
    // Only standard output is read as replies; the proxy's errors go to this process's stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, {QStringLiteral("--target"), host + QLatin1Char(':') + QString::number(port),
                              QStringLiteral("--delay"), QString::number(delayMs)});
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("wk-latencyproxy did not start: " + program.toStdString());
    // Waits in 10 s steps until a whole line is there.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            throw std::runtime_error("wk-latencyproxy did not say where it listens");
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening "))
        throw std::runtime_error("wk-latencyproxy: unexpected first line: " + line.toStdString());
    // "listening " is ten characters: "listening 54321" gives 54321.
    m_port = line.mid(10).toInt();
}

LatencyProxyProcess::~LatencyProxyProcess()
{
    // If the proxy has not ended within 5 s it is killed.
    m_process.closeWriteChannel();   // the proxy ends when its input closes
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray LatencyProxyProcess::ask(const QByteArray &command)
{
    m_process.write(command + '\n');
    m_process.waitForBytesWritten(5000);
    // Blocks until the whole reply line; stats gets a reply other than "ok", which its caller
    // parses.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            throw std::runtime_error("wk-latencyproxy did not answer " + command.toStdString());
    }
    return m_process.readLine().trimmed();
}

void LatencyProxyProcess::command(const QByteArray &line)
{
    const QByteArray answer = ask(line);
    // Any other reply throws, "unknown command" included.
    if (answer != "ok")
        throw std::runtime_error("wk-latencyproxy refused " + line.toStdString() + ": " + answer.toStdString());
}

void LatencyProxyProcess::setDelay(int delayMs)
{
    command("delay " + QByteArray::number(delayMs));
}

void LatencyProxyProcess::reset()
{
    command("reset");
}

void LatencyProxyProcess::freeze()
{
    command("freeze");
}

void LatencyProxyProcess::thaw()
{
    command("thaw");
}

void LatencyProxyProcess::abortLinks()
{
    command("abort");
}

void LatencyProxyProcess::setBlackhole(bool on)
{
    command(on ? "blackhole on" : "blackhole off");
}

LatencyProxyProcess::Stats LatencyProxyProcess::stats()
{
    // "trips N connections M"
    const QList<QByteArray> words = ask("stats").split(' ');
    // "trips 12 connections 3" splits into four words and gives {12, 3}.
    if (words.size() != 4 || words[0] != "trips")
        throw std::runtime_error("wk-latencyproxy: unexpected answer to stats");
    return Stats{words[1].toLongLong(), words[3].toLongLong()};
}

QString LatencyProxyProcess::passwordFromPassFile(const QString &passFile, int serverPort, const QString &user)
{
    QFile file(passFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the password file " + passFile.toStdString());
    // host:port:database:user:password, where "\:" is a colon inside a field.
    for (const QByteArray &line : file.readAll().split('\n')) {
        QStringList fields;
        QString current;
        const QString text = QString::fromUtf8(line);
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A backslash takes the next character as is; a backslash ending the line is kept.
            if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
                current += text[++i];
            } else if (text[i] == QLatin1Char(':') && fields.size() < 4) {
                fields << current;
                current.clear();
            } else {
                current += text[i];
            }
        }
        fields << current;
        // Host and database are not compared; the first line with this port number and user wins.
        if (fields.size() == 5 && fields[1] == QString::number(serverPort) && fields[3] == user)
            return fields[4];
    }
    throw std::runtime_error("no password for " + user.toStdString() + " in " + passFile.toStdString());
}
