// wKalvora.docshots FOLDER: logs in to the demo company, fetches its orders, imports one, and
// writes the README's pictures of the main menu, the login dialog, the import screen and the
// article picker into FOLDER. The demo's environment (PGHOST, PGPORT, PGPASSFILE) says where.
#include "KalvoraApplication.h"
#include "KalvoraProgram.h"
#include "DocShots.h"

#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    // The pictures show a first run: no saved login, no column widths an operator of this
    // machine left behind. The settings folder must be chosen before the application exists.
    QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "wKalvora.docshots: no temporary folder for the settings\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    KalvoraApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wKalvora.docshots FOLDER\n");
        return 2;
    }
    KalvoraProgram program;
    DocShots shots(QString::fromLocal8Bit(argv[1]));
    bool done = false;
    const int loop = KalvoraProgram::run([&] {
        program.createAll();
        // The steps start once the main menu shows and the event loop turns.
        QTimer::singleShot(0, [&] {
            done = shots.run();
            QCoreApplication::exit(0);
        });
    });
    return loop != 0 ? loop : (done ? 0 : 1);
}
