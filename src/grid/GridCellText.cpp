/*
 * Converts the stored text of a value into the grid's displayed text, and parses an operator's
 * typed text into a typed QVariant. When the default format applies, displayBytes rearranges ISO
 * dates and date-times byte by byte into the caller's buffer. Otherwise it parses with PgValue and
 * formats with QDate or QDateTime. display wraps the result in a QString. containsFolded is a
 * substring test with a byte-level path for ASCII needles. parse throws AppError on text that is
 * no value of the field's type.
 */
#include "GridCellText.h"

#include "AppError.h"
#include "PgValue.h"

#include <QDate>
#include <QDateTime>
#include <cstring>

namespace GridCellText {

bool isNumeric(FieldType type)
{
    return type == FieldType::Int32 || type == FieldType::Int64 || type == FieldType::Double;
}

bool isTemporal(FieldType type)
{
    return type == FieldType::Date || type == FieldType::DateTime;
}

std::string_view displayBytes(std::string_view s, FieldType type, const QString &format, char *out)
{
    if (!isTemporal(type))
        return s;
    const bool dateTime = type == FieldType::DateTime;
    // An empty column format or one equal to the default counts as standard.
    const bool standard = format.isEmpty() || format == (dateTime ? kDateTimeFormat : kDateFormat);
    // "yyyy-MM-dd[ hh:mm:ss[.fff]]" as the server writes it; anything else (BC dates, infinity)
    // takes the slow road.
    const bool iso = s.size() >= 10 && s[4] == '-' && s[7] == '-' && (!dateTime || (s.size() >= 19 && s[10] == ' '));
    if (standard && iso) {
        // "yyyy-MM-dd" becomes "dd.MM.yyyy" (10 bytes). From "yyyy-MM-dd hh:mm:ss.fff" only the 8
        // time bytes at 11 are copied, giving "dd.MM.yyyy hh:mm:ss" (19 bytes) with the fraction
        // dropped.
        std::memcpy(out, s.data() + 8, 2);
        out[2] = '.';
        std::memcpy(out + 3, s.data() + 5, 2);
        out[5] = '.';
        std::memcpy(out + 6, s.data(), 4);
        if (!dateTime)
            return {out, 10};
        out[10] = ' ';
        std::memcpy(out + 11, s.data() + 11, 8);
        return {out, 19};
    }
    QByteArray text;
    if (dateTime) {
        const QDateTime v = PgValue::parseDateTime(s);
        // Text the parser cannot read is shown as stored.
        text = v.isValid() ? v.toString(standard ? kDateTimeFormat : format).toUtf8() : QByteArray(s.data(), qsizetype(s.size()));
    } else {
        const QDate v = PgValue::parseDate(s);
        text = v.isValid() ? v.toString(standard ? kDateFormat : format).toUtf8() : QByteArray(s.data(), qsizetype(s.size()));
    }
    // The copy is capped at 32 bytes, the size of the buffer display passes.
    const size_t n = std::min<size_t>(size_t(text.size()), 32);
    std::memcpy(out, text.constData(), n);
    return {out, n};
}

QString display(std::string_view stored, bool null, FieldType type, const QString &format)
{
    if (null)
        return {};
    // Yes/no cells get no text.
    if (type == FieldType::Bool)
        return {};
    char buffer[32];
    const std::string_view bytes = displayBytes(stored, type, format, buffer);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

bool containsFolded(std::string_view hay, const QString &foldedNeedle, const QByteArray &ascii)
{
    // A non-empty ascii selects the byte path. Only the haystack is folded ('A' + 32 gives 'a'),
    // so the needle bytes must already be lowercase.
    if (!ascii.isEmpty()) {
        // The needle is plain ASCII: compare bytes, folding only ASCII letters of the haystack.
        const size_t n = size_t(ascii.size());
        if (hay.size() < n)
            return false;
        const char first = ascii[0];
        // Each start that leaves room for the whole needle is tried: a 5-byte haystack and a
        // 3-byte needle try i = 0, 1 and 2.
        for (size_t i = 0; i + n <= hay.size(); ++i) {
            char c = hay[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
            if (c != first)
                continue;
            size_t k = 1;
            for (; k < n; ++k) {
                char d = hay[i + k];
                if (d >= 'A' && d <= 'Z')
                    d = char(d + 32);
                if (d != ascii[qsizetype(k)])
                    break;
            }
            if (k == n)
                return true;
        }
        return false;
    }
    // Otherwise the haystack is decoded from UTF-8 and searched with Qt's case-insensitive
    // contains.
    return QString::fromUtf8(hay.data(), qsizetype(hay.size())).contains(foldedNeedle, Qt::CaseInsensitive);
}

QVariant parse(const QString &input, FieldType type, const QString &format)
{
    // Text fields keep their spaces; every other type is trimmed first.
    const QString text = type == FieldType::String || type == FieldType::LongText ? input : input.trimmed();
    if (text.isEmpty())
        return QVariant();
    bool ok = true;
    QVariant v;
    switch (type) {
    case FieldType::String:
    case FieldType::LongText:
        return text;
    case FieldType::Int32: v = text.toInt(&ok); break;
    case FieldType::Int64: v = text.toLongLong(&ok); break;
    case FieldType::Double: {
        QString t = text;
        // A decimal comma is accepted for doubles.
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        v = t.toDouble(&ok);
        break;
    }
    case FieldType::Date: {
        const QDate d = QDate::fromString(text, format.isEmpty() ? kDateFormat : format);
        ok = d.isValid();
        v = d;
        break;
    }
    case FieldType::DateTime: {
        QDateTime d = QDateTime::fromString(text, format.isEmpty() ? kDateTimeFormat : format);
        // With the default format, a date alone in kDateFormat is also accepted and gets the time
        // 00:00.
        if (!d.isValid() && format.isEmpty())
            d = QDateTime(QDate::fromString(text, kDateFormat), QTime(0, 0));
        ok = d.isValid();
        v = d;
        break;
    }
    case FieldType::Bool: {
        const QString t = text.toLower();
        // Accepts 1/0, true/false or da/nu in any case; anything else throws.
        ok = t == "1" || t == "0" || t == "true" || t == "false" || t == "da" || t == "nu";
        v = t == "1" || t == "true" || t == "da";
        break;
    }
    }
    // The message quotes the input as typed, untrimmed.
    if (!ok)
        throw AppError(QStringLiteral("'%1' nu este o valoare valida").arg(input));
    return v;
}

} // namespace GridCellText
