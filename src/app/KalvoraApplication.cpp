#include "KalvoraApplication.h"

#include "ApplicationTitle.h"
#include "Guarded.h"

#include <QFont>
#include <QIcon>

KalvoraApplication::KalvoraApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle::current());
    // Names the place where each operator's own settings (the grids' column widths) are kept.
    setOrganizationName(QStringLiteral("KYV"));
    setWindowIcon(QIcon(QStringLiteral(":/wkalvora/wkalvora.ico"))); // every window shows the main icon
    // The windows were designed with an 8-point sans-serif face. Where the system substitutes a
    // wider face, each window sizes its labels, buttons and columns from the face it really gets.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);
}

bool KalvoraApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;   // an event whose handler failed counts as not handled
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
