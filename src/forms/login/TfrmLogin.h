#pragma once

#include "LoginMemTable.h"
#include "PgQuery.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The login dialog: the only way into the system. It remembers the last company and user name,
// looks the company up in the directory, points the company connection at its ERP database,
// checks user, password and the application's rights, and fills the login state.
class TfrmLogin : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget *parent = nullptr);

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLineEdit *Edit1;   // company
    QLineEdit *Edit2;   // user name
    QLineEdit *Edit3;   // password
    QPushButton *Button1;

    LoginMemTable dsLogin{QStringLiteral("dsLogin")};
    PgQuery dsKyvMobil{nullptr, QStringLiteral("dsKyvMobil")};

    void FormShow();
    void Button1Click();

    // The saved-login file: "KyvTamsel.json" in the user's roaming application-data folder.
    static QString savedLoginPath();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showTableRow();
};

extern TfrmLogin *frmLogin;
