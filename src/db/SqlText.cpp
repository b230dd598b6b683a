/*
 * Rewrites a statement's named parameters as PostgreSQL positional ones in one left-to-right pass.
 * Quoted strings and identifiers, dollar-quoted bodies and both comment kinds are copied whole, so
 * a colon inside them stays text. Everything else is copied one character at a time until a colon
 * starts a name. Each new name is appended to the name list, and its position is its index plus
 * one.
 */
#include "SqlText.h"

namespace {

bool isNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Index just past a quoted run that starts at i with the quote character q ('' or "" escape it).
qsizetype skipQuoted(const QString &s, qsizetype i, QChar q)
{
    // Starts past the opening quote; a doubled quote, as in 'it''s', is skipped as one escaped
    // character, and an unclosed run ends at the string's end.
    ++i;
    while (i < s.size()) {
        if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

// A dollar quote "$tag$" at i: returns the index past its closing tag, or -1 when i starts none.
qsizetype skipDollarQuoted(const QString &s, qsizetype i)
{
    qsizetype j = i + 1;
    // Tag characters are name characters other than digits, so "$1" is no dollar quote and its '$'
    // is copied as plain text.
    while (j < s.size() && isNameChar(s[j]) && !s[j].isDigit())
        ++j;
    if (j >= s.size() || s[j] != u'$')
        return -1;
    const QString tag = s.mid(i, j - i + 1);
    const qsizetype end = s.indexOf(tag, j + 1);
    return end < 0 ? s.size() : end + tag.size();
}

} // namespace

SqlText SqlText::parse(const QString &sql)
{
    SqlText out;
    QString result;
    result.reserve(sql.size());
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        qsizetype next = i + 1;
        if (c == u'\'' || c == u'"') {
            next = skipQuoted(sql, i, c);
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            // The newline itself is copied on the next pass.
            next = sql.indexOf(u'\n', i);
            if (next < 0)
                next = n;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            next = sql.indexOf(QStringLiteral("*/"), i + 2);
            next = next < 0 ? n : next + 2;
        } else if (c == u'$') {
            const qsizetype end = skipDollarQuoted(sql, i);
            if (end > 0)
                next = end;
        } else if (c == u':') {
            if (i + 1 < n && sql[i + 1] == u':') {
                next = i + 2;   // a cast
            } else if (i + 1 < n && isNameStart(sql[i + 1])) {
                qsizetype j = i + 1;
                while (j < n && isNameChar(sql[j]))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1);
                qsizetype pos = -1;
                // Compared without regard to case, so "a = :x or b = :X" gives "$1" twice and
                // names holds only "x", spelled as first written.
                for (qsizetype k = 0; k < out.names.size(); ++k) {
                    if (out.names[k].compare(name, Qt::CaseInsensitive) == 0) {
                        pos = k;
                        break;
                    }
                }
                if (pos < 0) {
                    out.names.append(name);
                    pos = out.names.size() - 1;
                }
                result += u'$' + QString::number(pos + 1);
                i = j;
                continue;
            }
        }
        result += QStringView(sql).mid(i, next - i);
        i = next;
    }
    out.positional = result.toUtf8();
    return out;
}
