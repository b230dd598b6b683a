#include "HttpClient.h"

#include "AppError.h"
#include "BodyDecoder.h"
#include "ShownAddress.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

QString secondsText(std::chrono::milliseconds timeout)
{
    return QString::number(double(timeout.count()) / 1000.0);
}

QString bytesText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB (%2 octeti)").arg(bytes / mebibyte).arg(bytes);
    return QStringLiteral("%1 octeti").arg(bytes);
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

qsizetype firstControl(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isControl(text.at(i)))
            return i;
    }
    return -1;
}

QString codeText(QChar c)
{
    return QStringLiteral("0x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
}

// Control characters written out as \xNN, so that an address quoted in a message shows them.
QString visible(const QString &text)
{
    QString result;
    for (QChar c : text)
        result += isControl(c) ? QStringLiteral("\\x") + codeText(c).mid(2) : QString(c);
    return result;
}

// Line breaks in a header value or in the address would let the text after them pass as
// headers or requests of their own; nothing of the request is sent then.
void refuseControlCharacters(const QString &baseUrl, const HttpClient::Fields &headers)
{
    qsizetype leadingBlanks = 0;
    while (leadingBlanks < baseUrl.size() && baseUrl.at(leadingBlanks).isSpace())
        ++leadingBlanks;
    const QString trimmed = baseUrl.trimmed();
    const qsizetype inAddress = firstControl(trimmed);
    if (inAddress >= 0)
        throw AppError(QStringLiteral("Adresa serviciului contine caracterul de control %1 pe pozitia %2 (numarata de "
                                      "la 1): \"%3\"; cererea nu a fost trimisa.")
                           .arg(codeText(trimmed.at(inAddress)), QString::number(leadingBlanks + inAddress + 1),
                                ShownAddress::of(visible(trimmed))));

    for (const auto &[name, value] : headers) {
        const qsizetype inName = firstControl(name);
        if (inName >= 0)
            throw AppError(QStringLiteral("Numele unui antet HTTP contine caracterul de control %1 pe pozitia %2 "
                                          "(numarata de la 1); cererea nu a fost trimisa.")
                               .arg(codeText(name.at(inName)), QString::number(inName + 1)));
        const qsizetype inValue = firstControl(value);
        if (inValue < 0)
            continue;
        // The value is never quoted: the one header this program sends is the service's token.
        const QString whose = name.compare(u"X-KVToken", Qt::CaseInsensitive) == 0
            ? QStringLiteral("Tokenul (antetul %1)").arg(name)
            : QStringLiteral("Valoarea antetului HTTP %1").arg(name);
        throw AppError(QStringLiteral("%1 contine caracterul de control %2 pe pozitia %3 (numarata de la 1); "
                                      "cererea nu a fost trimisa.")
                           .arg(whose, codeText(value.at(inValue)), QString::number(inValue + 1)));
    }
}

QString networkFailure(const QNetworkReply &reply, const QString &url)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Conexiunea la %1 a fost refuzata: niciun serviciu nu raspunde la aceasta adresa.").arg(url);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Serverul din adresa %1 nu a fost gasit.").arg(url);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Serverul %1 a inchis conexiunea fara sa trimita un raspuns complet.").arg(url);
    default:
        // Qt's own texts may quote the address as it was requested, password and all.
        return QStringLiteral("Eroare de comunicatie cu %1: %2.").arg(url, ShownAddress::scrubbed(reply.errorString()));
    }
}

// Errors Qt raises for the transport; the others stand for an HTTP status the server did send.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
}

} // namespace

HttpClient::HttpClient() = default;

QString HttpClient::normalizeBaseUrl(const QString &baseUrl)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString url = baseUrl.trimmed();
    if (!scheme.match(url).hasMatch())
        url.prepend(QStringLiteral("http://"));
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QByteArray HttpClient::formBody(const Fields &fields)
{
    QByteArray body;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            body += '&';
        body += fields.at(i).first.toUtf8() + '=' + fields.at(i).second.toUtf8();
    }
    return body;
}

void HttpClient::setConnectTimeout(std::chrono::milliseconds timeout)
{
    m_connectTimeout = timeout;
}

void HttpClient::setReadTimeout(std::chrono::milliseconds timeout)
{
    m_readTimeout = timeout;
}

void HttpClient::setTotalTimeout(std::chrono::milliseconds timeout)
{
    m_totalTimeout = timeout;
}

void HttpClient::setMaxResponseBytes(qint64 bytes)
{
    m_maxResponseBytes = bytes;
}

HttpResponse HttpClient::postForm(const QString &baseUrl, const Fields &headers, const Fields &formFields)
{
    if (m_waiting)
        throw AppError(QStringLiteral("O cerere catre serviciu asteapta inca raspunsul; incercati din nou dupa ce se termina."));
    refuseControlCharacters(baseUrl, headers);
    const QString urlText = normalizeBaseUrl(baseUrl);
    const QString shownUrl = ShownAddress::of(urlText);
    const QUrl url(urlText);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw AppError(QStringLiteral("Adresa serviciului nu este valida: \"%1\".").arg(ShownAddress::of(baseUrl.trimmed())));

    QNetworkRequest request(url);
    // A redirect would be followed as a GET without the form; the caller sees the status instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());

    const std::unique_ptr<QNetworkReply> reply(m_manager.post(request, formBody(formFields)));

    // The idle timer starts with the connect time-out and, once the request is out, allows the
    // read time-out between two pieces of the answer; the total timer bounds the whole answer,
    // which a server sending a few bytes now and then would otherwise stretch without end.
    enum class Outcome { Running, ConnectTimedOut, IdleTimedOut, TotalTimedOut, TooLarge, Stopped };
    Outcome outcome = Outcome::Running;
    bool requestSent = false;
    qint64 announcedBytes = -1;
    QByteArray body;
    const auto stop = [&](Outcome why) {
        // Aborting emits the reply's signals again; only the first reason counts.
        if (outcome == Outcome::Running) {
            outcome = why;
            reply->abort();
        }
    };

    QTimer idleTimer;
    idleTimer.setSingleShot(true);
    QObject::connect(&idleTimer, &QTimer::timeout, reply.get(),
                     [&] { stop(requestSent ? Outcome::IdleTimedOut : Outcome::ConnectTimedOut); });
    QTimer totalTimer;
    totalTimer.setSingleShot(true);
    QObject::connect(&totalTimer, &QTimer::timeout, reply.get(), [&] { stop(Outcome::TotalTimedOut); });

    const auto progress = [&] {
        if (outcome != Outcome::Running)
            return;
        if (!requestSent) {
            requestSent = true;
            totalTimer.start(m_totalTimeout);
        }
        idleTimer.start(m_readTimeout);
    };
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &idleTimer, progress);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &idleTimer, progress);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &idleTimer, [&] {
        progress();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxResponseBytes) {
            announcedBytes = length.toLongLong();
            stop(Outcome::TooLarge);
        }
    });
    // Taken as it comes, so that an answer beyond the limit is stopped after the piece that
    // crossed it rather than held whole.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &idleTimer, [&] {
        if (outcome != Outcome::Running)
            return;
        body += reply->readAll();
        if (body.size() > m_maxResponseBytes)
            stop(Outcome::TooLarge);
    });

    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, reply.get(), [&] {
        if (outcome == Outcome::Running && whileWaiting && whileWaiting(waited.elapsed()))
            stop(Outcome::Stopped);
    });
    tick.start(250);

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idleTimer.start(m_connectTimeout);
    // Unless the caller guards its actions itself, keyboard and mouse wait until the answer is
    // in, so the operator cannot start the action that is waiting here a second time inside itself.
    if (!reply->isFinished()) {
        const QScopedValueRollback waiting(m_waiting, true);
        loop.exec(m_userInputWhileWaiting ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }
    tick.stop();
    idleTimer.stop();
    totalTimer.stop();
    if (outcome == Outcome::Running) {
        body += reply->readAll();
        if (body.size() > m_maxResponseBytes)
            outcome = Outcome::TooLarge;
    }

    switch (outcome) {
    case Outcome::Running:
        break;
    case Outcome::Stopped:
        throw Stopped();
    case Outcome::ConnectTimedOut:
        throw AppError(QStringLiteral("Timpul de asteptare a expirat (%1 s) la conectarea la %2.")
                           .arg(secondsText(m_connectTimeout), shownUrl));
    case Outcome::IdleTimedOut:
        throw AppError(QStringLiteral("Timpul de asteptare a expirat (%1 s) la citirea raspunsului de la %2.")
                           .arg(secondsText(m_readTimeout), shownUrl));
    case Outcome::TotalTimedOut:
        throw AppError(QStringLiteral("Timpul total permis pentru un raspuns (%1 s) a expirat: %2 nu a trimis tot "
                                      "raspunsul in acest timp.")
                           .arg(secondsText(m_totalTimeout), shownUrl));
    case Outcome::TooLarge:
        if (announcedBytes >= 0)
            throw AppError(QStringLiteral("Raspunsul de la %1 este prea mare: serverul anunta %2, iar limita este de "
                                          "%3. Raspunsul a fost refuzat fara sa fie citit.")
                               .arg(shownUrl, bytesText(announcedBytes), bytesText(m_maxResponseBytes)));
        throw AppError(QStringLiteral("Raspunsul de la %1 este prea mare: au sosit mai mult de %2, cat permite limita. "
                                      "Citirea a fost oprita si raspunsul a fost refuzat.")
                           .arg(shownUrl, bytesText(m_maxResponseBytes)));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw AppError(networkFailure(*reply, shownUrl));

    HttpResponse response;
    response.statusCode = status.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (response.statusCode >= 500)
        throw AppError(QStringLiteral("Serverul %1 a raspuns cu eroarea HTTP %2 %3.")
                           .arg(shownUrl, QString::number(response.statusCode), response.reasonPhrase));

    response.body = BodyDecoder::decode(body, reply->rawHeader(QByteArrayLiteral("Content-Type")), shownUrl);
    return response;
}
