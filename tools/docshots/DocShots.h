#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>

class DataGrid;
class QDialog;
class QLineEdit;
class QWidget;

// Photographs the program on the demo's data for the README. It works the real forms as an
// operator does (clicks, typing, the modal dialogs run as modal dialogs) and saves each window
// at the size it really has. Every box the program shows is recorded instead of waiting for a
// person; an error box means the pictures would not show what they claim, so the run fails.
class DocShots
{
public:
    explicit DocShots(const QString &folder);
    ~DocShots();
    DocShots(const DocShots &) = delete;
    DocShots &operator=(const DocShots &) = delete;

    // Every step in order; false, with the reason on stderr, when one could not be done.
    bool run();

private:
    void loggedOutMenu();
    void login();
    void importScreen();
    void fetchAndSearch();
    void orderShown();
    void importOneOrder();
    void articlePicker();
    void mendUnknownCodes();
    void gridPictures();
    void orderChanges();

    int execModal(QDialog &dialog);
    // The next modal dialog shows and `inside` works it; the dialog is closed by its close box
    // when `inside` leaves it open.
    void whenModalShows(const std::function<void(QDialog &)> &inside);

    void save(QWidget *window, const QString &name);
    void waitShown(QWidget *window);
    static void settle(int ms = 150);
    static void type(QLineEdit *edit, const QString &text);
    static void clickCell(DataGrid *grid, int row, const QString &field);
    static QString cellText(DataGrid *grid, int row, const QString &field);
    static int rowCount(DataGrid *grid);
    // Throws when the program has shown an error since the last check.
    void noErrorSince(const QString &step);

    QDir m_folder;
    QStringList m_errors;
    QStringList m_messages;
    QStringList m_failures;   // of steps run inside a modal dialog's own event loop
    std::function<void(QDialog &)> m_insideModal;
    int m_orderRow = -1;
    // How the next message that offers choices is answered; -1 closes it.
    int m_choiceAnswer = -1;
};
