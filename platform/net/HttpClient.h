#pragma once

#include "platform/net/HttpResponse.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <utility>

// Synchronous HTTP POST of a form, for callers that run on the user-interface thread and must
// not continue before the answer is there. Failures to reach the server, time-outs and
// statuses of 500 and above are raised as AppError; every other answer goes back to the caller.
class HttpClient
{
public:
    // Name/value pairs in the order they are sent.
    using Fields = QList<std::pair<QString, QString>>;

    static constexpr std::chrono::milliseconds defaultTimeout{30000};

    HttpClient();

    // Trims blanks at both ends, assumes plain HTTP when no scheme is named, drops one trailing "/".
    static QString normalizeBaseUrl(const QString &baseUrl);

    // name=value pairs joined by "&", nothing percent-encoded: the remote service reads its
    // parameters raw, and encoding them would change what it reads.
    static QByteArray formBody(const Fields &fields);

    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setReadTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    std::chrono::milliseconds readTimeout() const { return m_readTimeout; }

    // Posts formFields to the normalised baseUrl with headers sent byte for byte as given.
    HttpResponse postForm(const QString &baseUrl, const Fields &headers, const Fields &formFields);

private:
    QNetworkAccessManager m_manager;
    std::chrono::milliseconds m_connectTimeout = defaultTimeout;
    std::chrono::milliseconds m_readTimeout = defaultTimeout;
};
