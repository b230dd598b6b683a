/*
 * Shows one order's import attempts in a read-only grid. The constructor builds the query with its
 * single parameter and its fields, then the label, grid and close button. showOrder is what reads
 * data, so the grid stays empty until it is called with an order id. Each call relabels the dialog
 * and reads the attempts for that id again.
 */
#include "TfIstoricImport.h"

#include "TdmCon.h"
#include "Anchors.h"
#include "NamedControls.h"
#include "Placement.h"
#include "DataGrid.h"
#include "GridSpec.h"

#include <QLabel>
#include <QPushButton>

namespace {

const QSize kDesignSize(980, 360);

} // namespace

TfIstoricImport::TfIstoricImport(QWidget *parent)
    : QDialog(parent), dsIstoricImport(&dmCon->conKyv, QStringLiteral("dsIstoricImport"))
{
    setObjectName(QStringLiteral("fIstoricImport"));
    setWindowTitle(QStringLiteral("Istoricul importului comenzii"));
    resize(kDesignSize);

    using F = PgQuery::Field;
    // The second key, id descending, orders attempts logged at the same moment so the newest still
    // comes first.
    dsIstoricImport.setSql(QStringLiteral(
        "select data_incercare, rezultat, emitent, sursa, kyv_tip_doc, kyv_nr_doc, err from log_kalvora_import "
        "where id_doc = :id_doc order by data_incercare desc, id desc ;"));
    // Typed to match the qint64 that showOrder passes.
    dsIstoricImport.setParamType(QStringLiteral("id_doc"), FieldType::Int64);
    dsIstoricImport.addField(F{QStringLiteral("data_incercare"), FieldType::DateTime});
    dsIstoricImport.addField(F{QStringLiteral("rezultat"), FieldType::String, 10});
    dsIstoricImport.addField(F{QStringLiteral("emitent"), FieldType::String, 100});
    dsIstoricImport.addField(F{QStringLiteral("sursa"), FieldType::String, 64});
    dsIstoricImport.addField(F{QStringLiteral("kyv_tip_doc"), FieldType::String, 7});
    dsIstoricImport.addField(F{QStringLiteral("kyv_nr_doc"), FieldType::String, 15});
    dsIstoricImport.addField(F{QStringLiteral("err"), FieldType::LongText});
    dsIstoricImport.setReadOnly(true);

    // Starts without text; showOrder gives it its caption and resizes it to fit.
    LabelComanda = NamedControls::label(this, QStringLiteral("LabelComanda"), QString(), {8, 8}, true);
    GridSpec history;
    history.name = QStringLiteral("cxGrid1");
    history.query = &dsIstoricImport;
    history.columns = {
        {QStringLiteral("data_incercare"), QStringLiteral("dataIncercare"), 130},
        {QStringLiteral("rezultat"), QStringLiteral("rezultat"), 70},
        {QStringLiteral("emitent"), QStringLiteral("emitent"), 80},
        {QStringLiteral("sursa"), QStringLiteral("program"), 100},
        {QStringLiteral("kyv_tip_doc"), QStringLiteral("kyvTipDoc"), 70},
        {QStringLiteral("kyv_nr_doc"), QStringLiteral("kyvNrDoc"), 80},
        {QStringLiteral("err"), QStringLiteral("eroare"), 400},
    };
    history.styleSheet = dmCon->GridTableViewStyleSheet;
    history.words = dmCon->GridTableViewWords;
    history.readOnly = true;
    cxGrid1 = history.build(this);
    // Anchored on all four edges, so the grid takes up any size the dialog gains.
    Anchors::place(cxGrid1, {8, 32, 964, 288}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge, kDesignSize);

    ButtonInchide = NamedControls::button(this, QStringLiteral("ButtonInchide"), QStringLiteral("Inchide"));
    Anchors::place(ButtonInchide, Placement::endingAt(971, 327, Placement::widthForText(ButtonInchide, 96), 25),
                   Qt::RightEdge | Qt::BottomEdge, kDesignSize);
    // The only button accepts the dialog; the window's close box is the other way out.
    connect(ButtonInchide, &QPushButton::clicked, this, &QDialog::accept);
    // Computed last, once every control is placed, so the minimum covers them all.
    setMinimumSize(Anchors::minimumSize(this));
}

void TfIstoricImport::showOrder(qint64 idDoc)
{
    LabelComanda->setText(QStringLiteral("Incercarile de import ale comenzii %1, cea mai noua prima").arg(idDoc));
    // The caption's length changes with the id, so the label is resized to its new text.
    LabelComanda->adjustSize();
    // The query is closed, given the new id and opened again, so each call reads the given order's
    // attempts instead of keeping the previous order's rows.
    dsIstoricImport.close();
    dsIstoricImport.setParam(QStringLiteral("id_doc"), idDoc);
    dsIstoricImport.open();
}
