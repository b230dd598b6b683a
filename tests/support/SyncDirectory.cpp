/*
 * Manages the kyv_mob directory database through superuser connections to the test cluster. The
 * constructor drops any leftover copy and recreates it from tpl_dir, and the destructor drops it.
 * addCompany fills both the directory row and the company database. programEnvironment and program
 * describe how to start wkalvora-sync so that it finds this directory. Every statement goes
 * through TestDb's admin helpers, each on a connection of its own.
 */
#include "SyncDirectory.h"

#include "TestCluster.h"

#include <QFile>

SyncDirectory::SyncDirectory()
{
    // adminScalar returns the count as text, so anything but "0" means a copy exists; WITH (FORCE)
    // ends sessions still connected to it instead of letting the drop fail on them.
    if (TestDb::adminScalar(QStringLiteral("postgres"),
                            QStringLiteral("select count(*) from pg_database where datname = '%1'").arg(name)) != u"0")
        TestDb::adminExec(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
    // Each test starts from the template's contents rather than from what an earlier test left.
    TestDb::adminExec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 TEMPLATE tpl_dir").arg(name));
}

SyncDirectory::~SyncDirectory()
{
    // WITH (FORCE) ends sessions that a still-running sync holds, so the drop does not fail on
    // them.
    TestDb::adminExec(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(name));
}

void SyncDirectory::addCompany(const QString &company, const TestDb &db, const QString &user, const QString &password,
                               int port, bool withRight) const
{
    const TestCluster &cl = TestCluster::instance();
    // Port 0 or less falls back to the cluster's port, while the host is always the cluster's;
    // port 5440 writes 5440 into the row, and port 0 writes cl.port().
    TestDb::adminExec(name, QStringLiteral("insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) "
                                           "values ('%1', '%2', %3, '%4', true, false, 'HashSHA2')")
                                .arg(company, cl.host())
                                .arg(port > 0 ? port : cl.port())
                                .arg(db.name()));
    // The user's right is to the desktop program; the sync works on its behalf.
    db.exec(QStringLiteral(
        "insert into emitent(emitent, operator_parola, eu_punct_lucru) values"
        " ('%1', encode(sha256(convert_to('%2', 'UTF8')), 'hex'), 'PL-Centru');"
        "insert into aplicatie_mob(aplicatie_mob, activ) values ('WKALVORA', true);"
        "insert into eu(denumire, jas_ip) values ('Firma Demo SRL', '10.1.2.3:8080');"
        "insert into articol(articol, um, cod_art) values ('Cana', 'buc', 'SKU-1'), ('Farfurie', 'buc', 'SKU-2');")
                .arg(user, password));
    // Only this row grants the user the WKALVORA application as operator; leaving it out keeps
    // every other row the same.
    if (withRight)
        db.exec(QStringLiteral("insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) "
                               "values ('WKALVORA', '%1', 'operator')")
                    .arg(user));
}

QString SyncDirectory::scalar(const QString &sql) const
{
    // Runs on the directory database, not on a company's.
    return TestDb::adminScalar(name, sql);
}

QProcessEnvironment SyncDirectory::programEnvironment()
{
    const TestCluster &cl = TestCluster::instance();
    // Starts from the test's own environment, so PATH and the like reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing these keeps a password or service setting of the test's own shell from reaching the
    // run and masking what the test sets.
    environment.remove(QStringLiteral("WKALVORA_PASSWORD"));
    environment.remove(QStringLiteral("PGSERVICE"));
    environment.insert(QStringLiteral("PGHOST"), cl.host());
    environment.insert(QStringLiteral("PGPORT"), QString::number(cl.port()));
    // The password file named in the cluster's env file, where libpq in the child process looks
    // for the application's password.
    environment.insert(QStringLiteral("PGPASSFILE"), cl.value(QStringLiteral("WK_PG_PASSFILE")));
    return environment;
}

QString SyncDirectory::program()
{
    // Built from WK_BIN_DIR; an empty variable gives "/wkalvora-sync".
    return qEnvironmentVariable("WK_BIN_DIR") + QStringLiteral("/wkalvora-sync");
}

bool SyncDirectory::writePasswordFile(const QString &path, const QString &password, QFileDevice::Permissions permissions)
{
    QFile file(path);
    // Truncate discards any earlier content, so the password ends up alone on the first line.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(password.toUtf8() + '\n');
    file.close();
    // Permissions are set after the write and close, and their result is the function's result: a
    // failed chmod returns false even though the file was written.
    return file.setPermissions(permissions);
}
