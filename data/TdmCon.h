#pragma once

#include "data/GridStyleRepository.h"
#include "platform/db/PgConnection.h"
#include "platform/db/PgQuery.h"

#include <QObject>
#include <QString>

// The shared data module: both connections, the queries the login runs, the login state and
// the grid style sheet. It has no behaviour of its own: the login drives it, the screens read it.
class TdmCon : public QObject
{
    Q_OBJECT
public:
    explicit TdmCon(QObject *parent = nullptr);

    // The company's ERP database; re-targeted by every login. Holds no session while idle.
    PgConnection conKyv{QStringLiteral("conKyv")};
    // The company directory; where it lives is the workstation's libpq configuration.
    PgConnection conKyvMob{QStringLiteral("conKyvMob")};

    PgQuery dsEmitent{&conKyv, QStringLiteral("dsEmitent")};
    PgQuery dsAplicatieMob{&conKyv, QStringLiteral("dsAplicatieMob")};
    PgQuery dsEu{&conKyv, QStringLiteral("dsEu")};
    PgQuery dsAplicatieMobEmitent{&conKyv, QStringLiteral("dsAplicatieMobEmitent")};

    // The colours and fonts of every grid of the program.
    const GridStyleSheet GridTableViewStyleSheet = GridStyleRepository::tableViewStyleSheet();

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
};

extern TdmCon *dmCon;
