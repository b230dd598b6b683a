/*
 * The login dialog: the company and user name edits are kept in dsLogin, which is loaded from a
 * per-user file when the dialog shows and saved back at each login attempt. Login looks the
 * company up through conKyvMob and points conKyv at that company's server and database. It then
 * checks the user, the application and the user's right to that application in that order, each
 * failing with an AppError. Only when all pass are the session values on dmCon filled and the
 * dialog accepted.
 */
#include "login/TfrmLogin.h"

#include "data/TdmCon.h"
#include "platform/AppError.h"
#include "platform/ApplicationTitle.h"
#include "platform/Guarded.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

TfrmLogin *frmLogin = nullptr;

namespace {

// The edit is parented to the dialog, so Qt deletes it with the dialog.
QLineEdit *edit(QWidget *parent, const QString &name, const QRect &geometry)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(geometry);
    return e;
}

// Only a position is given: adjustSize sizes the label to fit its text.
QLabel *label(QWidget *parent, const QString &name, const QString &text, QPoint at)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->move(at);
    l->adjustSize();
    return l;
}

} // namespace

TfrmLogin::TfrmLogin(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("frmLogin"));
    resize(362, 158);

    Label1 = label(this, QStringLiteral("Label1"), QStringLiteral("Company"), {16, 24});
    Label2 = label(this, QStringLiteral("Label2"), QStringLiteral("UserName"), {16, 56});
    Label3 = label(this, QStringLiteral("Label3"), QStringLiteral("Password"), {16, 88});
    Edit1 = edit(this, QStringLiteral("Edit1"), {77, 22, 268, 21});
    Edit2 = edit(this, QStringLiteral("Edit2"), {77, 54, 268, 21});
    Edit3 = edit(this, QStringLiteral("Edit3"), {77, 86, 268, 21});
    Edit3->setEchoMode(QLineEdit::Password);
    Button1 = new QPushButton(QStringLiteral("Login"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(77, 120, 75, 30);
    Button1->setDefault(true);   // Enter in any edit logs in

    // The password first: it has the focus when the dialog first shows.
    setTabOrder(Edit3, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Edit2);
    Edit3->setFocus();

    dsKyvMobil.setSql(QStringLiteral("select * from m_firma where nume_firma = :pNumeFirma ;"));
    using F = PgQuery::Field;
    dsKyvMobil.addField(F{QStringLiteral("nume_firma"), FieldType::String, 200, true});
    dsKyvMobil.addField(F{QStringLiteral("ip"), FieldType::LongText});
    dsKyvMobil.addField(F{QStringLiteral("port"), FieldType::Int32});
    dsKyvMobil.addField(F{QStringLiteral("db_name"), FieldType::LongText});
    dsKyvMobil.addField(F{QStringLiteral("activ"), FieldType::Bool});
    dsKyvMobil.addField(F{QStringLiteral("m_site"), FieldType::Bool, 0, true});
    dsKyvMobil.addField(F{QStringLiteral("pw_hash_type"), FieldType::String, 23});

    // The edits write through to the table at every change, and show its row.
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString &t) { dsLogin.setCompany(t); });
    connect(Edit2, &QLineEdit::textEdited, this, [this](const QString &t) { dsLogin.setUsername(t); });
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
}

// On Windows the file sits in the APPDATA folder, elsewhere in the generic config location, for
// example ~/.config/KyvTamsel.json on Linux.
QString TfrmLogin::savedLoginPath()
{
#ifdef Q_OS_WIN
    const QString folder = qEnvironmentVariable("APPDATA");
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("KyvTamsel.json")));
}

// Only the exact value "HashSHA2" turns on hashing: the SHA-256 of the UTF-8 password, as 64
// lowercase hex characters. A null or any other value sends the password as typed.
QString TfrmLogin::passwordValue(const QString &password, const QVariant &hashType)
{
    if (!hashType.isNull() && hashType.toString() == QLatin1String("HashSHA2"))
        return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
    return password;
}

void TfrmLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The base class runs first, so the dialog is already showing when FormShow loads the saved
    // login; FormShow can rethrow, hence runGuarded.
    runGuarded([this] { FormShow(); });
}

// setText does not emit textEdited, so filling the edits here writes nothing back to dsLogin.
void TfrmLogin::showTableRow()
{
    Edit1->setText(dsLogin.company());
    Edit2->setText(dsLogin.username());
}

void TfrmLogin::FormShow()
{
    const QString path = savedLoginPath();
    try {
        // With no file, dsLogin is not loaded and is just opened, so both edits start empty.
        if (QFileInfo::exists(path))
            dsLogin.loadFromFile(path);
    } catch (const AppError &) {
        // An unreadable file starts the dialog empty; the file stays until "Login" rewrites it.
        dsLogin.open();
        showTableRow();
        // Rethrown only after the edits are filled, so the error is still reported while the
        // dialog stays usable.
        throw;
    }
    dsLogin.open();
    showTableRow();
}

void TfrmLogin::Button1Click()
{
    // Saved before the company is checked, so a failed login still keeps the typed company and
    // user name.
    dsLogin.saveToFile(savedLoginPath());
    dmCon->glNumeFirma = Edit1->text();
    // The central connection demands SSL; the company connection set up below only prefers it.
    dmCon->conKyvMob.setSslMode(PgConnection::SslMode::Require);
    dsKyvMobil.setConnection(&dmCon->conKyvMob);
    dsKyvMobil.setParam(QStringLiteral("pNumeFirma"), Edit1->text());
    // Opened before the try, so if this open throws, cleanUp does not run.
    dsKyvMobil.open();

    const QString title = ApplicationTitle::current();
    // Runs on success and on failure, closing only the queries that are open;
    // dsAplicatieMobEmitent is not among them.
    auto cleanUp = [this] {
        if (dmCon->dsAplicatieMob.isOpen())
            dmCon->dsAplicatieMob.close();
        if (dmCon->dsEmitent.isOpen())
            dmCon->dsEmitent.close();
        dsKyvMobil.close();
    };
    try {
        if (dsKyvMobil.recordCount() == 0)
            throw AppError(QStringLiteral("Companie inexistenta"));

        PgConnection &conKyv = dmCon->conKyv;
        conKyv.setServer(dsKyvMobil.fieldText(QStringLiteral("ip")));
        conKyv.setPort(dsKyvMobil.fieldValue(QStringLiteral("port")).toInt());
        conKyv.setDatabase(dsKyvMobil.fieldText(QStringLiteral("db_name")));
        conKyv.setSslMode(PgConnection::SslMode::Prefer);

        PgQuery &dsEmitent = dmCon->dsEmitent;
        dsEmitent.close();
        dsEmitent.setParam(QStringLiteral("pEmitent"), Edit2->text());
        // The password is sent in the form set by this company's pw_hash_type.
        dsEmitent.setParam(QStringLiteral("pP"),
                           passwordValue(Edit3->text(), dsKyvMobil.fieldValue(QStringLiteral("pw_hash_type"))));
        dsEmitent.open();
        if (dsEmitent.recordCount() == 0)
            throw AppError(QStringLiteral("User, Password eronate"));

        PgQuery &dsAplicatieMob = dmCon->dsAplicatieMob;
        dsAplicatieMob.close();
        dsAplicatieMob.setParam(QStringLiteral("pAplicatieMob"), title);
        dsAplicatieMob.open();
        if (dsAplicatieMob.recordCount() == 0)
            throw AppError(QStringLiteral("Aplicatia ") + title + QStringLiteral(" nu este disponibila"));

        PgQuery &dsAplicatieMobEmitent = dmCon->dsAplicatieMobEmitent;
        dsAplicatieMobEmitent.close();
        dsAplicatieMobEmitent.setParam(QStringLiteral("pEmitent"), Edit2->text());
        dsAplicatieMobEmitent.setParam(QStringLiteral("pAplicatieMob"), title);
        dsAplicatieMobEmitent.open();
        if (dsAplicatieMobEmitent.recordCount() == 0)
            throw AppError(QStringLiteral("Aplicatia ") + title + QStringLiteral(" nu este disponibila pentru user-ul ")
                           + Edit2->text());

        // All fields here are read before cleanUp closes dsEmitent and dsKyvMobil; moving these
        // reads after it would read closed queries.
        dmCon->glUser = Edit2->text();
        // The password is kept as typed, not in its hashed form.
        dmCon->glUserPass = Edit3->text();
        dmCon->glDataBase = dsKyvMobil.fieldText(QStringLiteral("db_name"));
        dmCon->glUserRol = dsAplicatieMobEmitent.fieldText(QStringLiteral("rol"));
        dmCon->glEuPL = dsEmitent.fieldText(QStringLiteral("eu_punct_lucru"));

        dmCon->dsEu.load();
        dmCon->glJasIP = dmCon->dsEu.fieldText(QStringLiteral("jas_ip"));
        dmCon->glJasProtocol = dmCon->glJasIP.contains(QLatin1String("8080")) ? QStringLiteral("http")
                                                                              : QStringLiteral("https");
        // Cleared, so the password does not stay in the edit once login succeeds.
        Edit3->clear();
        setResult(QDialog::Accepted);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    // The dialog closes once the handler is done, with the result it set.
    done(QDialog::Accepted);
}
