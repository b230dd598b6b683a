#pragma once

#include "PgQuery.h"

#include <QDialog>
#include <QVariant>

class DataGrid;
class QLabel;
class QPushButton;

// The article picker, shown modally from a position of an imported order. It lives for the whole
// run: once "Cauta" has loaded the list, every later showing finds the list, its focused row and
// its filter as the operator left them.
class TfArticolCauta : public QDialog
{
    Q_OBJECT
public:
    explicit TfArticolCauta(QWidget *parent = nullptr);
    ~TfArticolCauta() override;

    // The ERP's articles; closed until "Cauta" is first pressed.
    PgQuery dsArticol;

    QLabel *Label2;
    QPushButton *ButtonCauta;
    DataGrid *cxGrid1;
    QPushButton *Button1;

    void ButtonCautaClick();

    // The article of the grid's focused row; null when the list is closed or empty, or when no
    // article row is focused (all filtered away, a group row focused).
    QVariant pickedArticle() const;

private:
    void createDataComponents();
    void createControls();
};

extern TfArticolCauta *fArticolCauta;
