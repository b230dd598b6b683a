#pragma once

#include <QDialog>

// The article picker, shown modally from a position of an imported order.
class TfArticolCauta : public QDialog
{
    Q_OBJECT
public:
    explicit TfArticolCauta(QWidget *parent = nullptr);
};

extern TfArticolCauta *fArticolCauta;
