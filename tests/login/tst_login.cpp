/*
 * Drives the program's login dialog the way an operator would, against a directory database and a
 * company database made fresh for each test on the test cluster. It then checks what the operator
 * is shown, which session fields and queries the program leaves set or open, and what lands in the
 * saved-login file. init runs before every test function and every data row: it fills the two
 * databases with fixed companies, users and application rows, points the settings folder at a
 * temporary directory, creates the program's instances and aims the directory connection at the
 * cluster. cleanup then tears all of this down in reverse order. attempt types company, user and
 * password and clicks the login button. The recorder's error, title and message lists are what
 * most checks compare.
 */
#include "DbLogRecorder.h"
#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "SaveShot.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfrmLogin.h"
#include "ErpSession.h"
#include "ApplicationTitle.h"
#include "PgConnection.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

namespace {

// Stored for ion as a SHA-256 hex digest and for ana as plain text by init; several tests check
// that it never shows up in a message or a query parameter.
const QString kPassword = QStringLiteral("Parola-1");

void type(QLineEdit *edit, const QString &text)
{
    // Selecting first makes the insert replace the old text rather than add to it: an edit holding
    // "ACME" typed "ALTA" ends as "ALTA", not "ACMEALTA". Inserting instead of setText goes
    // through the edit's typing path, which the bound table listens to.
    edit->selectAll();
    edit->insert(text);   // as typed: the bound table follows
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array, so a missing file and an empty one
    // compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a name is, without following a link: enough to tell that nothing replaced it or wrote
// into it (the times of a device node are left out: anyone may use the device meanwhile).
QString describe(const QString &path)
{
    struct stat st{};
    // lstat describes a symbolic link itself and never touches its target; any failure, not only a
    // missing name, reports "absent".
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("absent");
    // The mode is written in octal, so the file type and permission bits stay readable; rdev tells
    // device nodes apart.
    QString d = QStringLiteral("mode %1 inode %2 device %3 size %4")
                    .arg(st.st_mode, 0, 8).arg(st.st_ino).arg(st.st_rdev).arg(st.st_size);
    // Only regular files are opened, since opening a named pipe for reading would wait for a
    // writer.
    if (S_ISREG(st.st_mode)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            d += QStringLiteral(" md5 of the first MiB ")
                 + QString::fromLatin1(QCryptographicHash::hash(f.read(1 << 20), QCryptographicHash::Md5).toHex());
        // The nanoseconds are included so that a rewrite within the same second still changes the
        // description.
        d += QStringLiteral(" modified %1.%2").arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    }
    return d;
}

QStringList entries(const QString &folder)
{
    // Hidden and system entries are included and . and .. are left out, sorted by name; a stray
    // temporary file therefore shows up as an extra name.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A file of 200 MB that takes no room and no time to make.
bool makeSparse(const QString &path)
{
    QFile f(path);
    // resize extends the file to 209715200 bytes without writing data, far above the 65536-byte
    // limit the dialog reports for the saved-login file; it fails if the file cannot be created.
    return f.open(QIODevice::WriteOnly) && f.resize(200LL * 1024 * 1024);
}

} // namespace

// Every test runs the whole program's instances against its own directory and ERP databases,
// with the saved-login file in a folder of its own.
class TstLogin : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function and each of its data rows, so every row gets fresh databases,
    // settings folder and program instances.
    void init();
    // Runs after each row, even one whose check failed, and undoes init.
    void cleanup();

    void failures_data();
    void failures();
    void connectFailures_data();
    void connectFailures();
    void successfulLoginFromTheMainMenu();
    void passwordValues_data();
    void passwordValues();
    void passwordIsNotKeptAfterTheLogin_data();
    void passwordIsNotKeptAfterTheLogin();
    void exactMatchRules_data();
    void exactMatchRules();
    void renamedExecutable();
    void savedLoginFile();
    void savedLoginFileVariants_data();
    void savedLoginFileVariants();
    void retargetingAcrossAttempts();
    void hostileInputIsOnlyData_data();
    void hostileInputIsOnlyData();
    void hostileSavedLoginPath_data();
    void hostileSavedLoginPath();
    void freshAccount_data();
    void freshAccount();

private:
    // Fills the three edits and clicks the login button; the login runs within the click, so its
    // results can be checked as soon as the call returns.
    void attempt(const QString &company, const QString &user, const QString &password);
    // Fingerprints tables so that a test can show that an attempt changed no row.
    QString snapshot(const TestDb &db, const QStringList &tables) const;

    // The temporary settings folder; resetting it in cleanup deletes it along with any saved-login
    // file.
    std::unique_ptr<QTemporaryDir> config;
    // dir holds m_firma, whose rows point the companies at erp; erp holds the users, application
    // and eu rows.
    std::unique_ptr<TestDb> dir, erp;
    // Collects the errors, titles and messages the program shows, and can stand in for modal
    // dialogs through onModal.
    std::unique_ptr<DialogRecorder> rec;
    std::unique_ptr<KalvoraProgram> program;
    // The application title as ApplicationTitle gives it; messages embed it, and the application
    // row in erp is named after it.
    QString title;
    // HOME as found before the test, put back by cleanup because freshAccount replaces it.
    QByteArray home;
    QByteArray appData;
};

void TstLogin::init()
{
    // Saved before anything changes it, so cleanup can restore the value the process started with.
    home = qgetenv("HOME");
    config = std::make_unique<QTemporaryDir>();
    // The saved-login file goes to a folder of the test's own: on Windows the program finds it
    // through APPDATA, elsewhere through XDG_CONFIG_HOME.
    qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    appData = qgetenv("APPDATA");
#ifdef Q_OS_WIN
    qputenv("APPDATA", QDir::toNativeSeparators(config->path()).toUtf8());
#endif
    // Read before the rows are inserted, since the application row below is named upper(title).
    title = ApplicationTitle::current();
    dir = std::make_unique<TestDb>(QStringLiteral("tpl_dir"));
    erp = std::make_unique<TestDb>(QStringLiteral("tpl_erp"));
    const TestCluster &cl = TestCluster::instance();
    // Six companies on the same cluster and erp database: ACME is the normal case, INACTIVA has
    // activ false, TEXT spells its hash type in lower case, GOL has an empty one, NUL a null one,
    // and CADERE uses port 1, where no server answers. passwordValues shows that only the exact
    // spelling HashSHA2 makes the program send a digest.
    dir->exec(QStringLiteral(
        "insert into m_firma(nume_firma, ip, port, db_name, activ, m_site, pw_hash_type) values"
        " ('ACME', '%1', %2, '%3', true, false, 'HashSHA2'),"
        " ('INACTIVA', '%1', %2, '%3', false, false, 'HashSHA2'),"
        " ('TEXT', '%1', %2, '%3', true, false, 'hashsha2'),"
        " ('GOL', '%1', %2, '%3', true, false, ''),"
        " ('NUL', '%1', %2, '%3', true, false, null),"
        " ('CADERE', '%1', 1, '%3', true, false, 'HashSHA2')")
                  .arg(cl.host()).arg(cl.port()).arg(erp->name()));
    // ion stores the SHA-256 hex of kPassword, ana the password as plain text, gol the digest of
    // zero bytes, and mara the digest of non-ASCII letters taken over UTF-8. All four get the role
    // operator for the application named upper(title). The single eu row supplies the address
    // later read into glJasIP.
    erp->exec(QStringLiteral(
        "insert into emitent(emitent, operator_parola, eu_punct_lucru) values"
        " ('ion', encode(sha256(convert_to('%1', 'UTF8')), 'hex'), 'PL-Centru'),"
        " ('ana', '%1', 'PL-Nord'),"
        " ('gol', encode(sha256(''::bytea), 'hex'), null),"
        " ('mara', encode(sha256(convert_to('șarpe-Ăî', 'UTF8')), 'hex'), 'PL-Sud');"
        "insert into aplicatie_mob(aplicatie_mob, activ) values (upper('%2'), true);"
        "insert into aplicatie_mob_emitent(aplicatie_mob, emitent, rol) select upper('%2'), e, 'operator'"
        "  from unnest(array['ion','ana','gol','mara']) e;"
        "insert into eu(denumire, jas_ip) values ('Firma Demo SRL', '10.1.2.3:8080');")
                  .arg(kPassword, title));

    rec = std::make_unique<DialogRecorder>();
    program = std::make_unique<KalvoraProgram>();
    // createAll makes the global instances dmCon, frmLogin and fMenuKalvora that the rest of the
    // file uses, so the directory connection can be set only after it.
    program->createAll();
    // Where the directory lives is the workstation's configuration; here it is the test cluster.
    dmCon->conKyvMob.setServer(cl.host());
    dmCon->conKyvMob.setPort(cl.port());
    dmCon->conKyvMob.setDatabase(dir->name());
    frmLogin->show();
    // Waiting for exposure lets the dialog's showing finish, including loading the saved-login
    // file into the edits.
    QVERIFY(QTest::qWaitForWindowExposed(frmLogin));
}

void TstLogin::cleanup()
{
    // The reverse of init's order: the program, whose connections use the databases, goes before
    // them, and the settings folder goes last.
    program.reset();
    rec.reset();
    erp.reset();
    dir.reset();
    config.reset();
    // APPDATA is restored only on Windows, matching the only place init changes it.
    qputenv("HOME", home);
#ifdef Q_OS_WIN
    qputenv("APPDATA", appData);
#endif
}

void TstLogin::attempt(const QString &company, const QString &user, const QString &password)
{
    type(frmLogin->Edit1, company);
    type(frmLogin->Edit2, user);
    type(frmLogin->Edit3, password);
    frmLogin->Button1->click();
}

QString TstLogin::snapshot(const TestDb &db, const QStringList &tables) const
{
    QString all;
    for (const QString &t : tables)
        all += db.scalar(QStringLiteral("select coalesce(md5(string_agg(x::text, '|' order by x::text)), '-') from %1 x").arg(t));
    return all;
}

void TstLogin::failures_data()
{
    QTest::addColumn<QString>("breakIt");   // what goes wrong before the attempt
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");   // as shown; "~a&&b" means it contains a and b
    QTest::addColumn<bool>("fileWritten");
    QTest::addColumn<bool>("retargeted");
    QTest::addColumn<QString>("openAfter");   // which of dsKyvMobil, dsEmitent, dsAplicatieMob, dsAplicatieMobEmitent are open

    // Port 1 on the directory connection refuses the connect. The saved-login file is still
    // written, but the company connection is never touched, so nothing is retargeted.
    QTest::newRow("directory unreachable") << "directory" << "ACME" << kPassword << "~Nu se poate face conexiunea la directorul de companii (127.0.0.1:1, baza de date&&"
                                              "serverul nu raspunde&&Daca ruleaza, verificati PGHOST si PGPORT, sau PGSERVICE"
                                           << true << false << "";
    // The directory answers but has no such row: the file is written, with no retargeting.
    QTest::newRow("no such company") << "" << "NIMENI" << kPassword << "Companie inexistenta." << true << false << "";
    // CADERE's row carries port 1, so the failure comes after the company connection was already
    // aimed at it.
    QTest::newRow("ERP database unreachable") << "" << "CADERE" << kPassword << "~Nu se poate face conexiunea la baza de date a companiei (127.0.0.1:1, baza de date&&"
                                                 "serverul nu raspunde&&Daca ruleaza, verificati ip si port din randul companiei in m_firma"
                                              << true << true << "";
    // The company database is reached, but the stored digest does not match the one sent for
    // "gresit".
    QTest::newRow("wrong password") << "" << "ACME" << "gresit" << "User, Password eronate." << true << true << "";
    QTest::newRow("application not enabled") << "application" << "ACME" << kPassword
                                             << "Aplicatia %1 nu este disponibila." << true << true << "";
    // Deleting ion's access row leaves the access query open with zero rows, which the test checks
    // further down.
    QTest::newRow("application not enabled for the user") << "access" << "ACME" << kPassword
                                                          << "Aplicatia %1 nu este disponibila pentru user-ul ion."
                                                          << true << true << "dsAplicatieMobEmitent";
    // With eu renamed, the server's own error text is shown, and the fields filled before eu was
    // read keep their values.
    QTest::newRow("eu cannot be read") << "eu" << "ACME" << kPassword << "relation \"eu\" does not exist."
                                       << true << true << "dsAplicatieMobEmitent";
}

void TstLogin::failures()
{
    QFETCH(QString, breakIt);
    QFETCH(QString, company);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(bool, fileWritten);
    QFETCH(bool, retargeted);
    QFETCH(QString, openAfter);

    // The path is read before the attempt, because the attempt writes the file.
    const QString path = TfrmLogin::savedLoginPath();
    if (breakIt == "directory")
        dmCon->conKyvMob.setPort(1);
    if (breakIt == "application")
        erp->exec("update aplicatie_mob set activ = false");
    if (breakIt == "access")
        erp->exec("delete from aplicatie_mob_emitent where emitent = 'ion'");
    if (breakIt == "eu")
        erp->exec("alter table eu rename to eu_mutat");
    // A value no login would set, so the test can tell whether the attempt overwrote the company
    // name.
    dmCon->glNumeFirma = QStringLiteral("inainte");

    attempt(company, QStringLiteral("ion"), password);

    // Every failure in these rows raises exactly one error and nothing else.
    QCOMPARE(rec->errors.size(), 1);
    if (message.startsWith('~')) {
        for (const QString &part : message.mid(1).split("&&"))
            QVERIFY2(rec->errors.first().contains(part), qPrintable(rec->errors.first()));
        // In the connection messages the text is built from server details; this check makes sure
        // the operator's password is not among them.
        QVERIFY2(!rec->errors.first().contains(kPassword), "a password in the message");
    }
    else
        QCOMPARE(rec->errors.first(), message.contains("%1") ? message.arg(title) : message);
    QCOMPARE(rec->titles.first(), title);
    QVERIFY(frmLogin->isVisible());
    QVERIFY(frmLogin->result() != QDialog::Accepted);
    QCOMPARE(frmLogin->Edit3->text(), password);   // only a success clears it

    // Where the file is written, glNumeFirma holds the typed company even though the login failed.
    QCOMPARE(QFileInfo(path).isFile(), fileWritten);
    QCOMPARE(dmCon->glNumeFirma, fileWritten ? company : QStringLiteral("inainte"));
    // Once the company row has been found, conKyv points at its database with SSL mode Prefer; a
    // directory that could not be reached or a company that does not exist leaves it as it was.
    QCOMPARE(dmCon->conKyv.database() == erp->name(), retargeted);
    QCOMPARE(dmCon->conKyv.sslMode() == PgConnection::SslMode::Prefer, retargeted);
    QCOMPARE(frmLogin->dsKyvMobil.isOpen(), false);
    QCOMPARE(dmCon->dsEmitent.isOpen(), false);
    QCOMPARE(dmCon->dsAplicatieMob.isOpen(), false);
    // Every query is closed again after a failure, except the access query in the two rows that
    // got past reading it.
    QCOMPARE(dmCon->dsAplicatieMobEmitent.isOpen(), openAfter.contains("dsAplicatieMobEmitent"));
    if (breakIt == "access")
        QCOMPARE(dmCon->dsAplicatieMobEmitent.recordCount(), 0);

    // Written field by field: a failure while reading eu leaves the earlier fields written.
    if (breakIt == "eu") {
        QCOMPARE(dmCon->glUser, QStringLiteral("ion"));
        QCOMPARE(dmCon->glUserPass, kPassword);
        QCOMPARE(dmCon->glDataBase, erp->name());
        QCOMPARE(dmCon->glUserRol, QStringLiteral("operator"));
        QCOMPARE(dmCon->glEuPL, QStringLiteral("PL-Centru"));
        QCOMPARE(dmCon->glJasIP, QString());
    } else {
        QCOMPARE(dmCon->glUser, QString());
        QCOMPARE(dmCon->glEuPL, QString());
    }
}

void TstLogin::connectFailures_data()
{
    // True makes the directory connection fail; false makes the company connection fail after the
    // directory has answered.
    QTest::addColumn<bool>("directory");   // which connection fails: the directory's or the company's
    QTest::addColumn<QString>("cause");      // made for real on the test cluster
    QTest::addColumn<QString>("message");    // %1 the host and port tried, %2 the database, %3 the password file
    QTest::addColumn<QString>("libpqSays");  // libpq's own words, which go to the log only

    // %1 becomes host:port and %2 the database before the rows are compared; the operator's text
    // ends with the reason that follows the colon.
    const QString dirAt = QStringLiteral("Nu se poate face conexiunea la directorul de companii (%1, baza de date %2): ");
    const QString erpAt = QStringLiteral("Nu se poate face conexiunea la baza de date a companiei (%1, baza de date %2): ");
    const QString dirAddress = QStringLiteral("PGHOST si PGPORT, sau PGSERVICE si fisierul pg_service.conf");
    const QString erpAddress = QStringLiteral("ip si port din randul companiei in m_firma (directorul de companii)");
    const QString noAnswer = QStringLiteral("serverul nu raspunde; verificati ca ruleaza si ca reteaua pana la el functioneaza. "
                                            "Daca ruleaza, verificati ");
    const QString noDatabase = QStringLiteral("serverul nu are o baza de date cu acest nume. Verificati ");
    const QString refusedUser = QStringLiteral(
        "serverul a refuzat utilizatorul kyv sau parola lui. Verificati parola utilizatorului kyv din %3; daca este corecta, "
        "administratorul serverului trebuie sa permita conexiunea utilizatorului de pe acest post (pg_hba.conf).");
    const QString noPassword = QStringLiteral(
        "serverul cere parola utilizatorului kyv si nu s-a gasit una pentru acest server. Adaugati in %3 randul %1:*:kyv:parola.");
    // The host part is embedded in the message exactly as it is set up in the test below.
    const QString unknownHost = QStringLiteral("numele serverului \"%1.invalid\" nu este cunoscut in retea. Verificati ")
                                    .arg(QString(64, u'a'));
    const QString full = QStringLiteral("serverul este plin: are deja numarul maxim de conexiuni. Incercati din nou mai tarziu.");

    // Each row pairs the Romanian text the operator sees with a fragment of libpq's message that
    // must appear only in the log.
    QTest::newRow("directory, closed port") << true << "closed port" << dirAt + noAnswer + dirAddress + "." << "Connection refused";
    QTest::newRow("company, closed port") << false << "closed port" << erpAt + noAnswer + erpAddress + "." << "Connection refused";
    QTest::newRow("directory, no such database")
        << true << "no database"
        << dirAt + noDatabase + "ca PGHOST si PGPORT, sau PGSERVICE si fisierul pg_service.conf, indica serverul directorului de companii."
        << "does not exist";
    QTest::newRow("company, no such database")
        << false << "no database" << erpAt + noDatabase + "db_name din randul companiei in m_firma (directorul de companii)."
        << "does not exist";
    QTest::newRow("directory, wrong password") << true << "wrong password" << dirAt + refusedUser << "password authentication failed";
    QTest::newRow("company, wrong password") << false << "wrong password" << erpAt + refusedUser << "password authentication failed";
    QTest::newRow("directory, no password") << true << "no password" << dirAt + noPassword << "no password supplied";
    QTest::newRow("company, no password") << false << "no password" << erpAt + noPassword << "no password supplied";
    QTest::newRow("directory, unknown host")
        << true << "unknown host" << dirAt + unknownHost + "PGHOST, sau PGSERVICE si fisierul pg_service.conf." << "could not translate";
    QTest::newRow("company, unknown host")
        << false << "unknown host" << erpAt + unknownHost
                                          + "ip din randul companiei in m_firma (directorul de companii)."
        << "could not translate";
    // Only the directory requires encryption; the company's database takes it when offered.
    QTest::newRow("directory, server without SSL")
        << true << "no ssl"
        << dirAt + "serverul nu accepta conexiuni criptate (SSL), iar aceasta conexiune le cere. Verificati " + dirAddress
               + ": pot indica alt server; altfel administratorul serverului trebuie sa porneasca SSL."
        << "does not support SSL";
    QTest::newRow("directory, server full") << true << "full" << dirAt + full << "too many connections";
    QTest::newRow("company, server full") << false << "full" << erpAt + full << "too many connections";
    // The directory is the first connection of a login; the company's would find it stopped too.
    QTest::newRow("directory, server stopped, then started again")
        << true << "stopped" << dirAt + noAnswer + dirAddress + "." << "Connection refused";
    QTest::newRow("directory, server shutting down, then started again")
        << true << "shutting down"
        << dirAt + "serverul nu raspunde inca: porneste sau se opreste. Incercati din nou peste cateva momente."
        << "shutting down";
}

// Each cause of a connect that fails, made for real: the operator reads in Romanian what happened
// and which setting to check; libpq's words go to the log only.
void TstLogin::connectFailures()
{
    QFETCH(bool, directory);
    QFETCH(QString, cause);
    QFETCH(QString, message);
    QFETCH(QString, libpqSays);

    const TestCluster &cl = TestCluster::instance();
    QString host = cl.host();
    int port = cl.port();
    // The database whose connect is made to fail.
    QString database = directory ? dir->name() : erp->name();
    // The cluster's password file holds kyv's password; a file of the test's own replaces it.
    QFile clusterPassFile(cl.value(QStringLiteral("WK_PG_PASSFILE")));
    QVERIFY(clusterPassFile.open(QIODevice::ReadOnly));
    // A pgpass line is host:port:database:user:password, so field 4 is the password; a line with
    // fewer fields gives an empty value, which the next check catches.
    const QByteArray password = clusterPassFile.readLine().trimmed().split(':').value(4);
    QVERIFY(!password.isEmpty());
    // Whatever happens below, the next case finds the server running and the cluster's password file.
    bool serverBack = cause != "stopped" && cause != "shutting down";
    // The guard runs on every exit, including the early return of a failed QVERIFY, so the next
    // row never starts with the server down or with this test's password file in use.
    const auto restore = qScopeGuard([&] {
        if (!serverBack)
            TestCluster::restart(TestCluster::Phase::Both);   // a shutdown under way ends first
        TestCluster::usePassFile();
    });
    // Kept in the settings folder, so cleanup removes it.
    const QString passFile = config->filePath(QStringLiteral("pgpass"));
    auto writePassFile = [&](const QByteArray &lines) {
        QFile f(passFile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(lines) == lines.size());
        f.close();
        // The file is narrowed to owner read and write before it is handed to libpq.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));   // libpq ignores a file others may read
        TestCluster::usePassFile(passFile);
    };
    // The directory's own line first: a company's failure comes after a directory that answered.
    const QByteArray directoryLine = QStringLiteral("%1:%2:%3:kyv:").arg(host).arg(port).arg(dir->name()).toUtf8() + password + '\n';
    // Ends after the user: the callers append the password, or nothing.
    const QByteArray otherDatabases = QStringLiteral("%1:%2:*:kyv:").arg(host).arg(port).toUtf8();

    if (cause == "closed port")
        port = 1;
    else if (cause == "no database")
        database = QStringLiteral("nu_exista");
    else if (cause == "unknown host")
        host = QString(64, u'a') + ".invalid";   // a label no resolver sends anywhere: longer than DNS allows
    else if (cause == "no ssl")
        port = cl.plainPort();
    else if (cause == "full")
        TestDb::adminExec("postgres", QStringLiteral("alter database %1 connection limit 0").arg(database));
    else if (cause == "wrong password")
        writePassFile((directory ? QByteArray() : directoryLine) + otherDatabases + "gresit\n");
    else if (cause == "no password")
        writePassFile(directory ? QByteArray() : directoryLine);
    if (directory) {
        dmCon->conKyvMob.setServer(host);
        dmCon->conKyvMob.setPort(port);
        dmCon->conKyvMob.setDatabase(database);
    } else {
        // The company's address comes from its m_firma row, so the failure is planted there
        // instead of in the directory connection.
        dir->exec(QStringLiteral("update m_firma set ip = '%1', port = %2, db_name = '%3' where nume_firma = 'ACME'")
                      .arg(host).arg(port).arg(database));
    }
    // A server shutting down waits for its sessions to end: one of them keeps it there.
    PgConnection lingering(QStringLiteral("lingering"));
    // A connection string for PQping, with a 2-second connect timeout so that each poll stays
    // short.
    const QByteArray server = QStringLiteral("host=%1 port=%2 dbname=postgres connect_timeout=2").arg(host).arg(port).toUtf8();
    if (cause == "stopped")
        TestCluster::restart(TestCluster::Phase::Down);
    if (cause == "shutting down") {
        // The lingering session is opened on the directory database, and select 1 proves it is
        // really connected before the shutdown begins.
        dir->configure(lingering);
        QCOMPARE(QByteArray(lingering.exec("select 1").value(0, 0)), QByteArray("1"));
        TestCluster::restart(TestCluster::Phase::Down, TestCluster::Shutdown::Smart);
        // PQPING_REJECT means the server is up but refusing connections, which is the state a
        // smart shutdown stays in while a session remains.
        QTRY_COMPARE_WITH_TIMEOUT(PQping(server.constData()), PQPING_REJECT, 10000);
    }

    // Captures the log only for the attempt that follows.
    const DbLogRecorder log;
    attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
#ifdef Q_OS_WIN
    const QString passwords = QStringLiteral("fisierul de parole libpq (PGPASSFILE sau %APPDATA%\\postgresql\\pgpass.conf)");
#else
    const QString passwords = QStringLiteral("fisierul de parole libpq (PGPASSFILE sau ~/.pgpass)");
#endif
    const QString expected = QString(message).replace("%3", passwords).replace("%2", database)
                                 .replace("%1", QStringLiteral("%1:%2").arg(host).arg(port));
    QCOMPARE(rec->errors, QStringList{expected});
    QVERIFY(frmLogin->result() != QDialog::Accepted);
    // What libpq said is in the log, and only there.
    QVERIFY2(log.text().contains(libpqSays), qPrintable(log.text()));
    QVERIFY2(!rec->errors.first().contains(libpqSays), qPrintable(rec->errors.first()));
    QVERIFY(!rec->errors.first().contains(QString::fromUtf8(password)));

    if (cause == "stopped" || cause == "shutting down") {
        // Back again: the same dialog logs in at its first try.
        lingering.disconnectNow();
        // The last session gone, a shutdown under way ends.
        QTRY_COMPARE_WITH_TIMEOUT(PQping(server.constData()), PQPING_NO_RESPONSE, 20000);
        TestCluster::restart(TestCluster::Phase::Up);
        // Set at once, so the guard does not restart a server that is already running.
        serverBack = true;
        // Clears the first failure's error, so the next comparison sees only the retry.
        rec->clear();
        attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
        QCOMPARE(rec->errors, QStringList());
        QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
        QCOMPARE(dmCon->glUser, QStringLiteral("ion"));
    }
}

void TstLogin::successfulLoginFromTheMainMenu()
{
    // Hidden so that the menu's button shows it as a modal dialog, which the recorder then handles
    // through onModal.
    frmLogin->hide();
    // The handler runs in place of the modal loop: it shows the dialog, logs in, and returns the
    // dialog's result as the modal result.
    rec->onModal = [this](QDialog &dialog) {
        dialog.show();
        // The first showing puts the focus in the password edit.
        if (!QTest::qWaitFor([] { return frmLogin->Edit3->hasFocus(); }, 2000))
            return -1;
        attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
        saveShot(&dialog, "login_dialog");
        return dialog.result();
    };
    fMenuKalvora->show();
    fMenuKalvora->findChild<QPushButton *>("ButtonLogin")->click();
    QVERIFY(rec->errors.isEmpty());
    // The login button raised exactly one modal dialog, and no error was recorded.
    QCOMPARE(rec->modalCount, 1);

    QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
    QVERIFY(!frmLogin->isVisible());
    QCOMPARE(dmCon->glNumeFirma, QStringLiteral("ACME"));
    QCOMPARE(dmCon->glUser, QStringLiteral("ion"));
    QCOMPARE(dmCon->glUserPass, kPassword);
    QCOMPARE(dmCon->glDataBase, erp->name());
    QCOMPARE(dmCon->glUserRol, QStringLiteral("operator"));
    QCOMPARE(dmCon->glEuPL, QStringLiteral("PL-Centru"));
    QCOMPARE(dmCon->glJasIP, QStringLiteral("10.1.2.3:8080"));
    QCOMPARE(dmCon->glJasProtocol, QStringLiteral("http"));
    QVERIFY(frmLogin->Edit3->text().isEmpty());
    // After a success only the access query and eu stay open; the user, application and directory
    // queries are closed again.
    QVERIFY(dmCon->dsAplicatieMobEmitent.isOpen());
    QVERIFY(dmCon->dsEu.isOpen());
    QVERIFY(!dmCon->dsEmitent.isOpen());
    QVERIFY(!dmCon->dsAplicatieMob.isOpen());
    QVERIFY(!frmLogin->dsKyvMobil.isOpen());
    QCOMPARE(dmCon->conKyv.server(), TestCluster::instance().host());
    QCOMPARE(dmCon->conKyv.port(), TestCluster::instance().port());

    QVERIFY(fMenuKalvora->findChild<QFrame *>("PanelMenu")->isVisible());
    QVERIFY(!fMenuKalvora->findChild<QFrame *>("PanelLogin")->isVisible());
    // The menu swaps its login panel for the menu panel and shows the company database and user.
    QCOMPARE(fMenuKalvora->findChild<QLabel *>("LabelDataBase")->text(), erp->name());
    QCOMPARE(fMenuKalvora->findChild<QLabel *>("LabelUser")->text(), QStringLiteral("User ion"));
}

void TstLogin::passwordValues_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");   // empty: the login passes

    // gol's stored digest is the SHA-256 of zero bytes, so an empty password must hash to exactly
    // that.
    QTest::newRow("digest of zero bytes") << "ACME" << "gol" << "" << "";
    QTest::newRow("letters beyond ASCII hashed over UTF-8") << "ACME" << "mara" << "șarpe-Ăî" << "";
    // TEXT, GOL and NUL all send the password as plain text, which matches ana's plain-text row.
    QTest::newRow("HashSHA2 in another case sends the text") << "TEXT" << "ana" << kPassword << "";
    QTest::newRow("empty hash type sends the text") << "GOL" << "ana" << kPassword << "";
    QTest::newRow("null hash type sends the text") << "NUL" << "ana" << kPassword << "";
    // ion stores a digest, so plain text sent through TEXT is rejected; ana stores plain text, so
    // a digest sent through ACME is rejected.
    QTest::newRow("text sent where a digest is stored") << "TEXT" << "ion" << kPassword << "User, Password eronate.";
    QTest::newRow("digest sent where text is stored") << "ACME" << "ana" << kPassword << "User, Password eronate.";
    // The directory row's activ flag does not stop the login.
    QTest::newRow("inactive directory row still serves") << "INACTIVA" << "ion" << kPassword << "";
}

void TstLogin::passwordValues()
{
    QFETCH(QString, company);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    attempt(company, user, password);
    QCOMPARE(rec->errors, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(frmLogin->result() == QDialog::Accepted, message.isEmpty());
    // The digest is the standard one: SHA-256 of "abc".
    QCOMPARE(ErpSession::passwordValue("abc", "HashSHA2"),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void TstLogin::passwordIsNotKeptAfterTheLogin_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");   // empty: the login passes

    QTest::newRow("digest sent, logged in") << "ACME" << "ion" << kPassword << "";
    QTest::newRow("text sent, logged in") << "GOL" << "ana" << kPassword << "";
    QTest::newRow("wrong password") << "ACME" << "ion" << "gresit" << "User, Password eronate.";
    QTest::newRow("text sent where a digest is stored") << "TEXT" << "ion" << kPassword << "User, Password eronate.";
}

// The password serves the login's check: afterwards no query of the session or of the dialog
// holds it, nor its digest (which the server takes as the password); a successful login keeps it
// in glUserPass alone, and the dialog's edit, emptied, cannot give it back by an undo.
void TstLogin::passwordIsNotKeptAfterTheLogin()
{
    QFETCH(QString, company);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    // Computed for every row, including failed ones, so that neither form of the password may
    // remain in any parameter.
    const QString digest = ErpSession::passwordValue(password, "HashSHA2");

    attempt(company, user, password);
    QCOMPARE(rec->errors, message.isEmpty() ? QStringList() : QStringList{message});

    // pP is the password parameter of the user query; it is emptied rather than kept.
    QVERIFY(dmCon->dsEmitent.param("pP").isNull());
    const QList<const PgQuery *> queries{&dmCon->dsEmitent, &dmCon->dsAplicatieMob, &dmCon->dsEu,
                                         &dmCon->dsAplicatieMobEmitent, &frmLogin->dsKyvMobil};
    // Every parameter of every query is checked, not only the known password one.
    for (const PgQuery *query : queries) {
        for (const QString &name : query->paramNames()) {
            const QString value = query->param(name).toString();
            QVERIFY2(value != password && value != digest, qPrintable(query->objectName() + ":" + name));
        }
    }
    if (message.isEmpty()) {
        // Only a successful login keeps the password, in glUserPass; a failure leaves it empty.
        QCOMPARE(dmCon->glUserPass, password);
        QCOMPARE(frmLogin->Edit3->text(), QString());
        frmLogin->Edit3->setEchoMode(QLineEdit::Normal);   // an edit in password mode offers no undo
        frmLogin->Edit3->undo();
        QCOMPARE(frmLogin->Edit3->text(), QString());
    } else {
        QCOMPARE(dmCon->glUserPass, QString());
    }
}

void TstLogin::exactMatchRules_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("message");

    // Company names must match exactly: a different case, or a blank at either end, finds no row.
    QTest::newRow("company in another case") << "acme" << "ion" << "Companie inexistenta.";
    QTest::newRow("company with a trailing blank") << "ACME " << "ion" << "Companie inexistenta.";
    QTest::newRow("company with a leading blank") << " ACME" << "ion" << "Companie inexistenta.";
    // The user name is also matched exactly, so ION is not ion.
    QTest::newRow("user in another case") << "ACME" << "ION" << "User, Password eronate.";
    // The application row is stored as upper(title), so a login succeeding here shows the name is
    // compared ignoring case.
    QTest::newRow("application name matched ignoring case") << "ACME" << "ion" << "";
}

void TstLogin::exactMatchRules()
{
    QFETCH(QString, company);
    QFETCH(QString, user);
    QFETCH(QString, message);
    attempt(company, user, kPassword);
    QCOMPARE(rec->errors, message.isEmpty() ? QStringList() : QStringList{message});
}

// The title comes from the executable's name: a renamed copy of this test runs the same login
// under "Wkalvora-test" and must see it in the messages.
void TstLogin::renamedExecutable()
{
    // This branch runs only in the child started further down, whose title comes from the renamed
    // copy.
    if (qEnvironmentVariableIsSet("WK_RENAMED_CHILD")) {
        QCOMPARE(title, QStringLiteral("Wkalvora-test"));
        erp->exec("update aplicatie_mob set aplicatie_mob = 'wKALVORA-Test'");   // cascades to the access rows
        attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
        QCOMPARE(rec->errors, QStringList());
        QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
        // The accepted login hid the dialog; it is shown again for the second attempt.
        frmLogin->show();
        erp->exec("update aplicatie_mob set activ = false");
        attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
        QCOMPARE(rec->errors, QStringList{"Aplicatia Wkalvora-test nu este disponibila."});
        return;
    }
    // Copies the running test binary under another name and runs only this function in it, with
    // the marker variable that selects the branch above.
    QTemporaryDir bin;
    const QString copy = bin.filePath("WKALVORA-test");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WK_RENAMED_CHILD", "1");
    child.setProcessEnvironment(env);
    // Merged channels, so the child's test log and its errors arrive in one stream for the message
    // below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(copy, {"renamedExecutable"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    // Both the exit code and the PASS line are needed: the line proves the child really ran this
    // function.
    QVERIFY2(child.exitCode() == 0 && out.contains("PASS   : TstLogin::renamedExecutable()"), out.constData());
}

void TstLogin::savedLoginFile()
{
    const QString path = TfrmLogin::savedLoginPath();
    // The file sits directly in the folder XDG_CONFIG_HOME (or APPDATA) names, which init pointed
    // at config.
    QCOMPARE(path, QDir::toNativeSeparators(config->filePath("KyvTamsel.json")));
    QVERIFY(frmLogin->Edit1->text().isEmpty());   // no file yet: empty edits

    const QString longUser = QString(250, u'u');
    // Quotes and a letter beyond ASCII test the JSON escaping; the 250-character user is longer
    // than the file keeps.
    attempt(QStringLiteral("Firma \"Ghilimele\" ȘRL"), longUser, kPassword);
    QCOMPARE(rec->errors, QStringList{"Companie inexistenta."});   // a failed login still remembers
    const QByteArray bytes = readFile(path);
    // The file starts with a UTF-8 byte-order mark, then compact JSON with FDBS and Version 16
    // first.
    QVERIFY2(bytes.startsWith("\xEF\xBB\xBF{\"FDBS\":{\"Version\":16"), bytes.constData());
    QVERIFY(!bytes.contains('\n') && !bytes.contains("  "));
    // mid(3) skips the three byte-order-mark bytes, which the JSON parser would not accept.
    const QJsonObject row = QJsonDocument::fromJson(bytes.mid(3)).object()["FDBS"].toObject()["Table"]
                                .toObject()["Rows"].toArray().first().toObject();
    QCOMPARE(row["company"].toString(), QStringLiteral("Firma \"Ghilimele\" ȘRL"));
    QCOMPARE(row["username"].toString(), QString(200, u'u'));   // cut to the field's size in the file
    QCOMPARE(frmLogin->Edit2->text(), longUser);                  // what was typed stays typed

    // The next showing shows the file's row.
    frmLogin->hide();
    // Emptied, so that the values seen after the showing can only have come from the file.
    frmLogin->Edit1->clear();
    frmLogin->Edit2->clear();
    frmLogin->show();
    QCOMPARE(frmLogin->Edit1->text(), QStringLiteral("Firma \"Ghilimele\" ȘRL"));
    QCOMPARE(frmLogin->Edit2->text(), QString(200, u'u'));
}

void TstLogin::savedLoginFileVariants_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("company");   // what the edit shows
    QTest::addColumn<QString>("reason");    // why it cannot be read, as shown; empty: no message

    // The same shape that savedLoginFile checks the program writes.
    const QByteArray json = R"({"FDBS":{"Version":16,"Table":{"Name":"dsLogin","Rows":[{"company":"ACME","username":"ion"}]}}})";
    QTest::newRow("with byte-order mark") << QByteArray("\xEF\xBB\xBF" + json) << "ACME" << "";
    QTest::newRow("without byte-order mark") << json << "ACME" << "";
    // A readable file with no rows empties the company edit and shows no message.
    QTest::newRow("no rows") << QByteArray(R"({"FDBS":{"Version":16,"Table":{"Rows":[]}}})") << "" << "";
    QTest::newRow("not JSON") << QByteArray("{\"FDBS\":{\"Vers") << ""
                              << "se termina inainte de sfarsitul datelor JSON (la pozitia ";
    // 0xC3 needs a continuation byte, and 0x28 is not one.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"FDBS\":\"A\xC3\x28\"}") << ""
                                   << "contine octeti care nu sunt text UTF-8 valid (la pozitia ";
    QTest::newRow("nested too deeply") << QByteArray(4096, '[') << "" << "are o structura imbricata prea adanc (la pozitia ";
    QTest::newRow("another shape") << QByteArray(R"({"FDBS":[1,2]})") << "" << "nu contine tabela de login";
    // A row whose company is a number: the test checks only that one error says the file cannot be
    // read.
    QTest::newRow("a row of another shape") << QByteArray(R"({"FDBS":{"Table":{"Rows":[{"company":5}]}}})") << "" << "";
}

void TstLogin::savedLoginFileVariants()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, company);
    QFETCH(QString, reason);
    frmLogin->hide();
    // Placed before the showing, so the test can tell whether the file's reading replaced or
    // emptied the edit.
    type(frmLogin->Edit1, QStringLiteral("de dinainte"));
    QFile f(TfrmLogin::savedLoginPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    // Showing the dialog is what reads the file.
    frmLogin->show();
    QCOMPARE(frmLogin->Edit1->text(), company);
    // The exact reason for this row is not fixed, only that one message saying the file cannot be
    // read is shown.
    if (QTest::currentDataTag() == QByteArray("a row of another shape")) {
        QCOMPARE(rec->errors.size(), 1);
        QVERIFY2(rec->errors.first().contains("nu poate fi citit"), qPrintable(rec->errors.first()));
    } else if (reason.isEmpty()) {
        QCOMPARE(rec->errors, QStringList());
    } else {
        QCOMPARE(rec->errors.size(), 1);
        const QString expected = QStringLiteral("Fisierul %1 nu poate fi citit: %2").arg(TfrmLogin::savedLoginPath(), reason);
        QVERIFY2(rec->errors.first().startsWith(expected), qPrintable(rec->errors.first()));
    }
    QCOMPARE(readFile(TfrmLogin::savedLoginPath()), content);   // left as it is until "Login"
}

void TstLogin::retargetingAcrossAttempts()
{
    // A second company database, holding only an eu row, with no users.
    TestDb erp2;
    erp2.exec(QStringLiteral("insert into eu(denumire) values ('A doua')"));
    const TestCluster &cl = TestCluster::instance();
    // The insert has no column list, so its values follow m_firma's column order: name, ip, port,
    // db_name, activ, m_site, pw_hash_type.
    dir->exec(QStringLiteral("insert into m_firma values ('ALTA', '%1', %2, '%3', true, false, 'HashSHA2')")
                  .arg(cl.host()).arg(cl.port()).arg(erp2.name()));

    // A wrong password still leaves conKyv connected to ACME's database, which the next attempt
    // relies on.
    attempt(QStringLiteral("ACME"), QStringLiteral("ion"), QStringLiteral("gresit"));
    QCOMPARE(dmCon->conKyv.database(), erp->name());
    QVERIFY(dmCon->conKyv.isConnected());
    const int connects = dmCon->conKyv.connectCount();

    // The same company again: no setting changes, the session is kept.
    attempt(QStringLiteral("ACME"), QStringLiteral("ion"), QStringLiteral("gresit-iar"));
    // Retyping the same company changes no connection setting, so there is no new connect.
    QCOMPARE(dmCon->conKyv.connectCount(), connects);
    QVERIFY(dmCon->conKyv.isConnected());

    // ALTA points at erp2, which has no user rows, so even the right password fails, giving the
    // third identical error.
    attempt(QStringLiteral("ALTA"), QStringLiteral("ion"), kPassword);
    QCOMPARE(dmCon->conKyv.database(), erp2.name());
    // Switching databases costs exactly one new connect.
    QCOMPARE(dmCon->conKyv.connectCount(), connects + 1);
    QCOMPARE(rec->errors, (QStringList{"User, Password eronate.", "User, Password eronate.", "User, Password eronate."}));
}

void TstLogin::hostileInputIsOnlyData_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    const QString drop = QStringLiteral("'; drop table emitent; --");
    // Texts shaped like SQL must be matched as plain values: no company is called this, so the
    // directory finds none.
    QTest::newRow("injection in the company") << drop << "ion" << kPassword << "Companie inexistenta.";
    QTest::newRow("quotes in the company") << "ACME' or '1'='1" << "ion" << kPassword << "Companie inexistenta.";
    QTest::newRow("injection in the user") << "ACME" << drop << kPassword << "User, Password eronate.";
    // TEXT sends the password as plain text, so this text reaches the comparison unchanged and
    // still fails.
    QTest::newRow("injection in the password") << "TEXT" << "ana" << "x' or '1'='1" << "User, Password eronate.";
    QTest::newRow("very long text") << QString(5000, u'A') << QString(5000, u'b') << QString(5000, u'c')
                                    << "Companie inexistenta.";
    // A tab and control characters in the user name are kept as they are, so no user matches.
    QTest::newRow("control characters") << "ACME" << QStringLiteral("ion\t\x01\x7f") << kPassword
                                        << "User, Password eronate.";
}

void TstLogin::hostileInputIsOnlyData()
{
    QFETCH(QString, company);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    const QStringList erpTables{"emitent", "aplicatie_mob", "aplicatie_mob_emitent", "eu"};
    // m_firma and the erp tables the login reads are fingerprinted before and after, and the two
    // must be equal.
    const QString before = snapshot(*dir, {"m_firma"}) + snapshot(*erp, erpTables);
    attempt(company, user, password);
    QCOMPARE(rec->errors, QStringList{message});
    QCOMPARE(snapshot(*dir, {"m_firma"}) + snapshot(*erp, erpTables), before);
}

// Whatever sits at the saved-login file's path, the dialog shows promptly, reads nothing but a
// regular file of sensible size, and "Login" writes nothing outside the settings folder.
void TstLogin::hostileSavedLoginPath_data()
{
    // A value such as "link:@big" makes a 200 MB sparse file in a separate temporary folder and
    // links the path to it; "link:/dev/zero" links straight to the device.
    QTest::addColumn<QString>("setup");    // what is put at the path; "link:@x" links to x made outside
    QTest::addColumn<QString>("reason");   // why reading is refused, as shown; empty: no message
    QTest::addColumn<QString>("company");  // what the company edit shows then
    // False only for a pipe or a folder at the path itself, which the login leaves where it is.
    QTest::addColumn<bool>("replaced");    // "Login" puts a regular file there; otherwise it is refused

    const QString notRegular = QStringLiteral("nu este un fisier obisnuit.");
    const QString tooLarge = QStringLiteral("este prea mare (peste 65536 octeti)");
    QTest::newRow("named pipe") << "pipe" << notRegular << "" << false;
    QTest::newRow("folder") << "folder" << notRegular << "" << false;
    QTest::newRow("200 MB sparse file") << "sparse" << tooLarge << "" << true;
    QTest::newRow("link to /dev/zero") << "link:/dev/zero" << notRegular << "" << true;
    QTest::newRow("link to /dev/urandom") << "link:/dev/urandom" << notRegular << "" << true;
    QTest::newRow("link to a named pipe outside") << "link:@pipe" << notRegular << "" << true;
    QTest::newRow("link to a 200 MB file outside") << "link:@big" << tooLarge << "" << true;
    // A regular file reached through a link is read: its row shows AFARA and ion.
    QTest::newRow("link to a login file outside") << "link:@login.json" << "" << "AFARA" << true;
    // No file to load: the table keeps what it had.
    QTest::newRow("link to nothing outside") << "link:@missing" << "" << "de dinainte" << true;
}

void TstLogin::hostileSavedLoginPath()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    QFETCH(QString, company);
    QFETCH(bool, replaced);

    const QString path = TfrmLogin::savedLoginPath();
    // The folder outside the settings folder where link targets are made; it must come out of the
    // login unchanged.
    QTemporaryDir outside;
    frmLogin->hide();
    // The sentinel shows whether the showing emptied the edit, replaced it, or left it alone.
    type(frmLogin->Edit1, QStringLiteral("de dinainte"));

    QString target;
    if (setup == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (setup == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (setup == "sparse")
        QVERIFY(makeSparse(path));
    else if (setup.startsWith("link:")) {
        target = setup.mid(5);
        if (target.startsWith('@')) {
            // "@name" means a name inside the outside folder; the suffix decides what is made
            // there.
            target = outside.filePath(target.mid(1));
            if (target.endsWith("/pipe"))
                QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            if (target.endsWith("/big"))
                QVERIFY(makeSparse(target));
            if (target.endsWith("/login.json")) {
                QFile f(target);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(R"({"FDBS":{"Version":16,"Table":{"Rows":[{"company":"AFARA","username":"ion"}]}}})");
            }
        }
        // The symbolic link is made at the saved-login path itself, pointing at the target.
        QVERIFY(QFile::link(target, path));
    }
    // Covers the target, the outside folder's listing, and the two outside files that could be
    // written through a link.
    auto outsideState = [&] {
        return describe(target) + "|" + entries(outside.path()).join(',') + "|" + describe(outside.filePath("big"))
               + "|" + describe(outside.filePath("login.json"));
    };
    const QString outsideBefore = outsideState();
    const QString pathBefore = describe(path);

    QElapsedTimer shown;
    shown.start();
    frmLogin->show();
    // Only a hang can take this long: the bound is there so that one fails here.
    QVERIFY2(shown.elapsed() < 5000, qPrintable(QString::number(shown.elapsed())));
    QCOMPARE(rec->errors, reason.isEmpty() ? QStringList()
                                           : QStringList{QStringLiteral("Fisierul %1 nu poate fi citit: %2").arg(path, reason)});
    QCOMPARE(frmLogin->Edit1->text(), company);
    // The username is filled only when the outside login file was read.
    QCOMPARE(frmLogin->Edit2->text(), company == "AFARA" ? QStringLiteral("ion") : QString());
    // Clears the reading errors, so the checks after the login see only its own.
    rec->clear();

    attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
    // Writing the saved-login file never followed the link: nothing outside changed or was added.
    QCOMPARE(outsideState(), outsideBefore);
    QCOMPARE(entries(config->path()), QStringList{"KyvTamsel.json"});   // no temporary file left behind
    if (replaced) {
        QCOMPARE(rec->errors, QStringList());
        QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
        const QFileInfo file(path);
        // Login replaced the link itself with a regular file holding the new row.
        QVERIFY(!file.isSymLink());
        QVERIFY(file.isFile());
        QVERIFY2(readFile(path).contains(R"("company":"ACME","username":"ion")"), readFile(path).constData());
    } else {
        // The login goes on; the operator is told once that the names will not be remembered.
        QCOMPARE(rec->errors, QStringList());
        // The single message says the login succeeded and the names will not be kept, because the
        // path is not a regular file.
        QCOMPARE(rec->messages, QStringList{QStringLiteral("Autentificare reusita. Compania si utilizatorul nu vor fi "
                                                           "retinute pentru data viitoare: Fisierul %1 nu poate fi scris: "
                                                           "nu este un fisier obisnuit.").arg(path)});
        QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
        // The pipe or folder is left exactly as it was.
        QCOMPARE(describe(path), pathBefore);
    }
}

// The settings folder of a new account does not exist before the first login.
void TstLogin::freshAccount_data()
{
    QTest::addColumn<bool>("xdg");   // the folder is named by XDG_CONFIG_HOME, not found under HOME

#ifdef Q_OS_WIN
    // Windows names the folder in APPDATA alone.
    QTest::newRow("APPDATA not made yet") << true;
#else
    // On other systems the folder comes from XDG_CONFIG_HOME when set, and otherwise from .config
    // under HOME.
    QTest::newRow("HOME without .config") << false;
    QTest::newRow("XDG_CONFIG_HOME not made yet") << true;
#endif
}

void TstLogin::freshAccount()
{
    QFETCH(bool, xdg);
    // Holds a new account's folders; none of the settings folders inside it exist yet.
    QTemporaryDir account;
    QString folder;
#ifdef Q_OS_WIN
    Q_UNUSED(xdg);
    // Two levels below the temporary folder, neither of which exists.
    folder = account.filePath("nou/AppData/Roaming");
    qputenv("APPDATA", QDir::toNativeSeparators(folder).toUtf8());
    const QString path = TfrmLogin::savedLoginPath();
    QCOMPARE(QDir::fromNativeSeparators(path), QDir(folder).filePath("KyvTamsel.json"));
#else
    if (xdg) {
        // Nested two levels deep, so the login has to make more than one missing folder.
        folder = account.filePath("nou/config");
        qputenv("XDG_CONFIG_HOME", folder.toUtf8());
    } else {
        folder = account.filePath(".config");
        // With XDG_CONFIG_HOME unset, the path falls back to .config under HOME.
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", account.path().toUtf8());
    }
    const QString path = TfrmLogin::savedLoginPath();
    QCOMPARE(path, QDir(folder).filePath("KyvTamsel.json"));
#endif
    frmLogin->hide();
    // Showing with no folder raises no error and creates nothing.
    frmLogin->show();
    QCOMPARE(rec->errors, QStringList());
    QVERIFY(!QFileInfo::exists(folder));

    // The first successful login makes the missing folders and the file.
    attempt(QStringLiteral("ACME"), QStringLiteral("ion"), kPassword);
    QCOMPARE(rec->errors, QStringList());
    QCOMPARE(frmLogin->result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(path).isFile());
    // Only the saved-login file is left in the folder, with no temporary file beside it.
    QCOMPARE(entries(folder), QStringList{"KyvTamsel.json"});

    // The next showing reads back what the first login wrote.
    frmLogin->show();
    QCOMPARE(frmLogin->Edit1->text(), QStringLiteral("ACME"));
}

WK_TEST_MAIN(TstLogin)
#include "tst_login.moc"
