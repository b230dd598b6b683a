#include "app/KalvoraProgram.h"

#include "app/TfMenuKalvora.h"
#include "data/TdmCon.h"
#include "import/TfArticolCauta.h"
#include "import/TfKalvoraImportCmdC.h"
#include "login/TfrmLogin.h"
#include "platform/AppError.h"
#include "platform/Dialogs.h"
#include "retrieval/TfProc_Kalvora.h"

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
    create(fMenuKalvora);
    create(frmLogin, fMenuKalvora);
    create(dmCon);
    create(fKalvoraImportCmdC, fMenuKalvora);
    create(fProc_Kalvora, fMenuKalvora);
    create(fArticolCauta, fMenuKalvora);
}

int KalvoraProgram::run(const std::function<void()> &create)
{
    try {
        create();
    } catch (const AppError &e) {
        Dialogs::showError(e.message());
        return 1;
    } catch (const std::exception &e) {
        Dialogs::showError(QString::fromUtf8(e.what()));
        return 1;
    }
    fMenuKalvora->show();
    return QApplication::exec();
}
