/*
 * Sets up the one application object: its name from the current application title, the main icon
 * and an 8-point sans-serif font for every window, and event delivery that turns an AppError or
 * std::exception thrown by any handler into an error dialog.
 */
#include "app/KalvoraApplication.h"

#include "platform/AppError.h"
#include "platform/ApplicationTitle.h"
#include "platform/Dialogs.h"

#include <QFont>
#include <QIcon>

KalvoraApplication::KalvoraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle::current());
    setWindowIcon(QIcon(QStringLiteral(":/wkalvora/wkalvora.ico"))); // every window shows the main icon
    // The windows were laid out for an 8-point sans-serif face.
    QFont font(QStringLiteral("MS Sans Serif"));
    // Where the named face is missing, the hint lets Qt pick another sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
}

bool KalvoraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const AppError &e) {
        Dialogs::showError(e.message());
    } catch (const std::exception &e) {
        Dialogs::showError(QString::fromUtf8(e.what()));
    }
    // Reached only after a caught exception: the event counts as not handled, and the error never
    // leaves the event loop.
    return false;
}
