#include "KalvoraProgram.h"

#include "TfMenuKalvora.h"
#include "TdmCon.h"
#include "TfArticolCauta.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "CaughtError.h"
#include "Dialogs.h"
#include "OperatorActivity.h"
#include "WindowOwner.h"
#include "TfProc_Kalvora.h"

#include <QApplication>

KalvoraProgram::KalvoraProgram() = default;

KalvoraProgram::~KalvoraProgram()
{
    // Last created first; no reference outlives its instance.
    while (!m_instances.empty()) {
        m_instances.back().clearReference();
        m_instances.pop_back();
    }
}

void KalvoraProgram::createAll()
{
    // The first form is the main window; every other window belongs to it and stays above it.
    // The article picker is opened from the import screen and belongs to it: when the picker
    // closes, its owner is the window the system activates again, so the import screen comes
    // back in front rather than the main menu. A modal showing names the window it is opened
    // from as the owner (Dialogs::execModal), and a message box the window the operator is in,
    // else the main menu.
    create(fMenuKalvora);
    WindowOwner::setMainWindow(fMenuKalvora);
    create(frmLogin, fMenuKalvora);
    create(dmCon);
    // The company's session follows the operator: kept while the operator works, let go when
    // the program is out of sight, opened again as the operator comes back.
    auto *activity = new OperatorActivity(dmCon);
    qApp->installEventFilter(activity);
    QObject::connect(activity, &OperatorActivity::active, &dmCon->conKyv, &PgConnection::noteActivity);
    QObject::connect(activity, &OperatorActivity::away, &dmCon->conKyv, &PgConnection::releaseNow);
    create(fKalvoraImportCmdC, fMenuKalvora);
    create(fProc_Kalvora, fMenuKalvora);
    create(fArticolCauta, fKalvoraImportCmdC);
    // Not every window system hands the activation back to the owner when a dialog closes; the
    // main menu must not come out in front of the screen the operator is working in.
    // Opened from a dialog of the screen (the code mapping), the picker hands back to that
    // dialog, which is still modal above the screen.
    QObject::connect(fArticolCauta, &QDialog::finished, fKalvoraImportCmdC, [] {
        if (fKalvoraImportCmdC->isVisible() && !QApplication::activeModalWidget()) {
            fKalvoraImportCmdC->raise();
            fKalvoraImportCmdC->activateWindow();
        }
    });
}

int KalvoraProgram::run(const std::function<void()> &create)
{
    if (const auto error = caughtError(create)) {
        Dialogs::showError(*error);
        return 1;
    }
    fMenuKalvora->show();
    return QApplication::exec();
}
