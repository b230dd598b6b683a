/*
 * Shows, in a modal dialog, every import attempt of one order from log_kalvora_import, newest
 * first. The constructor defines the read-only query and grid on the company connection. showOrder
 * must run before the dialog is shown: it sets the heading and reopens the query for the given
 * order.
 */
#include "import/TfIstoricImport.h"

#include "data/TdmCon.h"
#include "platform/Anchors.h"
#include "platform/ErrorDisplay.h"
#include "platform/FormParts.h"
#include "platform/grid/DataGrid.h"
#include "platform/grid/GridTableView.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Anchored rects are given in this size. The grid's right edge is 8 + 964 = 972, which the close
// button also uses, so both keep their margins when the dialog is resized.
const QSize kDesignSize(980, 360);

} // namespace

TfIstoricImport::TfIstoricImport(QWidget *parent)
    : QDialog(parent), dsIstoricImport(&dmCon->conKyv, QStringLiteral("dsIstoricImport"))
{
    setObjectName(QStringLiteral("fIstoricImport"));
    setWindowTitle(QStringLiteral("Istoricul importului comenzii"));
    resize(kDesignSize);

    using F = PgQuery::Field;
    // id desc breaks ties between attempts with the same timestamp, so their order is the same on
    // every read.
    dsIstoricImport.setSql(QStringLiteral(
        "select data_incercare, rezultat, emitent, sursa, kyv_tip_doc, kyv_nr_doc, err from log_kalvora_import "
        "where id_doc = :id_doc order by data_incercare desc, id desc ;"));
    // Typed Int64 so the qint64 from showOrder binds as a bigint id.
    dsIstoricImport.setParamType(QStringLiteral("id_doc"), FieldType::Int64);
    dsIstoricImport.addField(F{QStringLiteral("data_incercare"), FieldType::DateTime});
    dsIstoricImport.addField(F{QStringLiteral("rezultat"), FieldType::String, 10});
    dsIstoricImport.addField(F{QStringLiteral("emitent"), FieldType::String, 100});
    dsIstoricImport.addField(F{QStringLiteral("sursa"), FieldType::String, 64});
    dsIstoricImport.addField(F{QStringLiteral("kyv_tip_doc"), FieldType::String, 7});
    dsIstoricImport.addField(F{QStringLiteral("kyv_nr_doc"), FieldType::String, 15});
    dsIstoricImport.addField(F{QStringLiteral("err"), FieldType::LongText});
    dsIstoricImport.setReadOnly(true);

    // Empty until showOrder writes the order's heading.
    LabelComanda = FormParts::label(this, QStringLiteral("LabelComanda"), QString(), {8, 8}, true);
    cxGrid1 = new DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->tableView()->setObjectName(QStringLiteral("cxGrid1DBTableView1"));
    cxGrid1->setQuery(&dsIstoricImport);
    cxGrid1->setColumns({
        {QStringLiteral("data_incercare"), QStringLiteral("dataIncercare"), 130},
        {QStringLiteral("rezultat"), QStringLiteral("rezultat"), 70},
        {QStringLiteral("emitent"), QStringLiteral("emitent"), 80},
        {QStringLiteral("sursa"), QStringLiteral("program"), 100},
        {QStringLiteral("kyv_tip_doc"), QStringLiteral("kyvTipDoc"), 70},
        {QStringLiteral("kyv_nr_doc"), QStringLiteral("kyvNrDoc"), 80},
        {QStringLiteral("err"), QStringLiteral("eroare"), 400},
    });
    cxGrid1->setReadOnly(true);
    cxGrid1->setGroupByBoxVisible(false);
    cxGrid1->setStyleSheet(dmCon->GridTableViewStyleSheet);
    cxGrid1->setWords(dmCon->GridTableViewWords);
    // Needs both object names already set: the key is "fIstoricImport/cxGrid1", so widths are
    // stored per dialog and grid.
    cxGrid1->setWidthsSettingsKey(objectName() + u'/' + cxGrid1->objectName());
    Anchors::place(cxGrid1, {8, 32, 964, 288}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge, kDesignSize);

    ButtonInchide = FormParts::button(this, QStringLiteral("ButtonInchide"), QStringLiteral("Inchide"));
    // At least 96 pixels, wider when the caption needs it. The left edge is 972 - width (876 for
    // 96), so the button ends where the grid ends.
    const int width = std::max(96, ButtonInchide->sizeHint().width());
    Anchors::place(ButtonInchide, {972 - width, 327, width, 25}, Qt::RightEdge | Qt::BottomEdge, kDesignSize);
    connect(ButtonInchide, &QPushButton::clicked, this, &QDialog::accept);
    // Computed from the anchored children, so it must come after every Anchors::place call.
    setMinimumSize(Anchors::minimumSize(this));
    ErrorDisplay::showErrorsOf(this);
}

void TfIstoricImport::showOrder(qint64 idDoc)
{
    LabelComanda->setText(QStringLiteral("Incercarile de import ale comenzii %1, cea mai noua prima").arg(idDoc));
    // Grows the label to fit the text that now holds the id.
    LabelComanda->adjustSize();
    // Closing first makes open() read again with the new id, so a second showOrder replaces the
    // rows instead of keeping the previous order's.
    dsIstoricImport.close();
    dsIstoricImport.setParam(QStringLiteral("id_doc"), idDoc);
    dsIstoricImport.open();
}
