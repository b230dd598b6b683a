#include "import/TfKalvoraImportCmdC.h"

TfKalvoraImportCmdC *fKalvoraImportCmdC = nullptr;

TfKalvoraImportCmdC::TfKalvoraImportCmdC(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fKalvoraImportCmdC"));
    setWindowTitle(QStringLiteral("fKalvoraImportCmdC"));
    resize(1303, 722);
}
