#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A failure the service plays on purpose, so that clients can be tested against it.
struct Fault
{
    enum class Body { Normal, Malformed, Array };

    int page = 0;          // the K-th order request since start or reset; 0 = every one
    int status = 0;        // answer with this HTTP status instead; 0 = as usual
    int delayMs = 0;       // wait this long before answering (or dropping)
    Body body = Body::Normal;
    bool drop = false;     // close the connection without an answer
    QByteArray charset;    // encode the answer in it and declare it in Content-Type
    std::optional<QByteArray> raw;         // answer with exactly these bytes
    std::optional<QByteArray> contentType; // the Content-Type header, verbatim
    int trickleBytes = 0;  // send the body in pieces of this many bytes...
    int trickleMs = 0;     // ...one piece every this many milliseconds
    int padBytes = 0;      // blanks appended to the body
    bool chunked = false;  // chunked transfer coding instead of a Content-Length

    bool appliesTo(int pageNumber) const { return page == 0 || page == pageNumber; }

    // One fault from an object, or several from an array; throws AppError on anything unknown,
    // so that a misspelt fault does not pass silently as "no fault".
    static QList<Fault> listFromJson(const QByteArray &json);
    static Fault fromJson(const QJsonObject &object);
};
