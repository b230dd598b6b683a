#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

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

    bool appliesTo(int pageNumber) const { return page == 0 || page == pageNumber; }

    // One fault from an object, or several from an array; throws AppError on anything unknown,
    // so that a misspelt fault does not pass silently as "no fault".
    static QList<Fault> listFromJson(const QByteArray &json);
    static Fault fromJson(const QJsonObject &object);
};
