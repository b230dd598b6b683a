#pragma once

#include <QString>

// An address as the operator may read it: a password written into its user info
// ("http://user:secret@host") is replaced by "***" in every text that names the address.
class ShownAddress
{
public:
    static inline const QString hiddenPassword = QStringLiteral("***");

    // The address with its password hidden; an address without one is returned unchanged.
    static QString of(const QString &address);

    // Any text that may quote an address with a password in it, such as the network layer's
    // own error texts, with those passwords hidden.
    static QString scrubbed(const QString &text);
};
