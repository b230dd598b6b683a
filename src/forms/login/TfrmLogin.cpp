#include "TfrmLogin.h"

#include "TdmCon.h"
#include "AppError.h"
#include "ApplicationTitle.h"
#include "Dialogs.h"
#include "Guarded.h"
#include "NamedControls.h"
#include "Placement.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

#include <algorithm>

TfrmLogin *frmLogin = nullptr;

using NamedControls::edit;
using NamedControls::label;

TfrmLogin::TfrmLogin(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("frmLogin"));
    resize(362, 158);

    Label1 = label(this, QStringLiteral("Label1"), QStringLiteral("Company"), {16, 24});
    Label2 = label(this, QStringLiteral("Label2"), QStringLiteral("UserName"), {16, 56});
    Label3 = label(this, QStringLiteral("Label3"), QStringLiteral("Password"), {16, 88});
    // The edits start where the widest label ends in the face the system gives, and keep their
    // right edge where it was designed.
    const int editLeft = Placement::leftClearOf({Label1, Label2, Label3}, 6, 77);
    const int editRight = 344;
    const int editHeight = 21;
    Edit1 = edit(this, QStringLiteral("Edit1"), {editLeft, 22, editRight - editLeft + 1, editHeight});
    Edit2 = edit(this, QStringLiteral("Edit2"), {editLeft, 54, editRight - editLeft + 1, editHeight});
    Edit3 = edit(this, QStringLiteral("Edit3"), {editLeft, 86, editRight - editLeft + 1, editHeight});
    Edit3->setEchoMode(QLineEdit::Password);
    // The typed password shows as asterisks, whatever the platform's style would draw.
    Edit3->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    Button1 = new QPushButton(QStringLiteral("Login"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(Placement::grownForText(Button1, {editLeft, 120, 75, 30}));
    Button1->setDefault(true);   // Enter in any edit logs in

    // The password first: it has the focus when the dialog first shows.
    setTabOrder(Edit3, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Edit2);
    Edit3->setFocus();

    ErpSession::configureCompanyLookup(dsKyvMobil);

    // The edits write through to the table at every change, and show its row.
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString &t) { dsLogin.setCompany(t); });
    connect(Edit2, &QLineEdit::textEdited, this, [this](const QString &t) { dsLogin.setUsername(t); });
    connect(Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    // Its controls keep their places: the designed size is the smallest at which they read.
    setMinimumSize(size());
}

QString TfrmLogin::savedLoginPath()
{
#ifdef Q_OS_WIN
    const QString folder = qEnvironmentVariable("APPDATA");
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("KyvTamsel.json")));
}

void TfrmLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runGuarded([this] { FormShow(); });
}

void TfrmLogin::showTableRow()
{
    Edit1->setText(dsLogin.company());
    Edit2->setText(dsLogin.username());
}

void TfrmLogin::FormShow()
{
    const QString path = savedLoginPath();
    try {
        if (QFileInfo::exists(path))
            dsLogin.loadFromFile(path);
    } catch (const AppError &) {
        // An unreadable file starts the dialog empty; the file stays until "Login" rewrites it.
        dsLogin.open();
        showTableRow();
        throw;
    }
    dsLogin.open();
    showTableRow();
}

void TfrmLogin::Button1Click()
{
    // A file that cannot be written only costs remembering the names: the login goes on, and the
    // operator hears of it once it has succeeded.
    QString notRemembered;
    try {
        dsLogin.saveToFile(savedLoginPath());
    } catch (const AppError &e) {
        notRemembered = e.message();
    }
    dmCon->login(dsKyvMobil, Edit1->text(), Edit2->text(), Edit3->text(), ApplicationTitle::current());
    // Emptied by a new text, not by clear(): clear() records the removed characters for an undo,
    // and the password would stay in the edit after glUserPass has taken it.
    Edit3->setText(QString());
    if (!notRemembered.isEmpty())
        Dialogs::showMessage(Dialogs::withFullStop(QStringLiteral("Autentificare reusita. Compania si utilizatorul nu vor "
                                                                  "fi retinute pentru data viitoare: %1").arg(notRemembered)));
    // The dialog closes once the handler is done, with the result it set.
    done(QDialog::Accepted);
}
