#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

// The main menu and main window: "Login" until a successful login, then the database, the user
// and the way to the order import screen. Closing it ends the program.
class TfMenuKalvora : public QWidget
{
    Q_OBJECT
public:
    explicit TfMenuKalvora(QWidget *parent = nullptr);

    QFrame *PanelLogin;
    QPushButton *ButtonLogin;
    QLabel *Label1;
    QFrame *PanelMenu;
    QLabel *LabelDataBase;
    QLabel *LabelUser;
    QLabel *Label2;
    QFrame *Shape1;
    QPushButton *ButtonPreluareCmd;

    void ButtonLoginClick();
    void ButtonPreluareCmdClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
};

extern TfMenuKalvora *fMenuKalvora;
