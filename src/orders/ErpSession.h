#pragma once

#include "PgConnection.h"
#include "PgQuery.h"

#include <QObject>
#include <QString>
#include <QVariant>

// What a logged-in workstation holds: both connections, the queries the login runs on the
// company's database, and the login state. The login fills it; everything after reads it. It
// shows nothing, so the screens and the unattended sync log in the same way.
class ErpSession : public QObject
{
    Q_OBJECT
public:
    explicit ErpSession(QObject *parent = nullptr);

    // The company's ERP database; re-targeted by every login. Holds no session while idle.
    PgConnection conKyv{QStringLiteral("conKyv")};
    // The company directory; where it lives is the workstation's libpq configuration.
    PgConnection conKyvMob{QStringLiteral("conKyvMob")};

    PgQuery dsEmitent{&conKyv, QStringLiteral("dsEmitent")};
    PgQuery dsAplicatieMob{&conKyv, QStringLiteral("dsAplicatieMob")};
    PgQuery dsEu{&conKyv, QStringLiteral("dsEu")};
    PgQuery dsAplicatieMobEmitent{&conKyv, QStringLiteral("dsAplicatieMobEmitent")};

    // The login state, written only by the login, in this order.
    QString glNumeFirma;
    QString glUser;
    QString glUserPass;
    QString glDataBase;
    QString glUserRol;
    QString glEuPL;
    QString glJasIP;
    QString glJasProtocol;

    // The company connection's server until the first login. It can never be reached, so
    // nothing connects anywhere before a login has pointed the connection at a company.
    static constexpr const char *kPlaceholderServer = "kyv-erp.invalid";

    // Where libpq finds the password of the database user kyv, as the operator looks for it:
    // PGPASSFILE, else the system's usual file.
    static QString passwordFileLocation();

    // Points a connection at the company directory, as conKyvMob is.
    static void configureDirectory(PgConnection &connection);

    // Sets up a directory look-up query ("select * from m_firma where nume_firma = :pNumeFirma ;").
    static void configureCompanyLookup(PgQuery &dsKyvMobil);

    // Logs in: looks the company up with dsKyvMobil on the directory connection, points the
    // company connection at its database, checks user, password and the application's rights
    // for the application title, and fills the login state. Throws AppError with the text the
    // operator reads ("Companie inexistenta", "User, Password eronate", ...); a refused attempt
    // leaves glNumeFirma set and the rest of the state as it was. After any attempt no query holds
    // the password; a successful one keeps it in glUserPass alone.
    void login(PgQuery &dsKyvMobil, const QString &company, const QString &user, const QString &password,
               const QString &applicationTitle);

    // What the password is compared as: its SHA-256 in lower-case hex when the company's
    // directory row says "HashSHA2", the text as typed otherwise.
    static QString passwordValue(const QString &password, const QVariant &hashType);

private:
    // Closes the query, sets its parameters and opens it; true when it found a row.
    static bool openFindsRow(PgQuery &query, const QList<std::pair<QString, QVariant>> &params);
    // The query's statement with its parameters as they stand, to go out with others.
    static PgConnection::Read statementOf(const PgQuery &query);
};
