#include "retrieval/TfProc_Kalvora.h"

TfProc_Kalvora *fProc_Kalvora = nullptr;

TfProc_Kalvora::TfProc_Kalvora(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fProc_Kalvora"));
    setWindowTitle(QStringLiteral("fProc_Kalvora"));
    resize(628, 442);
}
