/*
 * Builds a bare article picker window; pickedArticle returns a null QVariant in every case, which
 * its caller treats as no pick.
 */
#include "import/TfArticolCauta.h"

TfArticolCauta *fArticolCauta = nullptr;

TfArticolCauta::TfArticolCauta(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fArticolCauta"));
    setWindowTitle(QStringLiteral("fArticolCauta"));
    resize(1088, 576);
}

QVariant TfArticolCauta::pickedArticle() const
{
    return QVariant();
}
