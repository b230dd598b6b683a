#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The GUI edge for errors that widgets report instead of showing: grids, data-bound editors and
// their models emit errorOccurred(QString), and this shows each message in the error display.
class ErrorDisplay : public QObject
{
    Q_OBJECT
public:
    // Connects errorOccurred(QString) of the form and of every object under it to the error
    // display, once each (calling it again connects only what was added since). Forms call it at
    // the end of their constructor, after their controls exist.
    static void showErrorsOf(QWidget *form);

public slots:
    void show(const QString &message);

private:
    explicit ErrorDisplay(QObject *parent) : QObject(parent) {}
    static ErrorDisplay *instance();
};
