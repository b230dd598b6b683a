#pragma once

#include "PgQuery.h"

#include <QDialog>

class DataGrid;
class QLabel;
class QPushButton;

// Every import attempt of one order, newest first: when, by whom, from which program, and what
// came of it (the document, or the error of that attempt).
class TfIstoricImport : public QDialog
{
    Q_OBJECT
public:
    explicit TfIstoricImport(QWidget *parent = nullptr);

    PgQuery dsIstoricImport;

    QLabel *LabelComanda;
    DataGrid *cxGrid1;
    QPushButton *ButtonInchide;

    // Reads the order's attempts.
    void showOrder(qint64 idDoc);
};
