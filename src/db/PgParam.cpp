/*
 * Turns Qt values into PgParam, a type OID with the value in PostgreSQL's text form, and builds
 * array literals by passing the joined text through the same conversion.
 */
#include "PgParam.h"

#include <QDate>
#include <QDateTime>

bool isSqlNull(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    // An invalid QDate or QDateTime, as an empty date box gives, counts as null even though the
    // variant holds a value.
    switch (value.metaType().id()) {
    case QMetaType::QDate: return !value.toDate().isValid();
    case QMetaType::QDateTime: return !value.toDateTime().isValid();
    default: return false;
    }
}

PgParam PgParam::from(const QVariant &value, FieldType type)
{
    PgParam p;
    p.type = pgTypeOid(type);
    // A null keeps its type OID, with isNull left true and no text.
    if (isSqlNull(value))
        return p;
    p.isNull = false;
    switch (type) {
    case FieldType::Date:
        p.text = value.toDate().toString(Qt::ISODate).toUtf8();
        break;
    case FieldType::DateTime:
        p.text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        break;
    case FieldType::Bool:
        p.text = value.toBool() ? "t" : "f";
        break;
    case FieldType::Double:
        // Seventeen significant digits read back as the same double: 0.1 goes out as
        // 0.10000000000000001.
        p.text = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case FieldType::Int32:
    case FieldType::Int64:
        p.text = QByteArray::number(value.toLongLong());
        break;
    case FieldType::String:
    case FieldType::LongText:
        p.text = value.toString().toUtf8();
        break;
    }
    return p;
}

PgParam PgParam::int64Array(const QList<qint64> &values)
{
    QByteArray text = "{";
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        text += QByteArray::number(values[i]);
    }
    return from(QString::fromLatin1(text + '}'), FieldType::LongText);
}

PgParam PgParam::textArray(const QStringList &values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    // v is a copy, so the caller's list is untouched; backslashes are doubled before quotes get
    // theirs, so a"b becomes "a\"b" and the quote's new backslash is not doubled again.
    for (QString v : values)
        quoted << u'"' + v.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) + u'"';
    return from(u'{' + quoted.join(u',') + u'}', FieldType::LongText);
}
