#include "TfArticolCauta.h"

#include "TdmCon.h"
#include "Anchors.h"
#include "Guarded.h"
#include "NamedControls.h"
#include "Placement.h"
#include "DataGrid.h"
#include "GridSpec.h"
#include "GridTableView.h"
#include "GridViewModel.h"

#include <QLabel>
#include <QPushButton>

TfArticolCauta *fArticolCauta = nullptr;

namespace {

const QSize kDesignSize(1088, 576);

using NamedControls::button;

} // namespace

TfArticolCauta::TfArticolCauta(QWidget *parent)
    : QDialog(parent), dsArticol(&dmCon->conKyv, QStringLiteral("dsArticol"))
{
    setObjectName(QStringLiteral("fArticolCauta"));
    setWindowTitle(QStringLiteral("fArticolCauta"));
    resize(kDesignSize);
    createDataComponents();
    createControls();
    setMinimumSize(Anchors::minimumSize(this));
}

TfArticolCauta::~TfArticolCauta() = default;

void TfArticolCauta::createDataComponents()
{
    using F = PgQuery::Field;
    dsArticol.setSql(QStringLiteral(
        "select articol, um, cod_bare, cod_ean, cod_art, da_nu_stocabil, cod_cpv, cod_nc, discontinued "
        "from articol order by articol ;"));
    dsArticol.addField(F{QStringLiteral("articol"), FieldType::String, 200, true});
    dsArticol.addField(F{QStringLiteral("um"), FieldType::String, 5, true});
    dsArticol.addField(F{QStringLiteral("cod_bare"), FieldType::String, 20});
    dsArticol.addField(F{QStringLiteral("cod_ean"), FieldType::String, 20});
    dsArticol.addField(F{QStringLiteral("cod_art"), FieldType::String, 20});
    dsArticol.addField(F{QStringLiteral("da_nu_stocabil"), FieldType::Bool, 0, true});
    dsArticol.addField(F{QStringLiteral("cod_cpv"), FieldType::String, 20});
    dsArticol.addField(F{QStringLiteral("cod_nc"), FieldType::String, 23});
    dsArticol.addField(F{QStringLiteral("discontinued"), FieldType::Bool, 0, true});
    // The picker only chooses; articles are kept elsewhere in the ERP.
    dsArticol.setReadOnly(true);
    // The table's key: "Cauta" reloading the list keeps the operator on the same article.
    dsArticol.setKeyFields({QStringLiteral("articol")});
}

void TfArticolCauta::createControls()
{
    Label2 = NamedControls::heading(this, QStringLiteral("Label2"), QStringLiteral("Articole"), {8, 8});

    // Created in tab order, so the grid is also where the focus lands when the picker shows.
    GridSpec articles;
    articles.name = QStringLiteral("cxGrid1");
    articles.query = &dsArticol;
    articles.columns = {
        {QStringLiteral("articol"), QString(), 330},
        {QStringLiteral("um"), QString(), 40},
        {QStringLiteral("cod_bare"), QString(), 100},
        {QStringLiteral("cod_ean"), QString(), 100},
        {QStringLiteral("cod_art"), QString(), 100},
        {QStringLiteral("da_nu_stocabil"), QString(), 100},
        {QStringLiteral("cod_cpv"), QString(), 80},
        {QStringLiteral("cod_nc"), QString(), 80},
        {QStringLiteral("discontinued"), QString(), 83},
    };
    articles.styleSheet = dmCon->GridTableViewStyleSheet;
    articles.words = dmCon->GridTableViewWords;
    articles.readOnly = true;
    articles.groupByBox = true;
    // Here Enter moves nowhere: the picker's grid is for looking, not for typing row after row.
    articles.enterMovesToNextCell = false;
    cxGrid1 = articles.build(this);
    Anchors::place(cxGrid1, {8, 39, 1072, 494}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge,
                   kDesignSize);

    Button1 = button(this, QStringLiteral("Button1"), QStringLiteral("OK"));
    Anchors::place(Button1, {984, 539, 96, 25}, Qt::RightEdge | Qt::BottomEdge, kDesignSize);

    ButtonCauta = button(this, QStringLiteral("ButtonCauta"), QStringLiteral("Cauta"));
    // After the heading, however wide the face the system gives makes it.
    const int searchWidth = Placement::widthForText(ButtonCauta, 75);
    Anchors::place(ButtonCauta, Placement::followingOnLine(Label2, 8, {112, 8, searchWidth, 25}, searchWidth),
                   Qt::LeftEdge | Qt::TopEdge, kDesignSize);

    setTabOrder(cxGrid1, Button1);
    setTabOrder(Button1, ButtonCauta);

    // There is no cancel button: the close box is the way out without an article.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCauta, &QPushButton::clicked, this, guarded([this] { ButtonCautaClick(); }));
}

void TfArticolCauta::ButtonCautaClick()
{
    dsArticol.load();
}

QVariant TfArticolCauta::pickedArticle() const
{
    // What the grid shows focused is what the operator chose; a listed row is focused as soon as
    // the list has rows, even before any click. A focused group row is no choice, and neither is
    // a list the filter left empty: the query's row would then be one the operator cannot see.
    const QModelIndex focused = cxGrid1->tableView()->currentIndex();
    if (!cxGrid1->hasVisibleCurrentRow() || !focused.isValid()
        || focused.data(GridViewModel::SourceRowRole).toInt() != dsArticol.currentRow())
        return QVariant();
    return dsArticol.fieldValue(QStringLiteral("articol"));
}
