#include "platform/net/HttpClient.h"

#include "platform/AppError.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

QString secondsText(std::chrono::milliseconds timeout)
{
    return QString::number(double(timeout.count()) / 1000.0);
}

// The charset parameter of a Content-Type value, empty when it declares none.
QByteArray declaredCharset(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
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
        return QStringLiteral("Eroare de comunicatie cu %1: %2.").arg(url, reply.errorString());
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

HttpResponse HttpClient::postForm(const QString &baseUrl, const Fields &headers, const Fields &formFields)
{
    const QString urlText = normalizeBaseUrl(baseUrl);
    const QUrl url(urlText);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw AppError(QStringLiteral("Adresa serviciului nu este valida: \"%1\".").arg(baseUrl.trimmed()));

    QNetworkRequest request(url);
    // A redirect would be followed as a GET without the form; the caller sees the status instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());

    const std::unique_ptr<QNetworkReply> reply(m_manager.post(request, formBody(formFields)));

    // One timer watches both phases: it starts with the connect time-out and, once the request
    // is out, allows the read time-out between two pieces of the answer.
    enum class Phase { Connecting, Reading, TimedOutConnecting, TimedOutReading };
    Phase phase = Phase::Connecting;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
        phase = phase == Phase::Reading ? Phase::TimedOutReading : Phase::TimedOutConnecting;
        reply->abort();
    });
    const auto readProgress = [&] {
        // Aborting emits progress signals too; they must not move a timed-out request on.
        if (phase == Phase::Connecting || phase == Phase::Reading) {
            phase = Phase::Reading;
            timer.start(m_readTimeout);
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &timer, readProgress);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &timer, readProgress);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &timer, readProgress);

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(m_connectTimeout);
    // Keyboard and mouse wait until the answer is in, so the operator cannot start the
    // action that is waiting here a second time inside itself.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    if (phase == Phase::TimedOutReading)
        throw AppError(QStringLiteral("Timpul de asteptare a expirat (%1 s) la citirea raspunsului de la %2.")
                           .arg(secondsText(m_readTimeout), urlText));
    if (phase == Phase::TimedOutConnecting)
        throw AppError(QStringLiteral("Timpul de asteptare a expirat (%1 s) la conectarea la %2.")
                           .arg(secondsText(m_connectTimeout), urlText));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error()))
        throw AppError(networkFailure(*reply, urlText));

    HttpResponse response;
    response.statusCode = status.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (response.statusCode >= 500)
        throw AppError(QStringLiteral("Serverul %1 a raspuns cu eroarea HTTP %2 %3.")
                           .arg(urlText, QString::number(response.statusCode), response.reasonPhrase));

    const QByteArray charset = declaredCharset(reply->rawHeader(QByteArrayLiteral("Content-Type")));
    QStringDecoder decoder = charset.isEmpty() ? QStringDecoder(QStringDecoder::Utf8)
                                               : QStringDecoder(charset.constData());
    if (!decoder.isValid())
        throw AppError(QStringLiteral("Serverul %1 a raspuns intr-un set de caractere necunoscut: \"%2\".")
                           .arg(urlText, QString::fromLatin1(charset)));
    response.body = decoder.decode(reply->readAll());
    return response;
}
