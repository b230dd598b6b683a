#pragma once

#include "OrderVersions.h"
#include "PgQuery.h"

#include <QDialog>

class DataGrid;
class QLabel;
class QPushButton;
class QTableWidget;

// The versions of one order as the shop sent them, and beside each other what differs between
// the version its ERP document was made from and the current one, and the document's positions;
// the operator marks a change after the import as seen here. The ERP document stays as it is.
class TfVersiuniComanda : public QDialog
{
    Q_OBJECT
public:
    explicit TfVersiuniComanda(QWidget *parent = nullptr);

    // The use case: the versions (its query feeds the grid), the differences, the mark.
    OrderVersions versions;
    PgQuery &dsVersiuni = versions.dsVersiuni;
    // The positions of the ERP document made from the order.
    PgQuery dsDocPoz;

    QLabel *LabelComanda;
    DataGrid *cxGridVersiuni;
    QLabel *LabelDiferente;
    QLabel *LabelStareDiferente;
    QTableWidget *GridDiferente;
    QLabel *LabelPozitiiKyv;
    DataGrid *cxGridPozitii;
    QLabel *LabelVazuta;
    QPushButton *ButtonMarcheazaVazuta;
    QPushButton *ButtonInchide;

    // Reads the order's versions, differences and positions.
    void showOrder(qint64 idDoc);
    void ButtonMarcheazaVazutaClick();

signals:
    // The change after import of this order was marked seen: its flag is gone.
    void changeSeen(qint64 idDoc);

private:
    void showDifferences();
    void showSeen();
};
