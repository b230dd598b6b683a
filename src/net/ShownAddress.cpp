#include "ShownAddress.h"

#include <QRegularExpression>
#include <QUrl>

QString ShownAddress::of(const QString &address)
{
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    const qsizetype authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;

    // A well-formed address has its user info inside the authority, which ends at the path,
    // the query or the fragment. A malformed one, or one without a scheme (where "user:" would
    // pass for the scheme), may hold a password with "/", "?" or "#" in it, so there everything
    // up to the last "@" counts as user info: hiding too much of a broken address is better
    // than showing part of a password.
    const QUrl url(address);
    qsizetype authorityEnd = address.size();
    if (schemeEnd >= 0 && url.isValid()) {
        if (url.userInfo().isEmpty() && url.password().isEmpty())
            return address;
        static const QRegularExpression authorityEndMark(QStringLiteral("[/?#]"));
        const qsizetype mark = address.indexOf(authorityEndMark, authorityStart);
        if (mark >= 0)
            authorityEnd = mark;
    }
    const qsizetype at = address.lastIndexOf(u'@', authorityEnd - 1);
    if (at < authorityStart)
        return address;
    const qsizetype colon = address.indexOf(u':', authorityStart);
    if (colon < 0 || colon > at)
        return address.left(authorityStart) + hiddenPassword + address.mid(at);
    return address.left(colon + 1) + hiddenPassword + address.mid(at);
}

QString ShownAddress::scrubbed(const QString &text)
{
    // "scheme://user:password@" up to the last "@" before a blank; then "scheme://user@", which
    // no longer matches what the first replacement left ("user:***@").
    static const QRegularExpression userAndPassword(QStringLiteral("(://[^\\s/?#@:]*):\\S*@"));
    static const QRegularExpression userOnly(QStringLiteral("://[^\\s/?#@:]+@"));
    QString result = text;
    result.replace(userAndPassword, QStringLiteral("\\1:") + hiddenPassword + u'@');
    return result.replace(userOnly, QStringLiteral("://") + hiddenPassword + u'@');
}
