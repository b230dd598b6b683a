#pragma once

#include <QString>

// An address as the operator may read it: the user info written into it is hidden in every text
// that names the address. Beside a password the user name stays ("http://user:***@host"); a user
// info without a password is hidden whole ("http://***@host"), since a service's token is often
// given that way.
class ShownAddress
{
public:
    static inline const QString hiddenPassword = QStringLiteral("***");

    // The address with its user info hidden; an address without one is returned unchanged.
    static QString of(const QString &address);

    // Any text that may quote an address with user info in it, such as the network layer's own
    // error texts, with that user info hidden.
    static QString scrubbed(const QString &text);
};
