#pragma once

#include <QString>

// How a connection that cannot be made is told to the operator: what it reaches, and where each of
// its settings comes from, in the operator's words. A setting that is wrong is named so that the
// operator knows where to correct it; a server that does not answer is told as that, with the
// settings only as a second thought.
struct ConnectContext
{
    QString what;       // "directorul de companii"
    QString address;    // the settings that name the server, host and port
    QString host;       // the setting that names the server's host
    QString database;   // what to check when the server has no such database
    QString password;   // where the user's password is read from ("fisierul de parole libpq (...)")

    bool isEmpty() const { return what.isEmpty(); }
};
