/*
 * Builds the shared data module with its two PostgreSQL connections and the four queries the login
 * runs, all on the company connection. It sets only SQL, parameters and field lists; nothing opens
 * here.
 */
#include "data/TdmCon.h"

// The dialogs read dmCon in their constructors (TfIstoricImport binds its query to dmCon->conKyv),
// so it must point at an instance before any of them is built.
TdmCon *dmCon = nullptr;

TdmCon::TdmCon(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("dmCon"));

    conKyv.setServer(QString::fromLatin1(kPlaceholderServer));
    conKyv.setDatabase(QStringLiteral("kyv1"));
    conKyv.setUser(QStringLiteral("kyv"));
    conKyv.setSslMode(PgConnection::SslMode::Require);
    conKyv.setDisconnectedMode(true);

    conKyvMob.setDatabase(QStringLiteral("kyv_mob"));
    conKyvMob.setUser(QStringLiteral("kyv"));
    conKyvMob.setSslMode(PgConnection::SslMode::Require);

    using F = PgQuery::Field;

    dsEmitent.setSql(QStringLiteral(
        "select * from emitent where emitent = :pEmitent and operator_parola = :pP ;"));
    dsEmitent.addField(F{QStringLiteral("emitent"), FieldType::String, 100, true});
    dsEmitent.addField(F{QStringLiteral("eu_punct_lucru"), FieldType::String, 50});

    dsAplicatieMob.setSql(QStringLiteral(
        "select * from aplicatie_mob where lower(aplicatie_mob) = lower(:pAplicatieMob) and activ ;"));
    dsAplicatieMob.addField(F{QStringLiteral("aplicatie_mob"), FieldType::String, 100});
    dsAplicatieMob.addField(F{QStringLiteral("activ"), FieldType::Bool});
    dsAplicatieMob.addField(F{QStringLiteral("obs"), FieldType::LongText});

    dsEu.setSql(QStringLiteral("select * from eu ;"));
    dsEu.addField(F{QStringLiteral("jas_ip"), FieldType::LongText});

    dsAplicatieMobEmitent.setSql(QStringLiteral(
        "select * from aplicatie_mob_emitent where emitent = :pEmitent and lower(aplicatie_mob) = lower(:pAplicatieMob) ;"));
    dsAplicatieMobEmitent.addField(F{QStringLiteral("aplicatie_mob"), FieldType::String, 100});
    dsAplicatieMobEmitent.addField(F{QStringLiteral("emitent"), FieldType::String, 100});
    dsAplicatieMobEmitent.addField(F{QStringLiteral("rol"), FieldType::LongText});
}
