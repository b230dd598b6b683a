/*
 * Turns the application's events into two signals: `active` while the operator gives input, at
 * most once per kQuietMs, and `away` when the application is hidden or suspended or a window
 * change leaves no window in sight. The constructor listens for application state changes at once;
 * eventFilter sees events only once the object is installed as an event filter.
 */
#include "OperatorActivity.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

OperatorActivity::OperatorActivity(QObject *parent) : QObject(parent)
{
    // The cast fails under a QCoreApplication without a GUI; then only the event filter reports.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
                emit away();
        });
    }
}

bool OperatorActivity::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::WindowActivate:
    case QEvent::ApplicationActivate:
        tellActive();
        break;
    // Minimizing one window is not enough; every top-level window is checked, so one still showing
    // keeps the operator present.
    case QEvent::WindowStateChange:
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow() && outOfSight())
            emit away();
        break;
    default:
        break;
    }
    // Returning false lets each event go on to its target unchanged.
    return false;
}

void OperatorActivity::tellActive()
{
    // The first input always counts, since the timer is not yet valid. Moves at 0, 100 and 300 ms
    // are told at 0 and 300: at 100 only 100 ms have passed.
    if (m_lastTold.isValid() && m_lastTold.elapsed() < kQuietMs)
        return;
    m_lastTold.start();
    emit active();
}

// No window of the program is on the screen: each is hidden or minimized.
bool OperatorActivity::outOfSight()
{
    // With no top-level windows at all the loop finds none showing, and the program counts as out
    // of sight.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (window->isVisible() && !window->isMinimized())
            return false;
    }
    return true;
}
