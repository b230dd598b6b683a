#pragma once

#include <QWidget>

class FetchHealth;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The main menu and main window: "Login" until a successful login, then the database, the user,
// the way to the order import screen and whether the company's orders still arrive (the latest
// good fetch, by the screen or the unattended sync, and a warning when it is too old). Closing it
// ends the program.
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
    // The latest good fetch and, when the fetches stalled, the warning; shown after the login.
    QLabel *LabelStarePreluare;
    // Reads the fetch history again while the menu stands open.
    QTimer *TimerStarePreluare;

    // How often the open menu reads the fetch history: a statement a minute, and the company
    // connection's idle release lets the session go between two of them.
    static constexpr int fetchHealthIntervalMs = 60 * 1000;

    void ButtonLoginClick();
    void ButtonPreluareCmdClick();

    // Reads the fetch history on the company connection and shows what it says; a failed read is
    // shown in the label, never in a box (a timer would raise one a minute).
    void refreshFetchHealth();
    void showFetchHealth(const FetchHealth &health);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormCreate();
    void TimerStarePreluareTimer();

    bool m_loggedIn = false;
};

extern TfMenuKalvora *fMenuKalvora;
