#include "TfKalvoraImportCmdC.h"

#include "TdmCon.h"
#include "TfArticolCauta.h"
#include "TfIstoricImport.h"
#include "TfMapareArticole.h"
#include "TfVersiuniComanda.h"
#include "AppError.h"
#include "CountText.h"
#include "Anchors.h"
#include "Dialogs.h"
#include "Guarded.h"
#include "NamedControls.h"
#include "Placement.h"
#include "DataGrid.h"
#include "DbCalcEdit.h"
#include "DbDateEdit.h"
#include "DbMemo.h"
#include "GridFilter.h"
#include "GridSpec.h"
#include "GridTableView.h"
#include "TfProc_Kalvora.h"

#include <QAbstractButton>
#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <utility>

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
    fVersiuniComanda = new TfVersiuniComanda(this);
    // The operator marked the current order's change as seen: its row shows it at once, and stays
    // in sight in the view of changed orders until the operator moves on, as after an import.
    connect(fVersiuniComanda, &TfVersiuniComanda::changeSeen, this, [this](qint64 idDoc) {
        if (dsLogKalvora.recordCount() > 0 && dsLogKalvora.fieldValue(QStringLiteral("id_doc")).toLongLong() == idDoc)
            runGuarded([this] {
                cxGrid1->keepCurrentRowListed();
                dsLogKalvora.refreshCurrentRow();
            });
    });
    setMinimumSize(Anchors::minimumSize(this));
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
        "kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd, versiune, anulata, modificare_dupa_import from view_log_kalvora where "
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
    dsLogKalvora.addField(F{QStringLiteral("versiune"), FieldType::Int32});
    dsLogKalvora.addField(F{QStringLiteral("anulata"), FieldType::Bool});
    dsLogKalvora.addField(F{QStringLiteral("modificare_dupa_import"), FieldType::LongText});
    dsLogKalvora.setKeyFields({QStringLiteral("id_doc")});
    // The rows of the orders a bulk import has just done: the screen shows them as a refresh
    // would, without reading the whole list again after every order.
    dsLogKalvora.setRowsRefreshSql(QStringLiteral(
        "select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, kyv_tip_doc, "
        "kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd, versiune, anulata, modificare_dupa_import from view_log_kalvora "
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

using Placement::followingOnLine;
using Placement::widthForText;

// What a control of the screen is, for the one loop that makes them.
enum class Kind { Heading, Label, BoldLabel, WarningLabel, Group, Button, DateEdit, CalcEdit, Memo, Grid };

// Width a control keeps, when it follows another on its line, that is what its text needs.
constexpr int kItsText = -1;

// Where a control goes on the screen as designed, and how it makes room for a text the system's
// face makes wider. A label is as large as its text. A control `after` another on its line starts
// `gap` pixels after it when that one grew and gives up width to keep its designed right edge, as
// long as it keeps `keeps` (0: its designed width). One `before` another ends `gapBefore` pixels
// short of it. A control that fits its text is widened to it, from its left edge or, when it keeps
// its right edge, from that one. A control `in` a group grows the group to hold it.
struct Place
{
    QRect designed;
    const char *after = nullptr;
    int gap = 0;
    int keeps = 0;
    const char *before = nullptr;
    int gapBefore = 0;
    bool fitsText = false;
    bool keepsRightEdge = false;
    const char *in = nullptr;
};

// Receives the control the loop made into the screen's member of its type.
using Keep = std::function<void(QWidget *)>;
template <class W>
Keep into(W *&member)
{
    return [&member](QWidget *w) { member = qobject_cast<W *>(w); };
}

// One line of the table: which member keeps the control, what it is, its name (its objectName
// too), its caption, where it goes and which edges of its parent it follows.
struct Control
{
    using Prepare = std::function<void(QWidget *)>;
    Control(Keep keep, Kind kind, const char *name, const QString &caption, const Place &place, Qt::Edges anchors,
            Prepare prepare = {})
        : keep(std::move(keep)), kind(kind), name(name), caption(caption), place(place), anchors(anchors),
          prepare(std::move(prepare)) {}

    Keep keep;
    Kind kind;
    const char *name;
    QString caption;
    Place place;
    Qt::Edges anchors;
    // What the table does not say, done before the control is placed.
    Prepare prepare;
};

// The width a control's text needs: a button's caption, or the wider one it shows at times (its
// minimum width); an edit's widest value, which it was given room for (its minimum width).
int textWidth(const QWidget *w)
{
    if (qobject_cast<const QAbstractButton *>(w))
        return std::max(w->sizeHint().width(), w->minimumWidth());
    return w->minimumWidth();
}

} // namespace

void TfKalvoraImportCmdC::createControls()
{
    const auto topLeft = Qt::LeftEdge | Qt::TopEdge;
    const auto topRight = Qt::RightEdge | Qt::TopEdge;
    const auto bottomLeft = Qt::LeftEdge | Qt::BottomEdge;
    const auto bottomRight = Qt::RightEdge | Qt::BottomEdge;
    const auto bottomWide = Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
    const auto allEdges = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

    const QList<Control> controls = {
        {into(Label2), Kind::Heading, "Label2", QStringLiteral("Import comenzi clienti Kalvora"),
         {.designed = {8, 0, 0, 0}}, topLeft},
        {into(GroupBox1), Kind::Group, "GroupBox1", QStringLiteral("Vizualizare comenzi preluate"),
         {.designed = {8, 27, 289, 45}}, topLeft},
        {into(Label7), Kind::Label, "Label7", QStringLiteral("Incepand cu data"),
         {.designed = {7, 19, 0, 0}, .in = "GroupBox1"}, topLeft},
        {into(cxDateEditDataIncep), Kind::DateEdit, "cxDateEditDataIncep", QString(),
         {.designed = {104, 16, 89, 21}, .after = "Label7", .gap = 4, .in = "GroupBox1"}, topLeft},
        {into(ButtonCauta), Kind::Button, "ButtonCauta", QStringLiteral("Cauta"),
         {.designed = {199, 15, 83, 25}, .after = "cxDateEditDataIncep", .gap = 6, .keeps = kItsText, .fitsText = true,
          .in = "GroupBox1"},
         topLeft},
        {into(ButtonPreluareCmdKalvora), Kind::Button, "ButtonPreluareCmdKalvora",
         QStringLiteral("Preia comenzi noi din Kalvora"),
         {.designed = {320, 42, 193, 25}, .after = "GroupBox1", .gap = 8, .keeps = 193, .fitsText = true}, topLeft},
        {into(ButtonReverificaComenzi), Kind::Button, "ButtonReverificaComenzi", QStringLiteral("Reverifica comenzile"),
         {.designed = {521, 42, 150, 25}, .after = "ButtonPreluareCmdKalvora", .gap = 8, .keeps = 150, .fitsText = true},
         topLeft},
        {into(ButtonImportaCmd), Kind::Button, "ButtonImportaCmd", QStringLiteral("Importa comanda curenta in KYV"),
         {.designed = {694, 42, 217, 25}, .after = "ButtonReverificaComenzi", .gap = 8, .keeps = 217, .fitsText = true},
         topLeft},
        {into(ButtonImportaToateCmd), Kind::Button, "ButtonImportaToateCmd",
         QStringLiteral("Importa toate comenzile in KYV"),
         {.designed = {934, 42, 217, 25}, .after = "ButtonImportaCmd", .gap = 8, .keeps = 217, .fitsText = true},
         topLeft},

        // The status views of the order log, one after the other on their line.
        {into(LabelArata), Kind::Label, "LabelArata", QStringLiteral("Arata:"), {.designed = {8, 80, 0, 0}}, topLeft},
        {into(ButtonArataToate), Kind::Button, "ButtonArataToate", QStringLiteral("Toate"),
         {.designed = {0, 75, 70, 23}, .after = "LabelArata", .gap = 6, .fitsText = true}, topLeft},
        {into(ButtonArataNeimportate), Kind::Button, "ButtonArataNeimportate", QStringLiteral("Neimportate"),
         {.designed = {0, 75, 70, 23}, .after = "ButtonArataToate", .gap = 6, .fitsText = true}, topLeft},
        {into(ButtonArataEsuate), Kind::Button, "ButtonArataEsuate", QStringLiteral("Esuate"),
         {.designed = {0, 75, 70, 23}, .after = "ButtonArataNeimportate", .gap = 6, .fitsText = true}, topLeft},
        {into(ButtonArataImportate), Kind::Button, "ButtonArataImportate", QStringLiteral("Importate"),
         {.designed = {0, 75, 70, 23}, .after = "ButtonArataEsuate", .gap = 6, .fitsText = true}, topLeft},
        {into(ButtonArataNoi), Kind::Button, "ButtonArataNoi", QStringLiteral("Noi la ultima preluare"),
         {.designed = {0, 75, 70, 23}, .after = "ButtonArataImportate", .gap = 6, .fitsText = true}, topLeft},
        {into(ButtonArataModificate), Kind::Button, "ButtonArataModificate", QStringLiteral("Modificate"),
         {.designed = {0, 75, 70, 23}, .after = "ButtonArataNoi", .gap = 6, .fitsText = true}, topLeft},
        {into(ButtonArataAnulate), Kind::Button, "ButtonArataAnulate", QStringLiteral("Anulate"),
         {.designed = {0, 75, 70, 23}, .after = "ButtonArataModificate", .gap = 6, .fitsText = true}, topLeft},

        // What can be done for the current order beyond importing it, at the row's right end.
        {into(ButtonIstoricImport), Kind::Button, "ButtonIstoricImport", QStringLiteral("Istoric importuri"),
         {.designed = {1169, 75, 120, 23}, .fitsText = true, .keepsRightEdge = true}, topRight},
        {into(ButtonAsociazaArticole), Kind::Button, "ButtonAsociazaArticole",
         QStringLiteral("Asociaza articole pentru coduri necunoscute..."),
         {.designed = {0, 75, 120, 23}, .before = "ButtonIstoricImport", .gapBefore = 6, .fitsText = true}, topRight},
        {into(ButtonVersiuni), Kind::Button, "ButtonVersiuni", QStringLiteral("Versiuni"),
         {.designed = {0, 75, 70, 23}, .before = "ButtonAsociazaArticole", .gapBefore = 6, .fitsText = true}, topRight},
        // While the fetch or the bulk import runs, what it is at and the way to stop it take the
        // place of the current order's buttons, which cannot act meanwhile. The button says what it
        // stops, and is as wide as the longer of its two captions.
        {into(ButtonOpresteImport), Kind::Button, "ButtonOpresteImport", QString::fromLatin1(kStopFetch),
         {.designed = {1191, 75, 99, 23}, .fitsText = true, .keepsRightEdge = true}, topRight,
         [](QWidget *w) {
             w->setMinimumWidth(w->fontMetrics().horizontalAdvance(QString::fromLatin1(kStopImport)) + 16);
             w->hide();
         }},
        {into(LabelProgresImport), Kind::Label, "LabelProgresImport", QString(),
         {.designed = {0, 79, 0, 0}, .after = "ButtonArataAnulate", .gap = 15, .before = "ButtonOpresteImport", .gapBefore = 8},
         Qt::LeftEdge | Qt::RightEdge | Qt::TopEdge,
         [](QWidget *w) {
             // Room for the longest it says: a page awaited for as long as the service may take.
             w->setMinimumWidth(w->fontMetrics().horizontalAdvance(
                 QStringLiteral("Pagina 9999: se asteapta raspunsul serviciului de 60 de secunde")));
             w->hide();
         }},

        {into(cxGrid1), Kind::Grid, "cxGrid1", QString(), {.designed = {8, 103, 1281, 410}}, allEdges,
         [](QWidget *w) {
             // However small the window, the list shows a few orders.
             auto *list = static_cast<DataGrid *>(w);
             list->setMinimumHeight(list->minimumSizeHint().height()
                                    + 6 * list->tableView()->verticalHeader()->defaultSectionSize());
         }},

        // The current order's details, under the list.
        {into(Label4), Kind::WarningLabel, "Label4", QStringLiteral("delivery_price"),
         {.designed = {8, 521, 0, 0}}, bottomLeft},
        // The delivery price is a short number, but a whole one: the edit keeps room for the widest
        // price a shop charges for delivery beside its calculator button.
        {into(cxDBCalcEdit1), Kind::CalcEdit, "cxDBCalcEdit1", QString(),
         {.designed = {92, 518, 59, 21}, .after = "Label4", .gap = 4, .keeps = kItsText, .fitsText = true}, bottomLeft,
         [this](QWidget *w) {
             auto *price = static_cast<DbCalcEdit *>(w);
             price->setDataField(&dsLogKalvoraPozitii, QStringLiteral("delivery_price"));
             price->setMinimumWidth(price->lineEdit()->fontMetrics().horizontalAdvance(QStringLiteral("99999.99"))
                                    + price->dropDownButton()->sizeHint().width() + 12);
         }},
        {into(Label5), Kind::Label, "Label5", QStringLiteral("currency"),
         {.designed = {161, 522, 0, 0}, .after = "cxDBCalcEdit1", .gap = 10}, bottomLeft},
        {into(cxDBMemo2), Kind::Memo, "cxDBMemo2", QString(),
         {.designed = {211, 519, 49, 23}, .after = "Label5", .gap = 4, .keeps = 40},
         bottomLeft,
         [this](QWidget *w) {
             static_cast<DbMemo *>(w)->setDataField(&dsLogKalvoraPozitii, QStringLiteral("currency"));
         }},
        {into(Label1), Kind::Label, "Label1", QStringLiteral("errLaImport"),
         {.designed = {266, 522, 0, 0}, .after = "cxDBMemo2", .gap = 6}, bottomLeft},
        {into(cxDBMemo1), Kind::Memo, "cxDBMemo1", QString(),
         {.designed = {334, 519, 955, 35}, .after = "Label1", .gap = 4, .keeps = 300},
         bottomWide,
         [this](QWidget *w) {
             auto *error = static_cast<DbMemo *>(w);
             error->setDataField(&dsLogKalvora, QStringLiteral("err_la_import"));
             error->setVerticalScrollBarShown(true);
         }},
        {into(Label3), Kind::BoldLabel, "Label3", QStringLiteral("Pozitii (KalVora)"),
         {.designed = {8, 554, 0, 0}}, bottomLeft},
        {into(cxGrid2), Kind::Grid, "cxGrid2", QString(), {.designed = {8, 571, 686, 143}}, bottomWide},
        {into(Label6), Kind::BoldLabel, "Label6", QStringLiteral("Pozitii (KYV)"),
         {.designed = {700, 554, 0, 0}}, bottomRight},
        {into(cxGrid3), Kind::Grid, "cxGrid3", QString(), {.designed = {700, 571, 589, 143}}, bottomRight},
    };

    QHash<QString, QWidget *> made;
    QHash<QWidget *, Qt::Edges> anchorsOf;
    for (const Control &c : controls) {
        const QString name = QLatin1String(c.name);
        QWidget *parent = c.place.in ? made.value(QLatin1String(c.place.in)) : this;
        QWidget *w = nullptr;
        switch (c.kind) {
        case Kind::Heading:
            w = NamedControls::heading(parent, name, c.caption, c.place.designed.topLeft());
            break;
        case Kind::Label:
        case Kind::BoldLabel:
        case Kind::WarningLabel:
            w = NamedControls::label(parent, name, c.caption, c.place.designed.topLeft(), c.kind != Kind::Label,
                                     c.kind == Kind::WarningLabel ? QColor(Qt::red) : QColor());
            break;
        case Kind::Group: {
            auto *group = new QGroupBox(c.caption, parent);
            group->setObjectName(name);
            group->setStyleSheet(QStringLiteral("QGroupBox#%1 { font-weight: bold; }").arg(name));
            w = group;
            break;
        }
        case Kind::Button:
            w = NamedControls::button(parent, name, c.caption);
            break;
        case Kind::DateEdit:
            w = new DbDateEdit(parent);
            break;
        case Kind::CalcEdit:
            w = new DbCalcEdit(parent);
            break;
        case Kind::Memo:
            w = new DbMemo(parent);
            break;
        case Kind::Grid:
            w = gridSpec(name).build(parent);
            break;
        }
        w->setObjectName(name);
        if (c.prepare)
            c.prepare(w);

        const bool isLabel = qobject_cast<QLabel *>(w) != nullptr;
        QRect r = c.place.designed;
        if (isLabel)
            r = QRect(w->pos(), w->size());
        if (c.place.fitsText) {
            const int width = std::max(r.width(), textWidth(w));
            if (c.place.keepsRightEdge)
                r.setLeft(r.right() - width + 1);
            else
                r.setWidth(width);
        }
        if (c.place.after) {
            const int keeps = c.place.keeps == kItsText ? textWidth(w) : c.place.keeps == 0 ? r.width() : c.place.keeps;
            r = followingOnLine(made.value(QLatin1String(c.place.after)), c.place.gap, r, keeps);
        }
        if (c.place.before) {
            const int right = made.value(QLatin1String(c.place.before))->x() - c.place.gapBefore - 1;
            if (c.place.after)
                r.setRight(right);
            else
                r.moveRight(right);
        }
        if (isLabel && !c.place.before)
            w->move(r.topLeft());
        else
            w->setGeometry(r);
        Anchors::place(w, w->geometry(), c.anchors, c.place.in ? QSize() : kDesignSize);
        anchorsOf.insert(w, c.anchors);
        if (auto *group = qobject_cast<QGroupBox *>(parent)) {
            group->resize(std::max({group->width(), w->geometry().right() + 8, group->minimumSizeHint().width()}),
                          group->height());
            Anchors::place(group, group->geometry(), anchorsOf.value(group), kDesignSize);
        }
        c.keep(w);
        made.insert(name, w);
    }

    setTabOrder(ButtonPreluareCmdKalvora, ButtonReverificaComenzi);
    setTabOrder(ButtonReverificaComenzi, cxGrid1);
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
    connect(ButtonReverificaComenzi, &QPushButton::clicked, this, guarded([this] { ButtonReverificaComenziClick(); }));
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
    connect(ButtonArataModificate, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::Changed); }));
    connect(ButtonArataAnulate, &QPushButton::clicked, this, guarded([this] { showOrders(OrderView::Cancelled); }));
    connect(ButtonVersiuni, &QPushButton::clicked, this, guarded([this] { ButtonVersiuniClick(); }));
}

// The order log with its group-by box, the current order's items and its ERP positions; Enter
// moves on to the next cell in each.
GridSpec TfKalvoraImportCmdC::gridSpec(const QString &name)
{
    GridSpec design;
    design.name = name;
    design.styleSheet = dmCon->GridTableViewStyleSheet;
    design.words = dmCon->GridTableViewWords;
    design.enterMovesToNextCell = true;
    if (name == QLatin1String("cxGrid1")) {
        design.query = &dsLogKalvora;
        design.groupByBox = true;
        design.columns = {
            {QStringLiteral("id_doc"), QStringLiteral("idDocKalVora"), 110},
            {QStringLiteral("sursa_cmd"), QStringLiteral("sursaDoc"), 72},
            {QStringLiteral("id_doc_extern"), QStringLiteral("sursaIdDoc"), 112},
            {QStringLiteral("data_creare"), QStringLiteral("dataCreare"), 90},
            {QStringLiteral("data_confirmare_cmd_c"), QStringLiteral("dataConfirmare"), 115},
            {QStringLiteral("err_la_import"), QStringLiteral("errLaImport"), 160},
            // What the shop did to the order after its import, until the operator has seen it.
            {QStringLiteral("modificare_dupa_import"), QStringLiteral("modificareDupaImport"), 160},
            {QStringLiteral("versiune"), QStringLiteral("versiune"), 70},
            {QStringLiteral("anulata"), QStringLiteral("anulata"), 70},
            {QStringLiteral("kyv_data_doc"), QStringLiteral("kyvDataDoc"), 90},
            {QStringLiteral("kyv_tip_doc"), QStringLiteral("kyvTipDoc"), 90},
            {QStringLiteral("kyv_nr_doc"), QStringLiteral("kyvNrDoc"), 90},
            {QStringLiteral("kyv_partener"), QStringLiteral("kyvPartener"), 160},
            {QStringLiteral("data_log"), QStringLiteral("dataLog"), 115},
        };
    } else if (name == QLatin1String("cxGrid2")) {
        design.query = &dsLogKalvoraPozitii;
        design.columns = {
            {QStringLiteral("name"), QString(), 216},
            {QStringLiteral("quantity"), QString(), 59},
            {QStringLiteral("price_brutto"), QString(), 76},
            {QStringLiteral("tax_rate"), QString(), 54},
            {QStringLiteral("ean"), QString(), 115},
            {QStringLiteral("sku"), QString(), 115},
        };
    } else {
        design.query = &dsDocPoz;
        GridColumn articol(QStringLiteral("articol"), QString(), 526);
        articol.onEllipsis = [this] { cxGrid3DBTableView1articolPropertiesButtonClick(); };
        design.columns = {GridColumn(QStringLiteral("scv"), QString(), 33), articol};
    }
    return design;
}

// A view sets the filters of the status columns and keeps the operator's filters on the others.
// The list comes first: before any search, a view lists from the date in the box as "Cauta" does.
void TfKalvoraImportCmdC::showOrders(OrderView view)
{
    GridFilter document, error, logged, changed, cancelled;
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
    case OrderView::Changed:
        changed = GridFilter::text(QStringLiteral("modificata dupa import"));
        break;
    case OrderView::Cancelled:
        cancelled = GridFilter::text(QStringLiteral("1"));
        break;
    }
    if (!dsLogKalvora.isOpen())
        ButtonCautaClick();
    cxGrid1->setFilter(QStringLiteral("kyv_nr_doc"), document);
    cxGrid1->setFilter(QStringLiteral("err_la_import"), error);
    cxGrid1->setFilter(QStringLiteral("data_log"), logged);
    cxGrid1->setFilter(QStringLiteral("modificare_dupa_import"), changed);
    cxGrid1->setFilter(QStringLiteral("anulata"), cancelled);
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
    // A cancelled order is no failure, so nothing is stored with it: the operator hears why here.
    if (result.outcome == OrderImport::Outcome::Cancelled)
        Dialogs::showMessage(result.error);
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
    if (mended.result.outcome != OrderImport::Outcome::Imported)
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
    if (result.cancelled > 0)
        text += QStringLiteral("\nAnulate in Kalvora, nu se importa: %1 (Arata: Anulate).").arg(result.cancelled);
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
void TfKalvoraImportCmdC::withFetchProgress(const QString &starting,
                                            const std::function<QString(const FetchResult &soFar)> &pagesDone,
                                            const std::function<void(OrderFetch &)> &work)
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
    LabelProgresImport->setText(starting);
    fetch.onPage = [this, pagesDone](const FetchResult &soFar) {
        if (!m_stopRequested)
            LabelProgresImport->setText(pagesDone(soFar));
    };
    fetch.onWaiting = [this](int page, qint64 waitedMs) {
        if (!m_stopRequested && waitedMs >= 1000)
            LabelProgresImport->setText(QStringLiteral("Pagina %1: se asteapta raspunsul serviciului de %2")
                                            .arg(page)
                                            .arg(CountText::of(waitedMs / 1000, QStringLiteral("secunda"), QStringLiteral("secunde"))));
    };
    work(fetch);
}

FetchResult TfKalvoraImportCmdC::fetchWithProgress()
{
    FetchResult result;
    withFetchProgress(
        QStringLiteral("Preluare comenzi..."),
        [](const FetchResult &soFar) {
            return QStringLiteral("Pagina %1, %2 comenzi preluate").arg(soFar.pages).arg(soFar.ordersFetched);
        },
        [this, &result](OrderFetch &fetch) { result = fetch.fetchNew(dsConfigKalvora); });
    return result;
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
    for (QPushButton *b : {ButtonCauta, ButtonPreluareCmdKalvora, ButtonReverificaComenzi, ButtonImportaCmd,
                           ButtonImportaToateCmd, ButtonAsociazaArticole, ButtonIstoricImport, ButtonVersiuni,
                           ButtonArataToate, ButtonArataNeimportate, ButtonArataEsuate, ButtonArataImportate,
                           ButtonArataNoi, ButtonArataModificate, ButtonArataAnulate})
        b->setEnabled(!busy);
    cxDateEditDataIncep->setEnabled(!busy);
    LabelProgresImport->setVisible(busy);
    ButtonOpresteImport->setText(stopCaption);
    ButtonOpresteImport->setVisible(busy);
    ButtonAsociazaArticole->setVisible(!busy);
    ButtonIstoricImport->setVisible(!busy);
    ButtonVersiuni->setVisible(!busy);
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
    reloadAfterFetch();
}

// Only after a normal end: a failure leaves the list as the operator last saw it. Before any
// search the list shows what "Cauta" would, from the date in the box.
void TfKalvoraImportCmdC::reloadAfterFetch()
{
    if (!dsLogKalvora.isOpen())
        dsLogKalvora.setParam(QStringLiteral("pDataIncep"), cxDateEditDataIncep->date());
    loadList();
}

// The recent orders asked again: what the shop changed or cancelled since shows in the list, and
// the closing message names it.
void TfKalvoraImportCmdC::ButtonReverificaComenziClick()
{
    const auto closeAfter = qScopeGuard([this] { closeIfAsked(); });
    RecheckResult rechecked;
    withFetchProgress(
        QStringLiteral("Reverificare comenzi..."),
        [](const FetchResult &soFar) {
            return QStringLiteral("Pagina %1, %2 comenzi reverificate").arg(soFar.pages).arg(soFar.ordersFetched);
        },
        [this, &rechecked](OrderFetch &fetch) { rechecked = fetch.recheckRecent(dsConfigKalvora, nullptr, dmCon->glUser); });
    fProc_Kalvora->showRecheckClosingMessage(rechecked);
    if (m_closeWhenStopped)
        return;
    reloadAfterFetch();
}

// The current order's versions, and what differs between the imported one and the current one.
void TfKalvoraImportCmdC::ButtonVersiuniClick()
{
    const qint64 id = currentOrder();
    fVersiuniComanda->showOrder(id);
    Dialogs::execModal(*fVersiuniComanda);
}
