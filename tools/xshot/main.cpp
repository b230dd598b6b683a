// wk-xshot FILE.png: writes what the X display in $DISPLAY shows, window decorations included.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: wk-xshot FILE.png\n";
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        err << "wk-xshot: no screen\n";
        return 1;
    }
    // Window 0 is the root window: the whole screen as a window manager drew it.
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        err << "wk-xshot: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
