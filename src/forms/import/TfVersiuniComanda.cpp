/*
 * Builds a dialog with three parts: the versions grid fed by the query of versions, a table of
 * differences, and a grid of the positions of the ERP document. showOrder loads the versions of
 * one order and reopens the positions query with the order's id. It then fills the differences
 * table and the seen line from what versions now holds. Marking as seen calls versions.markSeen
 * with the current user and refreshes both parts. It emits changeSeen only when at least one
 * version was marked. Both queries use the conKyv connection of dmCon, which must exist before the
 * dialog is built.
 */
#include "TfVersiuniComanda.h"

#include "TdmCon.h"
#include "Anchors.h"
#include "CountText.h"
#include "Guarded.h"
#include "NamedControls.h"
#include "Placement.h"
#include "DataGrid.h"
#include "GridCellText.h"
#include "GridSpec.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {

const QSize kDesignSize(1180, 580);

// The order matches the fields of OrderDifference as showDifferences puts them in cells: what,
// subject, imported, now.
enum Column { What, Subject, Imported, Now, ColumnCount };

} // namespace

TfVersiuniComanda::TfVersiuniComanda(QWidget *parent)
    : QDialog(parent), versions(&dmCon->conKyv), dsDocPoz(&dmCon->conKyv, QStringLiteral("dsDocPozVersiuni"))
{
    setObjectName(QStringLiteral("fVersiuniComanda"));
    setWindowTitle(QStringLiteral("Versiunile comenzii"));
    resize(kDesignSize);

    using F = PgQuery::Field;
    // The positions are the doc_poz rows of the document whose id_doc_kalvora is the order, joined
    // on date, type and number and ordered by scv. If the order has no document, the grid is
    // empty.
    dsDocPoz.setSql(QStringLiteral(
        "select p.scv, p.articol, p.cantitate, p.pret_brut, p.cota_tva from doc d join doc_poz p "
        "on p.data_doc = d.data_doc and p.tip_doc = d.tip_doc and p.nr_doc = d.nr_doc "
        "where d.id_doc_kalvora = :id_doc order by p.scv ;"));
    // The parameter is typed Int64 to take the qint64 id that showOrder passes.
    dsDocPoz.setParamType(QStringLiteral("id_doc"), FieldType::Int64);
    dsDocPoz.addField(F{QStringLiteral("scv"), FieldType::Int32});
    dsDocPoz.addField(F{QStringLiteral("articol"), FieldType::String, 200});
    dsDocPoz.addField(F{QStringLiteral("cantitate"), FieldType::Double});
    dsDocPoz.addField(F{QStringLiteral("pret_brut"), FieldType::Double});
    dsDocPoz.addField(F{QStringLiteral("cota_tva"), FieldType::Double});
    dsDocPoz.setReadOnly(true);

    // Every grid gets the shared style sheet and words and is read-only; each call builds a
    // DataGrid bound to the given query with the given columns.
    const auto grid = [this](const QString &name, PgQuery *query, const QList<GridColumn> &columns) {
        GridSpec design;
        design.name = name;
        design.query = query;
        design.columns = columns;
        design.styleSheet = dmCon->GridTableViewStyleSheet;
        design.words = dmCon->GridTableViewWords;
        design.readOnly = true;
        return design.build(this);
    };
    // Anchored on all four edges, a control grows in both width and height with the window.
    const auto all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

    LabelComanda = NamedControls::label(this, QStringLiteral("LabelComanda"), QString(), {8, 8}, true);
    // The versions keep their height; the comparison below takes what the window gains.
    cxGridVersiuni = grid(QStringLiteral("cxGridVersiuni"), &dsVersiuni,
                          {{QStringLiteral("versiune"), QStringLiteral("versiune"), 70},
                           {QStringLiteral("data_versiune"), QStringLiteral("dataVersiune"), 135},
                           {QStringLiteral("sursa"), QStringLiteral("program"), 110},
                           {QStringLiteral("anulata"), QStringLiteral("anulata"), 65},
                           {QStringLiteral("modificari"), QStringLiteral("modificari"), 220},
                           {QStringLiteral("importata"), QStringLiteral("importata"), 75},
                           {QStringLiteral("curenta"), QStringLiteral("curenta"), 65},
                           {QStringLiteral("vazuta_de"), QStringLiteral("vazutaDe"), 90},
                           {QStringLiteral("vazuta_la"), QStringLiteral("vazutaLa"), 135}});
    // Without the bottom edge, the versions grid only widens.
    Anchors::place(cxGridVersiuni, {8, 30, 1164, 180}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge, kDesignSize);

    LabelDiferente = NamedControls::label(this, QStringLiteral("LabelDiferente"),
                                          QStringLiteral("Versiunea importata fata de cea curenta"), {8, 218}, true);
    LabelStareDiferente = NamedControls::label(this, QStringLiteral("LabelStareDiferente"), QString(), {8, 236});
    // The label spans the 596 width of the differences table and stretches with it, so a long
    // state line has room.
    Anchors::place(LabelStareDiferente, {8, 236, 596, LabelStareDiferente->sizeHint().height()},
                   Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge, kDesignSize);
    GridDiferente = new QTableWidget(0, ColumnCount, this);
    GridDiferente->setObjectName(QStringLiteral("GridDiferente"));
    GridDiferente->setHorizontalHeaderLabels({QStringLiteral("ce"), QStringLiteral("produs / camp"),
                                              QStringLiteral("in versiunea importata"), QStringLiteral("acum")});
    GridDiferente->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridDiferente->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows stay one line high; the full text is in the tooltip set in showDifferences.
    GridDiferente->setWordWrap(false);
    GridDiferente->verticalHeader()->hide();
    GridDiferente->horizontalHeader()->setSectionResizeMode(Subject, QHeaderView::Stretch);
    GridDiferente->horizontalHeader()->setSectionResizeMode(Imported, QHeaderView::Stretch);
    GridDiferente->horizontalHeader()->setSectionResizeMode(Now, QHeaderView::Stretch);
    // The kind column keeps 80 pixels; the three text columns share the rest.
    GridDiferente->setColumnWidth(What, 80);
    // The differences table starts at x 8 with width 596, leaving 8 pixels before the positions
    // grid at x 612.
    Anchors::place(GridDiferente, {8, 256, 596, 274}, all, kDesignSize);

    // The document's positions keep their width at the right; the differences take the rest.
    LabelPozitiiKyv = NamedControls::label(this, QStringLiteral("LabelPozitiiKyv"), QStringLiteral("Pozitii (KYV)"),
                                           {612, 236}, true);
    // Anchored right and top, the caption moves with the positions grid below it.
    Anchors::place(LabelPozitiiKyv, {612, 236, LabelPozitiiKyv->width(), LabelPozitiiKyv->height()},
                   Qt::RightEdge | Qt::TopEdge, kDesignSize);
    cxGridPozitii = grid(QStringLiteral("cxGridPozitii"), &dsDocPoz,
                         {{QStringLiteral("scv"), QStringLiteral("scv"), 40},
                          {QStringLiteral("articol"), QStringLiteral("articol"), 260},
                          {QStringLiteral("cantitate"), QStringLiteral("cantitate"), 70},
                          {QStringLiteral("pret_brut"), QStringLiteral("pret_brut"), 70},
                          {QStringLiteral("cota_tva"), QStringLiteral("cota_tva"), 60}});
    // Without the left edge, the positions grid keeps its 560 width and grows only in height.
    Anchors::place(cxGridPozitii, {612, 256, 560, 274}, Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge, kDesignSize);

    ButtonInchide = NamedControls::button(this, QStringLiteral("ButtonInchide"), QStringLiteral("Inchide"));
    ButtonMarcheazaVazuta = NamedControls::button(this, QStringLiteral("ButtonMarcheazaVazuta"),
                                                  QStringLiteral("Marcheaza ca vazuta"));
    const auto corner = Qt::RightEdge | Qt::BottomEdge;
    Anchors::place(ButtonInchide, Placement::endingAt(1171, 544, Placement::widthForText(ButtonInchide, 96), 25), corner,
                   kDesignSize);
    Anchors::place(ButtonMarcheazaVazuta,
                   Placement::leftOf(ButtonInchide, 8, Placement::widthForText(ButtonMarcheazaVazuta, 140)), corner,
                   kDesignSize);
    LabelVazuta = NamedControls::label(this, QStringLiteral("LabelVazuta"), QString(), {8, 548});
    // The label ends 16 pixels before the mark button, so its text does not run under the buttons
    // as the window widens.
    Anchors::place(LabelVazuta, {8, 548, ButtonMarcheazaVazuta->x() - 16, LabelVazuta->sizeHint().height()},
                   Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge, kDesignSize);

    connect(ButtonMarcheazaVazuta, &QPushButton::clicked, this, guarded([this] { ButtonMarcheazaVazutaClick(); }));
    connect(ButtonInchide, &QPushButton::clicked, this, &QDialog::accept);
    // Its controls keep their places: the designed size is the smallest at which they read.
    setMinimumSize(size());
}

// versions.load must come before showDifferences and showSeen, which read from it. The positions
// query is closed before its parameter is set so that the open runs for the new order.
void TfVersiuniComanda::showOrder(qint64 idDoc)
{
    LabelComanda->setText(QStringLiteral("Versiunile comenzii %1, cea mai veche prima").arg(idDoc));
    LabelComanda->adjustSize();
    versions.load(idDoc);
    dsDocPoz.close();
    dsDocPoz.setParam(QStringLiteral("id_doc"), idDoc);
    dsDocPoz.open();
    showDifferences();
    showSeen();
}

void TfVersiuniComanda::ButtonMarcheazaVazutaClick()
{
    // markSeen returns how many versions it marked; both parts are redrawn so the pending change
    // and the enabled state of the button read again.
    const int marked = versions.markSeen(dmCon->glUser);
    showDifferences();
    showSeen();
    // When nothing was marked, nothing is emitted, so listeners react only to a real change.
    if (marked > 0)
        emit changeSeen(versions.order());
}

void TfVersiuniComanda::showDifferences()
{
    QString state;
    // Three cases: never imported, imported from the current version, or imported from an older
    // version. In the last case the label gives both version numbers and the count of differences.
    if (!versions.hasImportedVersion())
        state = QStringLiteral("Comanda nu a fost importata; se importa asa cum este acum.");
    else if (versions.importedVersion() == versions.currentVersion())
        state = QStringLiteral("Documentul KYV a fost facut din versiunea curenta (%1): nu difera nimic.")
                    .arg(versions.importedVersion());
    else
        state = QStringLiteral("Versiunea importata %1 fata de versiunea curenta %2: %3.")
                    .arg(versions.importedVersion())
                    .arg(versions.currentVersion())
                    .arg(CountText::of(versions.differences().size(), QStringLiteral("diferenta"), QStringLiteral("diferente")));
    LabelStareDiferente->setText(state);

    const QList<OrderDifference> &differences = versions.differences();
    // The row count follows the list, and each cell is replaced on every call, so a second order
    // does not leave rows behind.
    GridDiferente->setRowCount(int(differences.size()));
    for (int r = 0; r < differences.size(); ++r) {
        const OrderDifference &d = differences[r];
        const QStringList cells{d.what, d.subject, d.imported, d.now};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // A value longer than its cell reads whole in its tooltip.
            item->setToolTip(cells[c]);
            GridDiferente->setItem(r, c, item);
        }
    }
}

// Who saw the latest change, and whether one waits to be seen; only a change that waits can be marked.
void TfVersiuniComanda::showSeen()
{
    const OrderVersions::Seen &seen = versions.lastSeen();
    QString text;
    // A pending change takes precedence over the last seen mark. With neither, and a seen version
    // of 0, the label is left empty.
    if (!versions.pendingChange().isEmpty())
        text = QStringLiteral("Comanda %1; schimbarea nu a fost inca marcata ca vazuta.").arg(versions.pendingChange());
    else if (seen.version > 0)
        text = QStringLiteral("Versiunea %1 a fost marcata ca vazuta de %2 la %3.")
                   .arg(seen.version)
                   .arg(seen.by, seen.at.toString(GridCellText::kDateTimeFormat));
    LabelVazuta->setText(text);
    // The button is enabled only while a change waits.
    ButtonMarcheazaVazuta->setEnabled(!versions.pendingChange().isEmpty());
}
