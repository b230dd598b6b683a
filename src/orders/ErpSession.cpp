/*
 * Sets up the workstation's two connections and the login's queries, and runs the one login that
 * the screens and the unattended sync share. A login goes in this order: the company's row in the
 * directory on conKyvMob; conKyv re-targeted at that row's ip, port and db_name; the
 * user-and-password check and the application check sent together in one round trip; the user's
 * right for the application; and only then the login state. The last step reads eu for the report
 * server. statementOf turns a query with named parameters into a statement that can go out
 * alongside others through execReads.
 */
#include "ErpSession.h"

#include "AppError.h"
#include "NamedParams.h"

#include <QCryptographicHash>
#include <QScopeGuard>

QString ErpSession::passwordFileLocation()
{
#ifdef _WIN32
    // The text is only shown to the operator; it does not locate the file itself.
    return QStringLiteral("PGPASSFILE sau %APPDATA%\\postgresql\\pgpass.conf");
#else
    return QStringLiteral("PGPASSFILE sau ~/.pgpass");
#endif
}

namespace {

// Where the error of a refused connection tells the operator to look for the password of kyv.
QString passwordFileText()
{
    return QStringLiteral("fisierul de parole libpq (%1)").arg(ErpSession::passwordFileLocation());
}

} // namespace

void ErpSession::configureDirectory(PgConnection &connection)
{
    // No server or port is set here, so the workstation's own libpq settings decide where the
    // directory is.
    connection.setDatabase(QStringLiteral("kyv_mob"));
    // Only where it lives is the workstation's: a server without kyv_mob is another server.
    connection.setConnectContext(ConnectContext{
        QStringLiteral("directorul de companii"),
        QStringLiteral("PGHOST si PGPORT, sau PGSERVICE si fisierul pg_service.conf"),
        QStringLiteral("PGHOST, sau PGSERVICE si fisierul pg_service.conf"),
        QStringLiteral("ca PGHOST si PGPORT, sau PGSERVICE si fisierul pg_service.conf, indica serverul directorului "
                       "de companii"),
        passwordFileText()});
    connection.setUser(QStringLiteral("kyv"));
    connection.setSslMode(PgConnection::SslMode::Require);
}

ErpSession::ErpSession(QObject *parent) : QObject(parent)
{
    // Until a login sets a real server, any attempt to connect fails instead of reaching a server.
    conKyv.setServer(QString::fromLatin1(kPlaceholderServer));
    conKyv.setDatabase(QStringLiteral("kyv1"));
    conKyv.setUser(QStringLiteral("kyv"));
    conKyv.setSslMode(PgConnection::SslMode::Require);
    conKyv.setDisconnectedMode(true);

    // Each text of a failed connection points the operator at the directory's m_firma row, since
    // login copies server, port and database from there.
    conKyv.setConnectContext(ConnectContext{
        QStringLiteral("baza de date a companiei"),
        QStringLiteral("ip si port din randul companiei in m_firma (directorul de companii)"),
        QStringLiteral("ip din randul companiei in m_firma (directorul de companii)"),
        QStringLiteral("db_name din randul companiei in m_firma (directorul de companii)"),
        passwordFileText()});
    // CompanyRoster calls configureDirectory too, so its own directory connection reaches the same
    // database as this one.
    configureDirectory(conKyvMob);

    using F = PgQuery::Field;

    // The user and the password are matched in one statement. pP is set only for the moment the
    // login sends it.
    dsEmitent.setSql(QStringLiteral(
        "select * from emitent where emitent = :pEmitent and operator_parola = :pP ;"));
    dsEmitent.addField(F{QStringLiteral("emitent"), FieldType::String, 100, true});
    dsEmitent.addField(F{QStringLiteral("eu_punct_lucru"), FieldType::String, 50});

    // The title is matched whatever its case, and only an active application counts.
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

void ErpSession::configureCompanyLookup(PgQuery &dsKyvMobil)
{
    using F = PgQuery::Field;
    // The caller owns the query. login attaches it to conKyvMob each time.
    dsKyvMobil.setSql(QStringLiteral("select * from m_firma where nume_firma = :pNumeFirma ;"));
    dsKyvMobil.addField(F{QStringLiteral("nume_firma"), FieldType::String, 200, true});
    dsKyvMobil.addField(F{QStringLiteral("ip"), FieldType::LongText});
    dsKyvMobil.addField(F{QStringLiteral("port"), FieldType::Int32});
    dsKyvMobil.addField(F{QStringLiteral("db_name"), FieldType::LongText});
    dsKyvMobil.addField(F{QStringLiteral("activ"), FieldType::Bool});
    dsKyvMobil.addField(F{QStringLiteral("m_site"), FieldType::Bool, 0, true});
    // login hands this column to passwordValue.
    dsKyvMobil.addField(F{QStringLiteral("pw_hash_type"), FieldType::String, 23});
}

QString ErpSession::passwordValue(const QString &password, const QVariant &hashType)
{
    // For example, "abc" with "HashSHA2" gives the 64 lower-case hex digits of the SHA-256 of its
    // UTF-8 bytes. A null or any other type gives "abc" unchanged.
    if (!hashType.isNull() && hashType.toString() == QLatin1String("HashSHA2"))
        return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
    return password;
}

bool ErpSession::openFindsRow(PgQuery &query, const QList<std::pair<QString, QVariant>> &params)
{
    // Closing first lets the new parameters take effect on reopen. The query stays open
    // afterwards, so the caller can read the fields of the row it found.
    query.close();
    for (const auto &[name, value] : params)
        query.setParam(name, value);
    query.open();
    return query.recordCount() > 0;
}

PgConnection::Read ErpSession::statementOf(const PgQuery &query)
{
    // The query's SQL, with each parameter's type and current value, becomes the positional SQL
    // and bound values that a Read carries.
    NamedParams params(&query);
    params.setSql(query.sql());
    for (const QString &name : query.paramNames()) {
        params.setType(name, query.paramType(name));
        params.setValue(name, query.param(name));
    }
    return {params.positional(), params.bound()};
}

void ErpSession::login(PgQuery &dsKyvMobil, const QString &company, const QString &user, const QString &password,
                       const QString &applicationTitle)
{
    // This is set before anything can fail, which is why a refused attempt leaves it changed.
    glNumeFirma = company;
    // The directory's SSL mode is set back to Require on every login.
    conKyvMob.setSslMode(PgConnection::SslMode::Require);
    dsKyvMobil.setConnection(&conKyvMob);
    // The company row serves only this attempt.
    const auto closeLookup = qScopeGuard([&] { dsKyvMobil.close(); });

    // A missing company is refused before conKyv is touched.
    if (!openFindsRow(dsKyvMobil, {{QStringLiteral("pNumeFirma"), company}}))
        throw AppError(QStringLiteral("Companie inexistenta"));

    conKyv.setServer(dsKyvMobil.fieldText(QStringLiteral("ip")));
    // A null port gives 0.
    conKyv.setPort(dsKyvMobil.fieldValue(QStringLiteral("port")).toInt());
    conKyv.setDatabase(dsKyvMobil.fieldText(QStringLiteral("db_name")));
    // The company's database only prefers SSL, while the directory requires it.
    conKyv.setSslMode(PgConnection::SslMode::Prefer);

    // The user with the password, and the application: their rows serve only the checks, so the
    // two statements go out together, in one round trip to a company's server that may be far
    // away; the checks are then told in their order. Neither query is left open.
    dsEmitent.close();
    dsAplicatieMob.close();
    dsEmitent.setParam(QStringLiteral("pEmitent"), user);
    dsAplicatieMob.setParam(QStringLiteral("pAplicatieMob"), applicationTitle);
    std::vector<PgResult> checks;
    {
        // The password, or its digest (which this server takes as the password), serves this one
        // statement: the query does not keep it, whether the statement ran or failed. Only
        // glUserPass keeps the password.
        const auto forgetPassword = qScopeGuard([this] { dsEmitent.setParam(QStringLiteral("pP"), QVariant()); });
        // The hash type comes from the directory row, which stays open until the guard closes it
        // when login returns.
        dsEmitent.setParam(QStringLiteral("pP"), passwordValue(password, dsKyvMobil.fieldValue(QStringLiteral("pw_hash_type"))));
        // The results keep the order of the statements: index 0 is the user, index 1 the
        // application.
        checks = conKyv.execReads({statementOf(dsEmitent), statementOf(dsAplicatieMob)});
    }
    const PgResult &userRow = checks[0];
    if (userRow.rows() == 0)
        throw AppError(QStringLiteral("User, Password eronate"));
    if (checks[1].rows() == 0)
        throw AppError(QStringLiteral("Aplicatia ") + applicationTitle + QStringLiteral(" nu este disponibila"));
    // This check runs on its own and stays open, so its rol can be read below.
    if (!openFindsRow(dsAplicatieMobEmitent, {{QStringLiteral("pEmitent"), user}, {QStringLiteral("pAplicatieMob"), applicationTitle}}))
        throw AppError(QStringLiteral("Aplicatia ") + applicationTitle + QStringLiteral(" nu este disponibila pentru user-ul ")
                       + user);

    // The state is written only after every check has passed, which leaves a refused attempt's
    // earlier state in place.
    glUser = user;
    glUserPass = password;
    glDataBase = dsKyvMobil.fieldText(QStringLiteral("db_name"));
    glUserRol = dsAplicatieMobEmitent.fieldText(QStringLiteral("rol"));
    // The user's row exists only as a raw result, so the column is found by name. A missing column
    // (-1) or a null value gives an empty text.
    const int workplace = PQfnumber(userRow.get(), "eu_punct_lucru");
    glEuPL = workplace < 0 || userRow.isNull(0, workplace) ? QString()
                                                          : QString::fromUtf8(userRow.value(0, workplace), userRow.length(0, workplace));

    dsEu.load();
    glJasIP = dsEu.fieldText(QStringLiteral("jas_ip"));
    glJasProtocol = glJasIP.contains(QLatin1String("8080")) ? QStringLiteral("http") : QStringLiteral("https");
}
