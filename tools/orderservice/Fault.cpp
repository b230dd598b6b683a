/*
 * Turns JSON text into the list of Fault values the service plays. listFromJson takes one object
 * or an array of them and passes each object to fromJson. fromJson rejects unknown members first,
 * then reads each known member through the two local checkers and the cross-checks between
 * members. Every problem throws AppError with a message naming the member, so a parse yields whole
 * faults or nothing. Members left out keep their defaults: zero for numbers, false for flags, and
 * empty or unset for the byte fields.
 */
#include "Fault.h"

#include "AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringEncoder>

namespace {

// An absent member gives 0 even when minimum is above 0, so to the caller 0 means "not given". A
// present value must be a JSON number with no fraction that lies inside the range, so "status":
// 200.5 and "status": 700 both throw.
int intMember(const QJsonObject &object, const QString &key, int minimum, int maximum)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return 0;
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != double(qint64(number)) || number < minimum || number > maximum)
        throw AppError(QStringLiteral("fault: \"%1\" must be a whole number from %2 to %3")
                           .arg(key).arg(minimum).arg(maximum));
    return int(number);
}

// An absent member is false; a present one must be a real JSON boolean, so the string "true" or
// the number 1 throws.
bool boolMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isUndefined() && !value.isBool())
        throw AppError(QStringLiteral("fault: \"%1\" is true or false").arg(key));
    return value.toBool();
}

} // namespace

// An array with no elements gives an empty list. An element that is not an object throws, and the
// faults already read before it are discarded with the rest.
QList<Fault> Fault::listFromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw AppError(QStringLiteral("fault: not JSON: %1").arg(error.errorString()));
    QList<Fault> faults;
    if (document.isObject()) {
        faults.append(fromJson(document.object()));
    } else {
        const QJsonArray items = document.array();
        for (const QJsonValue &item : items) {
            if (!item.isObject())
                throw AppError(QStringLiteral("fault: every element must be an object"));
            faults.append(fromJson(item.toObject()));
        }
    }
    return faults;
}

Fault Fault::fromJson(const QJsonObject &object)
{
    static const QStringList known{"page", "status", "delay_ms", "body", "drop", "charset", "raw_base64",
                                   "content_type", "trickle_bytes", "trickle_ms", "pad_bytes", "chunked"};
    // The keys are checked before any value is read, so a misspelt key such as "delay" fails under
    // its own name instead of being ignored.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            throw AppError(QStringLiteral("fault: unknown member \"%1\"").arg(it.key()));
    }
    Fault fault;
    fault.page = intMember(object, QStringLiteral("page"), 0, 1000000);
    fault.status = intMember(object, QStringLiteral("status"), 200, 599);
    fault.delayMs = intMember(object, QStringLiteral("delay_ms"), 0, 600000);

    const QString body = object.value(QStringLiteral("body")).toString();
    // Anything but the two words throws. A body that is not a string becomes empty through
    // toString, which is why the last test also asks whether the member was a string.
    if (body == u"malformed")
        fault.body = Body::Malformed;
    else if (body == u"array")
        fault.body = Body::Array;
    else if (!body.isEmpty() || (object.contains(QStringLiteral("body")) && !object.value(QStringLiteral("body")).isString()))
        throw AppError(QStringLiteral("fault: \"body\" is \"malformed\" or \"array\""));

    fault.drop = boolMember(object, QStringLiteral("drop"));
    fault.chunked = boolMember(object, QStringLiteral("chunked"));

    fault.charset = object.value(QStringLiteral("charset")).toString().toLatin1();
    // The name must be one that QStringEncoder can encode to.
    if (!fault.charset.isEmpty() && !QStringEncoder(fault.charset.constData()).isValid())
        throw AppError(QStringLiteral("fault: unknown charset \"%1\"").arg(QString::fromLatin1(fault.charset)));

    const QJsonValue raw = object.value(QStringLiteral("raw_base64"));
    if (!raw.isUndefined()) {
        const auto decoded = QByteArray::fromBase64Encoding(raw.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!raw.isString() || !decoded)
            throw AppError(QStringLiteral("fault: \"raw_base64\" must be base64 text"));
        // body and charset were read above, so this conflict test sees them; the decoded bytes are
        // the whole answer and take no reshaping.
        if (fault.body != Body::Normal || !fault.charset.isEmpty())
            throw AppError(QStringLiteral("fault: \"raw_base64\" is the whole body; it takes no \"body\" or \"charset\""));
        fault.raw = *decoded;
    }

    const QJsonValue contentType = object.value(QStringLiteral("content_type"));
    if (!contentType.isUndefined()) {
        const QString text = contentType.toString();
        // A carriage return or line feed would end the header line early, so either one throws.
        if (!contentType.isString() || text.contains(u'\r') || text.contains(u'\n'))
            throw AppError(QStringLiteral("fault: \"content_type\" is text of one line"));
        fault.contentType = text.toUtf8();
    }

    fault.trickleBytes = intMember(object, QStringLiteral("trickle_bytes"), 1, 100000000);
    fault.trickleMs = intMember(object, QStringLiteral("trickle_ms"), 1, 600000);
    // An absent member reads as 0 and a present one must be at least 1, so this requires both or
    // neither: trickle_bytes 512 given alone throws.
    if ((fault.trickleBytes == 0) != (fault.trickleMs == 0))
        throw AppError(QStringLiteral("fault: \"trickle_bytes\" and \"trickle_ms\" go together"));
    if (fault.trickleBytes > 0 && fault.drop)
        throw AppError(QStringLiteral("fault: a dropped answer cannot trickle"));
    fault.padBytes = intMember(object, QStringLiteral("pad_bytes"), 0, 512 * 1024 * 1024);
    return fault;
}
