#pragma once

#include <QDialog>

// The login dialog: the only way into the system.
class TfrmLogin : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget *parent = nullptr);
};

extern TfrmLogin *frmLogin;
