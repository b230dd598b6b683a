/*
 * Turns PostgreSQL's text form of a value into a QVariant of the field's type, reading dates and
 * timestamps by fixed positions. Text that does not match the layout gives an invalid QDate or
 * QDateTime, not an error.
 */
#include "PgValue.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <charconv>

bool PgValue::readDigits(std::string_view text, size_t pos, size_t count, int &out)
{
    if (pos + count > text.size())
        return false;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

QDate PgValue::parseDate(std::string_view s)
{
    int y, m, d;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !readDigits(s, 0, 4, y) || !readDigits(s, 5, 2, m)
        || !readDigits(s, 8, 2, d))
        return {};
    return QDate(y, m, d);
}

QDateTime PgValue::parseDateTime(std::string_view s)
{
    const QDate date = parseDate(s);
    int h, mi, sec;
    if (!date.isValid() || s.size() < 19 || !readDigits(s, 11, 2, h) || !readDigits(s, 14, 2, mi)
        || !readDigits(s, 17, 2, sec))
        return {};
    int ms = 0;
    // Fraction digits are read as milliseconds. For ".25" the scales 100 and 10 give 200 + 50 =
    // 250, and digits past the third add nothing once the scale reaches 0.
    if (s.size() > 20 && s[19] == '.') {
        int scale = 100;
        for (size_t i = 20; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            ms += (s[i] - '0') * scale;
            scale /= 10;
        }
    }
    return QDateTime(date, QTime(h, mi, sec, ms));
}

QVariant PgValue::toVariant(std::string_view s, FieldType type)
{
    switch (type) {
    case FieldType::Int32: {
        int v = 0;
        // from_chars leaves v untouched when the text holds no number or is out of range, so such
        // text converts to 0.
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
    }
    case FieldType::Int64: {
        qint64 v = 0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
    }
    case FieldType::Double:
        return QByteArray(s.data(), qsizetype(s.size())).toDouble();
    case FieldType::Date:
        return parseDate(s);
    case FieldType::DateTime:
        return parseDateTime(s);
    case FieldType::Bool:
        // PostgreSQL writes booleans as "t" or "f", so only a leading 't' is true.
        return !s.empty() && s[0] == 't';
    case FieldType::String:
    case FieldType::LongText:
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    return {};
}
