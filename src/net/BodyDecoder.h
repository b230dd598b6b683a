#pragma once

#include <QByteArray>
#include <QString>

// Turns the bytes of an answer into text by the character set the answer declares (UTF-8 when
// it declares none), strictly: an answer that is not exactly valid in that set, or whose bytes
// plainly belong to another set, is refused whole, since a text patched with replacement
// characters would be stored as if the server had sent it.
class BodyDecoder
{
public:
    // contentType: the Content-Type header as received; address: the address as the operator
    // may read it, for the messages. Throws AppError when the answer is refused.
    static QString decode(const QByteArray &body, const QByteArray &contentType, const QString &address);

    // The charset parameter of a Content-Type value, without quotes; empty when none is declared.
    static QByteArray declaredCharset(const QByteArray &contentType);
};
