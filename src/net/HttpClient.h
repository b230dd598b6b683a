#pragma once

#include "AppError.h"
#include "HttpResponse.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <functional>
#include <utility>

// Synchronous HTTP POST of a form, for callers that run on the user-interface thread and must
// not continue before the answer is there. Failures to reach the server, time-outs, statuses
// of 500 and above, answers too big and answers that are not text in their declared character
// set are raised as AppError; every other answer goes back to the caller. No message names a
// header value or the password of an address.
class HttpClient
{
public:
    // Name/value pairs in the order they are sent.
    using Fields = QList<std::pair<QString, QString>>;

    static constexpr std::chrono::milliseconds defaultTimeout{30000};
    static constexpr std::chrono::milliseconds defaultTotalTimeout{60000};
    static constexpr qint64 defaultMaxResponseBytes = qint64(32) * 1024 * 1024;

    // A request ended because whileWaiting asked: nothing of its answer is used.
    class Stopped : public AppError
    {
    public:
        Stopped() : AppError(QStringLiteral("Cererea catre serviciu a fost oprita la cerere.")) {}
    };

    HttpClient();

    // Asked about four times a second while an answer is awaited, with the time waited so far;
    // true aborts the request, and postForm throws Stopped.
    std::function<bool(qint64 waitedMs)> whileWaiting;
    // On: the wait lets keyboard and mouse through, so that a stop button answers and a window can
    // be closed; the caller keeps the other actions from starting meanwhile (a second request on
    // this client is refused). Off (the default): they wait until the answer is in.
    void setUserInputWhileWaiting(bool on) { m_userInputWhileWaiting = on; }

    // Trims blanks at both ends, assumes plain HTTP when no scheme is named, drops one trailing "/".
    static QString normalizeBaseUrl(const QString &baseUrl);

    // name=value pairs joined by "&", nothing percent-encoded: the remote service reads its
    // parameters raw, and encoding them would change what it reads.
    static QByteArray formBody(const Fields &fields);

    // Connecting; the longest silence between two pieces of the answer; the whole answer, from
    // the request sent to its last byte.
    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setReadTimeout(std::chrono::milliseconds timeout);
    void setTotalTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    std::chrono::milliseconds readTimeout() const { return m_readTimeout; }
    std::chrono::milliseconds totalTimeout() const { return m_totalTimeout; }

    // The largest answer body taken, in bytes; a bigger one is refused as soon as it is
    // announced or has arrived beyond this size.
    void setMaxResponseBytes(qint64 bytes);
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }

    // Posts formFields to the normalised baseUrl with headers sent byte for byte as given.
    // A control character in the address or in a header refuses the request before it is sent.
    HttpResponse postForm(const QString &baseUrl, const Fields &headers, const Fields &formFields);

private:
    QNetworkAccessManager m_manager;
    std::chrono::milliseconds m_connectTimeout = defaultTimeout;
    std::chrono::milliseconds m_readTimeout = defaultTimeout;
    std::chrono::milliseconds m_totalTimeout = defaultTotalTimeout;
    qint64 m_maxResponseBytes = defaultMaxResponseBytes;
    bool m_userInputWhileWaiting = false;
    bool m_waiting = false;
};
