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
    // Last created first; each global reference is cleared with its instance.
    while (!m_instances.empty()) {
        QObject *o = m_instances.back().get();
        if (o == fArticolCauta) fArticolCauta = nullptr;
        if (o == fProc_Kalvora) fProc_Kalvora = nullptr;
        if (o == fKalvoraImportCmdC) fKalvoraImportCmdC = nullptr;
        if (o == dmCon) dmCon = nullptr;
        if (o == frmLogin) frmLogin = nullptr;
        if (o == fMenuKalvora) fMenuKalvora = nullptr;
        m_instances.pop_back();
    }
}

void KalvoraProgram::createAll()
{
    // The first form is the main window; every other window belongs to it and stays above it.
    fMenuKalvora = new TfMenuKalvora;
    m_instances.emplace_back(fMenuKalvora);
    frmLogin = new TfrmLogin(fMenuKalvora);
    m_instances.emplace_back(frmLogin);
    dmCon = new TdmCon;
    m_instances.emplace_back(dmCon);
    fKalvoraImportCmdC = new TfKalvoraImportCmdC(fMenuKalvora);
    m_instances.emplace_back(fKalvoraImportCmdC);
    fProc_Kalvora = new TfProc_Kalvora(fMenuKalvora);
    m_instances.emplace_back(fProc_Kalvora);
    fArticolCauta = new TfArticolCauta(fMenuKalvora);
    m_instances.emplace_back(fArticolCauta);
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
