#include "import/TfKalvoraImportCmdC.h"

#include "data/TdmCon.h"
#include "import/TfArticolCauta.h"
#include "import/TfIstoricImport.h"
#include "import/TfMapareArticole.h"
#include "platform/AppError.h"
#include "platform/CountText.h"
#include "platform/Anchors.h"
#include "platform/Dialogs.h"
#include "platform/ErrorDisplay.h"
#include "platform/FormParts.h"
#include "platform/Guarded.h"
#include "platform/grid/DataGrid.h"
#include "platform/grid/DbCalcEdit.h"
#include "platform/grid/DbDateEdit.h"
#include "platform/grid/DbMemo.h"
#include "platform/grid/GridFilter.h"
#include "platform/grid/GridTableView.h"
#include "retrieval/TfProc_Kalvora.h"

#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

TfKalvoraImportCmdC *fKalvoraImportCmdC = nullptr;

// A window of its own, owned by the main menu. Of the window types X11 names the owner
// (WM_TRANSIENT_FOR) only for dialog-like ones: a plain window would be drawn under the main menu
// when the menu is clicked. It keeps the buttons of a normal window.
TfKalvoraImportCmdC::TfKalvoraImportCmdC(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      dsLogKalvora(&dmCon->conKyv, QStringLiteral("dsLogKalvora")),
      dsLogKalvoraPozitii(&dmCon->conKyv, QStringLiteral("dsLogKalvoraPozitii")),
      dsDocPoz(&dmCon->conKyv, QStringLiteral("dsDocPoz")),
      dsConfigKalvora(&dmCon->conKyv, QStringLiteral("dsConfigKalvora")),
      importer(&dmCon->conKyv),
      mapping(&dmCon->conKyv)
{
    setObjectName(QStringLiteral("fKalvoraImportCmdC"));
    setWindowTitle(QStringLiteral("fKalvoraImportCmdC"));
    resize(1303, 722);
    createDataComponents();
    createControls();
    configureGrids();
    setMinimumSize(Anchors::minimumSize(this));
    ErrorDisplay::showErrorsOf(this);
    // Enter in the start-date box searches. Queued: the box takes the typed date first.
    connect(cxDateEditDataIncep->lineEdit(), &QLineEdit::returnPressed, this,
            guarded([this] { ButtonCautaClick(); }), Qt::QueuedConnection);
}

TfKalvoraImportCmdC::~TfKalvoraImportCmdC() = default;

void TfKalvoraImportCmdC::createDataComponents()
{
    using F = PgQuery::Field;

    dsLogKalvora.setSql(QStringLiteral(
        "select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, kyv_tip_doc, "
        "kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd from view_log_kalvora where "
        "cast(data_confirmare_cmd_c as date) between :pDataIncep and current_date order by id_doc desc ;"));
    dsLogKalvora.setParamType(QStringLiteral("pDataIncep"), FieldType::Date);
    dsLogKalvora.addField(F{QStringLiteral("id_doc"), FieldType::Int64, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("data_confirmare_cmd_c"), FieldType::DateTime, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("err_la_import"), FieldType::LongText});
    dsLogKalvora.addField(F{QStringLiteral("data_log"), FieldType::DateTime, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("data_creare"), FieldType::Date, 0, false, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_data_doc"), FieldType::Date, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_tip_doc"), FieldType::String, 7, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_nr_doc"), FieldType::String, 15, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_partener"), FieldType::String, 100});
    dsLogKalvora.addField(F{QStringLiteral("id_doc_extern"), FieldType::LongText});
    dsLogKalvora.addField(F{QStringLiteral("sursa_cmd"), FieldType::LongText});
    dsLogKalvora.setKeyFields({QStringLiteral("id_doc")});
    // The rows of the orders a bulk import has just done: the screen shows them as a refresh
    // would, without reading the whole list again after every order.
    dsLogKalvora.setRowsRefreshSql(QStringLiteral(
        "select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, kyv_tip_doc, "
        "kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd from view_log_kalvora "
        "where id_doc = any(cast(:ids as bigint[])) ;"));
    // Rows come from a view that joins the ERP document: the list is for reading.
    dsLogKalvora.setReadOnly(true);

    dsLogKalvoraPozitii.setSql(QStringLiteral(
        "select * from ( select cast(cmd_c_json::json->>'order_id' as bigint) as order_id, "
        "json_array_elements(cmd_c_json::json->'products')::json->>'name' as name, "
        "cast(json_array_elements(cmd_c_json::json->'products')::json->>'quantity' as double precision) as quantity, "
        "cast(json_array_elements(cmd_c_json::json->'products')::json->>'price_brutto' as double precision) as price_brutto, "
        "cast(json_array_elements(cmd_c_json::json->'products')::json->>'tax_rate' as double precision) as tax_rate, "
        "json_array_elements(cmd_c_json::json->'products')::json->>'ean' as ean, "
        "json_array_elements(cmd_c_json::json->'products')::json->>'sku' as sku, "
        "cast(nullif(cmd_c_json::json->>'delivery_price', '') as double precision) as delivery_price, "
        "cmd_c_json::json->>'currency' as currency from log_kalvora ) as a where a.order_id = :id_doc ;"));
    dsLogKalvoraPozitii.setParamType(QStringLiteral("id_doc"), FieldType::Int32);
    for (const auto &[name, type] : std::initializer_list<std::pair<const char *, FieldType>>{
             {"order_id", FieldType::Int64}, {"name", FieldType::LongText}, {"quantity", FieldType::Double},
             {"price_brutto", FieldType::Double}, {"tax_rate", FieldType::Double}, {"ean", FieldType::LongText},
             {"sku", FieldType::LongText}, {"delivery_price", FieldType::Double}, {"currency", FieldType::LongText}})
        dsLogKalvoraPozitii.addField(F{QString::fromLatin1(name), type, 0, false, true});
    dsLogKalvoraPozitii.setReadOnly(true);
    dsLogKalvoraPozitii.setMaster(&dsLogKalvora, {{QStringLiteral("id_doc"), QStringLiteral("id_doc")}});

    dsDocPoz.setSql(QStringLiteral(
        "select data_doc, tip_doc, nr_doc, scv, articol from doc_poz where data_doc = :kyv_data_doc and "
        "tip_doc = :kyv_tip_doc and nr_doc = :kyv_nr_doc order by scv ;"));
    dsDocPoz.setParamType(QStringLiteral("kyv_data_doc"), FieldType::Date);
    dsDocPoz.addField(F{QStringLiteral("data_doc"), FieldType::Date, 0, true, true});
    dsDocPoz.addField(F{QStringLiteral("tip_doc"), FieldType::String, 7, true, true});
    dsDocPoz.addField(F{QStringLiteral("nr_doc"), FieldType::String, 15, true, true});
    dsDocPoz.addField(F{QStringLiteral("scv"), FieldType::Int32, 0, true, true});
    dsDocPoz.addField(F{QStringLiteral("articol"), FieldType::String, 200, true});
    dsDocPoz.setUpdateTable(QStringLiteral("doc_poz"));
    dsDocPoz.setKeyFields({QStringLiteral("data_doc"), QStringLiteral("tip_doc"), QStringLiteral("nr_doc"),
                           QStringLiteral("scv")});
    dsDocPoz.setMaster(&dsLogKalvora, {{QStringLiteral("kyv_data_doc"), QStringLiteral("kyv_data_doc")},
                                       {QStringLiteral("kyv_tip_doc"), QStringLiteral("kyv_tip_doc")},
                                       {QStringLiteral("kyv_nr_doc"), QStringLiteral("kyv_nr_doc")}});

    OrderFetch::configureConfigQuery(dsConfigKalvora);
}

namespace {

const QSize kDesignSize(1303, 722);
const char kStopFetch[] = "Opreste preluarea";
const char kStopImport[] = "Opreste importul";

using FormParts::button;
using FormParts::label;

// The windows were designed in one face; the system may give a wider one. A control that follows
// a label or button on its line starts `gap` pixels after it when that one grew, and gives up width
// to keep its designed right edge, as long as it keeps `minWidth`.
QRect after(const QWidget *before, int gap, QRect designed, int minWidth)
{
    const int left = std::max(designed.left(), before->geometry().right() + 1 + gap);
    const int right = std::max(designed.right(), left + minWidth - 1);
    designed.setLeft(left);
    designed.setRight(right);
    return designed;
}

// A button's text needs its size hint; the designed size stays when it is larger.
int buttonWidth(const QPushButton *b, int designed)
{
    return std::max(designed, b->sizeHint().width());
}

DataGrid *grid(QWidget *parent, const QString &name, PgQuery *query)
{
    auto *g = new DataGrid(parent);
    g->setObjectName(name);
    g->tableView()->setObjectName(name + QStringLiteral("DBTableView1"));
    g->setQuery(query);
    g->setStyleSheet(dmCon->GridTableViewStyleSheet);
    g->setWords(dmCon->GridTableViewWords);
    g->setEnterMovesToNextCell(true);
    return g;
}

} // namespace

void TfKalvoraImportCmdC::createControls()
{
    const auto bottom = Qt::LeftEdge | Qt::BottomEdge;

    Label2 = label(this, QStringLiteral("Label2"), QStringLiteral("Import comenzi clienti Kalvora"), {8, 0}, true,
                   Qt::red);
    QFont heading = Label2->font();
    heading.setPointSizeF(heading.pointSizeF() * 1.5);
    Label2->setFont(heading);
    Label2->adjustSize();

    GroupBox1 = new QGroupBox(QStringLiteral("Vizualizare comenzi preluate"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setStyleSheet(QStringLiteral("QGroupBox#GroupBox1 { font-weight: bold; }"));
    GroupBox1->setGeometry(8, 27, 289, 45);
    Label7 = label(GroupBox1, QStringLiteral("Label7"), QStringLiteral("Incepand cu data"), {7, 19});
    cxDateEditDataIncep = new DbDateEdit(GroupBox1);
    cxDateEditDataIncep->setObjectName(QStringLiteral("cxDateEditDataIncep"));
    cxDateEditDataIncep->setGeometry(after(Label7, 4, {104, 16, 89, 21}, 89));
    ButtonCauta = button(GroupBox1, QStringLiteral("ButtonCauta"), QStringLiteral("Cauta"));
    ButtonCauta->setGeometry(after(cxDateEditDataIncep, 6, {199, 15, 83, 25}, ButtonCauta->sizeHint().width()));
    GroupBox1->resize(std::max({289, ButtonCauta->geometry().right() + 8, GroupBox1->minimumSizeHint().width()}),
                      GroupBox1->height());

    ButtonPreluareCmdKalvora = button(this, QStringLiteral("ButtonPreluareCmdKalvora"),
                                      QStringLiteral("Preia comenzi noi din Kalvora"));
    ButtonPreluareCmdKalvora->setGeometry(
        after(GroupBox1, 8, {320, 42, buttonWidth(ButtonPreluareCmdKalvora, 193), 25}, 193));
    ButtonImportaCmd = button(this, QStringLiteral("ButtonImportaCmd"), QStringLiteral("Importa comanda curenta in KYV"));
    ButtonImportaCmd->setGeometry(after(ButtonPreluareCmdKalvora, 8, {536, 42, buttonWidth(ButtonImportaCmd, 217), 25}, 217));
    ButtonImportaToateCmd = button(this, QStringLiteral("ButtonImportaToateCmd"),
                                   QStringLiteral("Importa toate comenzile in KYV"));
    ButtonImportaToateCmd->setGeometry(
        after(ButtonImportaCmd, 8, {776, 42, buttonWidth(ButtonImportaToateCmd, 217), 25}, 217));

    LabelArata = label(this, QStringLiteral("LabelArata"), QStringLiteral("Arata:"), {8, 80});
    QWidget *previous = LabelArata;
    const struct { QPushButton **button; const char *name; QString text; } views[] = {
        {&ButtonArataToate, "ButtonArataToate", QStringLiteral("Toate")},
        {&ButtonArataNeimportate, "ButtonArataNeimportate", QStringLiteral("Neimportate")},
        {&ButtonArataEsuate, "ButtonArataEsuate", QStringLiteral("Esuate")},
        {&ButtonArataImportate, "ButtonArataImportate", QStringLiteral("Importate")},
        {&ButtonArataNoi, "ButtonArataNoi", QStringLiteral("Noi la ultima preluare")},
    };
    for (const auto &view : views) {
        *view.button = button(this, QLatin1String(view.name), view.text);
        (*view.button)->setGeometry(after(previous, 6, {0, 75, 0, 23}, buttonWidth(*view.button, 70)));
        previous = *view.button;
    }

    // What can be done for the current order beyond importing it, at the row's right end.
    ButtonIstoricImport = button(this, QStringLiteral("ButtonIstoricImport"), QStringLiteral("Istoric importuri"));
    const int historyWidth = buttonWidth(ButtonIstoricImport, 120);
    Anchors::place(ButtonIstoricImport, {1289 - historyWidth, 75, historyWidth, 23}, Qt::RightEdge | Qt::TopEdge, kDesignSize);
    ButtonAsociazaArticole = button(this, QStringLiteral("ButtonAsociazaArticole"),
                                    QStringLiteral("Asociaza articole pentru coduri necunoscute..."));
    const int mapWidth = buttonWidth(ButtonAsociazaArticole, 120);
    Anchors::place(ButtonAsociazaArticole, {ButtonIstoricImport->x() - 6 - mapWidth, 75, mapWidth, 23},
                   Qt::RightEdge | Qt::TopEdge, kDesignSize);

    // While the fetch or the bulk import runs, what it is at and the way to stop it take the place
    // of the current order's buttons, which cannot act meanwhile.
    ButtonOpresteImport = button(this, QStringLiteral("ButtonOpresteImport"), QString::fromLatin1(kStopFetch));
    const int stopWidth = std::max(buttonWidth(ButtonOpresteImport, 99),
                                   ButtonOpresteImport->fontMetrics().horizontalAdvance(QString::fromLatin1(kStopImport)) + 16);
    Anchors::place(ButtonOpresteImport, {1289 - stopWidth + 1, 75, stopWidth, 23}, Qt::RightEdge | Qt::TopEdge, kDesignSize);
    ButtonOpresteImport->hide();
    LabelProgresImport = label(this, QStringLiteral("LabelProgresImport"), QString(), {0, 79});
    // Room for the longest it says: a page awaited for as long as the service may take.
    LabelProgresImport->setMinimumWidth(LabelProgresImport->fontMetrics().horizontalAdvance(
        QStringLiteral("Pagina 9999: se asteapta raspunsul serviciului de 60 de secunde")));
    const int progressLeft = previous->geometry().right() + 16;
    Anchors::place(LabelProgresImport,
                   {progressLeft, 79, ButtonOpresteImport->x() - 8 - progressLeft, LabelProgresImport->sizeHint().height()},
                   Qt::LeftEdge | Qt::RightEdge | Qt::TopEdge, kDesignSize);
    LabelProgresImport->hide();

    cxGrid1 = grid(this, QStringLiteral("cxGrid1"), &dsLogKalvora);
    // However small the window, the list shows a few orders.
    cxGrid1->setMinimumHeight(cxGrid1->minimumSizeHint().height()
                              + 6 * cxGrid1->tableView()->verticalHeader()->defaultSectionSize());
    Anchors::place(cxGrid1, {8, 103, 1281, 410}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge,
                   kDesignSize);

    Label4 = label(this, QStringLiteral("Label4"), QStringLiteral("delivery_price"), {8, 521}, true, Qt::red);
    Anchors::place(Label4, Label4->geometry(), bottom, kDesignSize);
    cxDBCalcEdit1 = new DbCalcEdit(this);
    cxDBCalcEdit1->setObjectName(QStringLiteral("cxDBCalcEdit1"));
    cxDBCalcEdit1->setDataField(&dsLogKalvoraPozitii, QStringLiteral("delivery_price"));
    // The delivery price is a short number, but a whole one: the edit keeps room for the widest
    // price a shop charges for delivery beside its calculator button.
    const int priceWidth = cxDBCalcEdit1->lineEdit()->fontMetrics().horizontalAdvance(QStringLiteral("99999.99"))
                           + cxDBCalcEdit1->dropDownButton()->sizeHint().width() + 12;
    Anchors::place(cxDBCalcEdit1, after(Label4, 4, {92, 518, std::max(59, priceWidth), 21}, priceWidth), bottom, kDesignSize);
    Label5 = label(this, QStringLiteral("Label5"), QStringLiteral("currency"), {161, 522});
    Label5->move(after(cxDBCalcEdit1, 10, Label5->geometry(), Label5->width()).topLeft());
    Anchors::place(Label5, Label5->geometry(), bottom, kDesignSize);
    cxDBMemo2 = new DbMemo(this);
    cxDBMemo2->setObjectName(QStringLiteral("cxDBMemo2"));
    cxDBMemo2->setDataField(&dsLogKalvoraPozitii, QStringLiteral("currency"));
    Anchors::place(cxDBMemo2, after(Label5, 4, {211, 519, 49, 23}, 40), bottom, kDesignSize);
    Label1 = label(this, QStringLiteral("Label1"), QStringLiteral("errLaImport"), {266, 522});
    Label1->move(after(cxDBMemo2, 6, Label1->geometry(), Label1->width()).topLeft());
    Anchors::place(Label1, Label1->geometry(), bottom, kDesignSize);
    cxDBMemo1 = new DbMemo(this);
    cxDBMemo1->setObjectName(QStringLiteral("cxDBMemo1"));
    cxDBMemo1->setDataField(&dsLogKalvora, QStringLiteral("err_la_import"));
    cxDBMemo1->setVerticalScrollBarShown(true);
    Anchors::place(cxDBMemo1, after(Label1, 4, {334, 519, 955, 35}, 300), Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge,
                   kDesignSize);

    Label3 = label(this, QStringLiteral("Label3"), QStringLiteral("Pozitii (KalVora)"), {8, 554}, true);
    Anchors::place(Label3, Label3->geometry(), bottom, kDesignSize);
    cxGrid2 = grid(this, QStringLiteral("cxGrid2"), &dsLogKalvoraPozitii);
    Anchors::place(cxGrid2, {8, 571, 686, 143}, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge, kDesignSize);
    Label6 = label(this, QStringLiteral("Label6"), QStringLiteral("Pozitii (KYV)"), {700, 554}, true);
    Anchors::place(Label6, Label6->geometry(), Qt::RightEdge | Qt::BottomEdge, kDesignSize);
    cxGrid3 = grid(this, QStringLiteral("cxGrid3"), &dsDocPoz);
    Anchors::place(cxGrid3, {700, 571, 589, 143}, Qt::RightEdge | Qt::BottomEdge, kDesignSize);

    setTabOrder(ButtonPreluareCmdKalvora, cxGrid1);
    setTabOrder(cxGrid1, ButtonImportaCmd);
    setTabOrder(ButtonImportaCmd, cxDBMemo1);
    setTabOrder(cxDBMemo1, cxGrid2);
    setTabOrder(cxGrid2, cxDBCalcEdit1);
    setTabOrder(cxDBCalcEdit1, cxDBMemo2);
    setTabOrder(cxDBMemo2, cxGrid3);
    setTabOrder(cxGrid3, ButtonImportaToateCmd);
    setTabOrder(ButtonImportaToateCmd, ButtonCauta);
    setTabOrder(ButtonCauta, cxDateEditDataIncep);

    connect(ButtonCauta, &QPushButton::clicked, this, guarded([this] { ButtonCautaClick(); }));
    connect(ButtonPreluareCmdKalvora, &QPushButton::clicked, this, guarded([this] { ButtonPreluareCmdKalvoraClick(); }));
    connect(ButtonImportaCmd, &QPushButton::clicked, this, guarded([this] { ButtonImportaCmdClick(); }));
    connect(ButtonImportaToateCmd, &QPushButton::clicked, this, guarded([this] { ButtonImportaToateCmdClick(); }));
    connect(ButtonOpresteImport, &QPushButton::clicked, this, [this] { askStop(); });
    connect(ButtonAsociazaArticole, &QPushButton::clicked, this, guarded([this] { ButtonAsociazaArticoleClick(); }));
    connect(ButtonIstoricImport, &QPushButton::clicked, this, guarded([this] { ButtonIstoricImportClick(); }));
    connect(ButtonArataToate, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::All); }));
    connect(ButtonArataNeimportate, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::NotImported); }));
    connect(ButtonArataEsuate, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::Failed); }));
    connect(ButtonArataImportate, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::Imported); }));
    connect(ButtonArataNoi, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::NewInLastFetch); }));
}

void TfKalvoraImportCmdC::configureGrids()
{
    cxGrid1->setColumns({
        {QStringLiteral("id_doc"), QStringLiteral("idDocKalVora"), 110},
        {QStringLiteral("sursa_cmd"), QStringLiteral("sursaDoc"), 72},
        {QStringLiteral("id_doc_extern"), QStringLiteral("sursaIdDoc"), 112},
        {QStringLiteral("data_creare"), QStringLiteral("dataCreare"), 90},
        {QStringLiteral("data_confirmare_cmd_c"), QStringLiteral("dataConfirmare"), 115},
        {QStringLiteral("err_la_import"), QStringLiteral("errLaImport"), 160},
        {QStringLiteral("kyv_data_doc"), QStringLiteral("kyvDataDoc"), 90},
        {QStringLiteral("kyv_tip_doc"), QStringLiteral("kyvTipDoc"), 90},
        {QStringLiteral("kyv_nr_doc"), QStringLiteral("kyvNrDoc"), 90},
        {QStringLiteral("kyv_partener"), QStringLiteral("kyvPartener"), 160},
        {QStringLiteral("data_log"), QStringLiteral("dataLog"), 115},
    });
    cxGrid1->setGroupByBoxVisible(true);

    cxGrid2->setColumns({
        {QStringLiteral("name"), QString(), 216},
        {QStringLiteral("quantity"), QString(), 59},
        {QStringLiteral("price_brutto"), QString(), 76},
        {QStringLiteral("tax_rate"), QString(), 54},
        {QStringLiteral("ean"), QString(), 115},
        {QStringLiteral("sku"), QString(), 115},
    });
    cxGrid2->setGroupByBoxVisible(false);

    GridColumn articol(QStringLiteral("articol"), QString(), 526);
    articol.onEllipsis = [this] { cxGrid3DBTableView1articolPropertiesButtonClick(); };
    cxGrid3->setColumns({GridColumn(QStringLiteral("scv"), QString(), 33), articol});
    cxGrid3->setGroupByBoxVisible(false);

    // Each operator's own column widths come back at the next start.
    for (DataGrid *g : {cxGrid1, cxGrid2, cxGrid3})
        g->setWidthsSettingsKey(objectName() + u'/' + g->objectName());
}

// A view sets the filters of the status columns and keeps the operator's filters on the others.
// The list comes first: before any search, a view lists from the date in the box as "Cauta" does.
void TfKalvoraImportCmdC::showOrders(OrderView view)
{
    GridFilter document, error, logged;
    switch (view) {
    case OrderView::All:
        break;
    case OrderView::NotImported:
        document = GridFilter::empty();
        break;
    case OrderView::Failed:
        document = GridFilter::empty();
        error = GridFilter::filled();
        break;
    case OrderView::Imported:
        document = GridFilter::filled();
        break;
    case OrderView::NewInLastFetch: {
        const QString start = OrderFetch::lastFetchStart(dmCon->conKyv);
        if (start.isEmpty())
            throw AppError(QStringLiteral("Nu s-a facut inca nicio preluare de comenzi noi."));
        logged = GridFilter::atLeast(start);
        break;
    }
    }
    if (!dsLogKalvora.isOpen())
        ButtonCautaClick();
    cxGrid1->setFilter(QStringLiteral("kyv_nr_doc"), document);
    cxGrid1->setFilter(QStringLiteral("err_la_import"), error);
    cxGrid1->setFilter(QStringLiteral("data_log"), logged);
}

void TfKalvoraImportCmdC::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // While the screen is shown, the operator's return after a long pause opens the session
    // before the click that needs it.
    dmCon->conKyv.setConnectAhead(true);
    runGuarded([this] { FormShow(); });
}

void TfKalvoraImportCmdC::hideEvent(QHideEvent *event)
{
    dmCon->conKyv.setConnectAhead(false);
    QWidget::hideEvent(event);
}

// Hiding the screen stores what the operator changed; a refusal keeps the screen open with the
// position still in edit, so nothing is lost silently.
void TfKalvoraImportCmdC::closeEvent(QCloseEvent *event)
{
    // The close box during a fetch or a bulk import stops it; the screen closes as soon as it
    // has stopped, with what was done kept.
    if (m_busy) {
        event->ignore();
        m_closeWhenStopped = true;
        askStop();
        return;
    }
    try {
        postPendingEdits();
        event->accept();
        // Closed, the screen needs no session: none is kept for the idle delay.
        dmCon->conKyv.releaseNow();
    } catch (const AppError &e) {
        event->ignore();
        Dialogs::showError(e.message());
    }
}

void TfKalvoraImportCmdC::postPendingEdits()
{
    cxGrid3->tableView()->finishEditing(true);   // text typed into an open cell is the change
    dsDocPoz.checkBrowse();
}

void TfKalvoraImportCmdC::FormShow()
{
    cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-10));
}

void TfKalvoraImportCmdC::ButtonCautaClick()
{
    // An empty start date lists nothing: the parameter stays null.
    dsLogKalvora.setParam(QStringLiteral("pDataIncep"), cxDateEditDataIncep->date());
    loadList();
}

// The list with its two details: however the list was opened, the details follow its current
// order. Two round trips: the list, then both details together.
void TfKalvoraImportCmdC::loadList()
{
    dsLogKalvora.load();
    dsLogKalvora.openDetails();
}

// Imports the list's current order. An error of the import itself is not shown: its text is stored
// with the order, where the operator reads it in the list and in the error memo.
void TfKalvoraImportCmdC::ButtonImportaCmdClick()
{
    const OrderImport::Result result = importer.importOrder(currentOrderToImport(), dmCon->glUser);
    // In a view of the orders not imported the order now has a document: it stays in sight, with
    // its outcome, until the operator moves on. Only its row and details are read again, in one
    // round trip: the import changed nothing else, and the document it made is what the
    // positions are read by.
    cxGrid1->keepCurrentRowListed();
    QHash<QString, QVariant> made;
    if (result.outcome == OrderImport::Outcome::Imported && !result.lookedUp) {
        for (const QString &field : {QStringLiteral("kyv_data_doc"), QStringLiteral("kyv_tip_doc"), QStringLiteral("kyv_nr_doc")})
            made.insert(field, o_kalvora_doc_cmd_c_ins.outValue(field));
    }
    dsLogKalvora.refreshCurrentRow(made);
}

// An order the filter row hides is no current order: the actions act on what the grid shows.
qint64 TfKalvoraImportCmdC::currentOrder() const
{
    if (dsLogKalvora.recordCount() == 0 || !cxGrid1->hasVisibleCurrentRow())
        throw AppError(QStringLiteral("Nu aveti inregistrari."));
    return dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong();
}

qint64 TfKalvoraImportCmdC::currentOrderToImport() const
{
    const qint64 id = currentOrder();
    if (!dsLogKalvora.fieldIsNull(QStringLiteral("kyv_nr_doc")))
        throw AppError(QStringLiteral("Comanda exista in KYV."));
    return id;
}

// The codes of the current order that no article stands for get their articles from the operator;
// the order is imported again, and then, if the operator wants, every listed order that those
// codes mend.
void TfKalvoraImportCmdC::ButtonAsociazaArticoleClick()
{
    const qint64 id = currentOrderToImport();
    const QList<ArticleMapping::Product> unknown = mapping.unknownProducts(id);
    if (unknown.isEmpty() && mapping.productCount(id) == 0)
        throw AppError(QStringLiteral("Comanda %1 nu are produse: nu are ce articole asocia si nu se poate "
                                      "completa aici. Magazinul trebuie sa o retrimita cu produsele ei.").arg(id));
    if (unknown.isEmpty())
        throw AppError(QStringLiteral("Toate produsele comenzii %1 au articol in KYV.").arg(id));
    TfMapareArticole dialog(this);
    dialog.setOrder(id, unknown);
    if (Dialogs::execModal(dialog) != QDialog::Accepted)
        return;
    const ArticleMapping::Mended mended = mapping.mapAndImport(importer, id, dialog.picks(), dmCon->glUser, visibleOrderIds());
    cxGrid1->keepCurrentRowListed();
    dsLogKalvora.refresh();
    if (mended.result.outcome == OrderImport::Outcome::Failed)
        throw AppError(QStringLiteral("Articolele au fost asociate, dar comanda %1 tot nu s-a importat: %2").arg(id).arg(mended.result.error));

    const QList<qint64> &others = mended.others;
    const QString imported = QStringLiteral("Articolele au fost asociate si comanda %1 a fost importata.").arg(id);
    if (others.isEmpty()) {
        Dialogs::showMessage(imported);
        return;
    }
    const QString offer = QStringLiteral("%1\n%2 alte comenzi din lista au esuat pe aceleasi coduri si acum au toate articolele. "
                                         "Le importati acum?").arg(imported).arg(others.size());
    if (Dialogs::showChoice(offer, {QStringLiteral("Importa-le acum"), QStringLiteral("Nu acum")}) == 0)
        importListed(others);
}

void TfKalvoraImportCmdC::ButtonIstoricImportClick()
{
    const qint64 id = currentOrder();
    TfIstoricImport dialog(this);
    dialog.showOrder(id);
    Dialogs::execModal(dialog);
}

// Visits exactly the orders the grid shows when it starts (its filter, sorting and groups
// applied), each once, by id: an import that moves an order in the grid changes nothing about
// which orders are visited. The action buttons stay blocked until the walk ends.
void TfKalvoraImportCmdC::ButtonImportaToateCmdClick()
{
    if (m_bulkRunning)
        return;
    if (dsLogKalvora.recordCount() == 0)
        throw AppError(QStringLiteral("Nu aveti inregistrari."));
    dsLogKalvora.refresh();
    cxGrid1->focusFirstRow();
    importListed(visibleOrderIds());
}

// The bulk walk over the given orders, with progress, stop and the closing summary.
void TfKalvoraImportCmdC::importListed(const QList<qint64> &ids)
{
    const auto closeAfter = qScopeGuard([this] { closeIfAsked(); });
    OrderImport::BulkResult result;
    {
        // The walk takes the company's work lock: another workstation's walk or fetch, or the
        // unattended sync, does not run beside it.
        setBulkRunning(true);
        const auto finish = qScopeGuard([this] { setBulkRunning(false); });
        result = importer.importAll(ids, dmCon->glUser, [this](int k, int total, qint64) { return showBulkProgress(k, total); },
                                  [this](qint64 idDoc, const OrderImport::Result &) { repaintDuringBulk(idDoc); });
    }
    // One full read at the end shows every order as a refresh after each one would have, and
    // the details follow the current order again.
    dsLogKalvora.refresh();
    if (result.failed == 0 || m_closeWhenStopped)
        Dialogs::showMessage(bulkSummary(result));
    else if (Dialogs::showChoice(bulkSummary(result), {QStringLiteral("Arata comenzile esuate"), QStringLiteral("OK")}) == 0)
        showOrders(OrderView::Failed);
}

QString TfKalvoraImportCmdC::bulkSummary(const OrderImport::BulkResult &result)
{
    QString text = QStringLiteral("%1: %2 importate, %3 esuate, %4 aveau deja document in KYV.")
                       .arg(result.stopped ? QStringLiteral("Import oprit") : QStringLiteral("Import terminat"))
                       .arg(result.imported)
                       .arg(result.failed)
                       .arg(result.alreadyImported);
    if (result.failed > 0)
        text += QStringLiteral("\nMotivul fiecarei comenzi esuate este in coloana errLaImport.");
    return text;
}

// While the walk runs the detail grids wait, the list is painted only between orders, and the
// actions that would start another walk or move the list are blocked.
void TfKalvoraImportCmdC::setBulkRunning(bool running)
{
    m_bulkRunning = running;
    m_doneSinceRepaint.clear();
    m_sinceRepaint.invalidate();
    dsLogKalvora.setDetailsFollow(!running);
    cxGrid1->setUpdatesEnabled(!running);
    setBusy(running, QString::fromLatin1(kStopImport));
}

// While a page is awaited the screen stays alive: the strip says how long the service has been
// awaited, and the stop aborts the request; the pages logged before stay logged.
FetchResult TfKalvoraImportCmdC::fetchWithProgress()
{
    OrderFetch &fetch = fProc_Kalvora->fetch;
    setBusy(true, QString::fromLatin1(kStopFetch));
    fetch.RESTClient1.setUserInputWhileWaiting(true);
    fetch.stopRequested = [this] { return m_stopRequested; };
    const auto done = qScopeGuard([this, &fetch] {
        fetch.stopRequested = nullptr;
        fetch.onPage = nullptr;
        fetch.onWaiting = nullptr;
        fetch.RESTClient1.setUserInputWhileWaiting(false);
        setBusy(false, QString());
    });
    LabelProgresImport->setText(QStringLiteral("Preluare comenzi..."));
    fetch.onPage = [this](const FetchResult &soFar) {
        if (!m_stopRequested)
            LabelProgresImport->setText(QStringLiteral("Pagina %1, %2 comenzi preluate").arg(soFar.pages).arg(soFar.ordersFetched));
    };
    fetch.onWaiting = [this](int page, qint64 waitedMs) {
        if (!m_stopRequested && waitedMs >= 1000)
            LabelProgresImport->setText(QStringLiteral("Pagina %1: se asteapta raspunsul serviciului de %2")
                                            .arg(page)
                                            .arg(CountText::of(waitedMs / 1000, QStringLiteral("secunda"), QStringLiteral("secunde"))));
    };
    return fetch.fetchNew(dsConfigKalvora);
}

// Closing was asked while the action ran: the screen closes now that it has stopped.
void TfKalvoraImportCmdC::closeIfAsked()
{
    if (!m_closeWhenStopped)
        return;
    m_closeWhenStopped = false;
    QTimer::singleShot(0, this, [this] { close(); });
}

void TfKalvoraImportCmdC::askStop()
{
    m_stopRequested = true;
    LabelProgresImport->setText(QStringLiteral("Se opreste..."));
}

QList<qint64> TfKalvoraImportCmdC::visibleOrderIds() const
{
    QList<qint64> ids;
    for (const QVariant &id : cxGrid1->valuesInViewOrder(QStringLiteral("id_doc")))
        ids << id.toLongLong();
    return ids;
}

bool TfKalvoraImportCmdC::showBulkProgress(int k, int total)
{
    if (m_stopRequested)
        return false;
    LabelProgresImport->setText(QStringLiteral("Comanda %1 din %2").arg(k).arg(total));
    return true;
}

// The screen repaints and the stop button answers between orders, twice a second, showing the
// orders done so far as a refresh would: reading and painting the list after every order would
// cost more than the imports.
void TfKalvoraImportCmdC::repaintDuringBulk(qint64 idDoc)
{
    m_doneSinceRepaint << idDoc;
    if (m_sinceRepaint.isValid() && !m_sinceRepaint.hasExpired(500))
        return;
    dsLogKalvora.refreshRows(m_doneSinceRepaint);
    m_doneSinceRepaint.clear();
    cxGrid1->setUpdatesEnabled(true);
    QCoreApplication::processEvents();
    cxGrid1->setUpdatesEnabled(false);
    m_sinceRepaint.start();
}

// While the fetch or the bulk import runs: a wait cursor, progress in the strip, the actions that
// cannot act disabled, and the company's connection alive to the event loop and to the stop.
void TfKalvoraImportCmdC::setBusy(bool busy, const QString &stopCaption)
{
    m_busy = busy;
    m_stopRequested = false;
    // While a statement waits on the server (another session's lock, a network that stopped
    // answering) the screen stays alive and the stop reaches the statement.
    dmCon->conKyv.setEventsWhileWaiting(busy);
    if (busy)
        dmCon->conKyv.setStopCheck([this] { return m_stopRequested; });
    else
        dmCon->conKyv.setStopCheck({});
    for (QPushButton *b : {ButtonCauta, ButtonPreluareCmdKalvora, ButtonImportaCmd, ButtonImportaToateCmd,
                           ButtonAsociazaArticole, ButtonIstoricImport, ButtonArataToate, ButtonArataNeimportate,
                           ButtonArataEsuate, ButtonArataImportate, ButtonArataNoi})
        b->setEnabled(!busy);
    cxDateEditDataIncep->setEnabled(!busy);
    LabelProgresImport->setVisible(busy);
    ButtonOpresteImport->setText(stopCaption);
    ButtonOpresteImport->setVisible(busy);
    ButtonAsociazaArticole->setVisible(!busy);
    ButtonIstoricImport->setVisible(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TfKalvoraImportCmdC::cxGrid3DBTableView1articolPropertiesButtonClick()
{
    if (Dialogs::execModal(*fArticolCauta) != QDialog::Accepted)
        return;
    const QVariant article = fArticolCauta->pickedArticle();
    if (article.isNull())
        return;
    dsDocPoz.edit();
    dsDocPoz.setFieldValue(QStringLiteral("articol"), article);
}

void TfKalvoraImportCmdC::ButtonPreluareCmdKalvoraClick()
{
    const auto closeAfter = qScopeGuard([this] { closeIfAsked(); });
    // The fetch holds the company's work lock until its pages are logged, not while the closing
    // message waits for the operator.
    const FetchResult fetched = fetchWithProgress();
    fProc_Kalvora->showClosingMessage(fetched);
    if (m_closeWhenStopped)
        return;
    // Only after a normal end: a failure leaves the list as the operator last saw it. Before any
    // search the list shows what "Cauta" would, from the date in the box.
    if (!dsLogKalvora.isOpen())
        dsLogKalvora.setParam(QStringLiteral("pDataIncep"), cxDateEditDataIncep->date());
    loadList();
}
