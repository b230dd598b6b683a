/*
 * Tests the article picker that the import screen opens from the "…" button in the article cell of
 * an order position. Each test seeds a fresh database with two imported orders and starts the
 * program on the import screen. search lists the orders and stands on KV1's first position.
 * pickFromPosition presses the button and lets the dialog recorder hand the modal picker to a
 * handler, which runs the operator's steps through runSteps. Tests then check whether the picked
 * article is pending in the position (dsDocPoz) and whether the database rows still read as
 * kPositionsSql returned them after init.
 */
#include "DialogRecorder.h"
#include "ProgramFixture.h"
#include "KalvoraTestMain.h"
#include "SaveShot.h"
#include "TestCluster.h"
#include "KalvoraProgram.h"
#include "TfMenuKalvora.h"
#include "GridStyleRepository.h"
#include "TdmCon.h"
#include "TfArticolCauta.h"
#include "TfKalvoraImportCmdC.h"
#include "DataGrid.h"
#include "DbDateEdit.h"
#include "EllipsisEdit.h"
#include "GridFilterHeader.h"
#include "GridNavigator.h"
#include "GridTableView.h"
#include "GridViewModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// Every position of every document, as "number/scv=article", in key order.
const QString kPositionsSql = QStringLiteral(
    "select string_agg(nr_doc || '/' || scv || '=' || articol, ', ' order by nr_doc, scv) from doc_poz");
// The text kPositionsSql returns for the doc_poz rows inserted in init; comparing against it shows
// that nothing has been written to the positions.
const QString kPositionsAsImported =
    QStringLiteral("KV1/1=Lampa birou, KV1/2=Transport, KV1/3=Cablu, KV2/1=Tricou, KV2/2=Transport");

// The articles in the list's order. Each starts with its own letter or differs from its neighbour
// before any case difference, so the order is the same under every collation.
const QStringList kArticles = {QStringLiteral("Cablu"),        QStringLiteral("Cana ceramica"),
                               QStringLiteral("Lampa birou"),  QStringLiteral("Lampa veche"),
                               QStringLiteral("MASA CANAPEA"), QStringLiteral("Transport"),
                               QStringLiteral("Tricou")};

// Turns the grid's values into strings so that a whole column can be compared with kArticles in
// one QCOMPARE.
QStringList texts(const QList<QVariant> &values)
{
    QStringList t;
    for (const QVariant &v : values)
        t << v.toString();
    return t;
}

} // namespace

class TstArticlePicker : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs init and cleanup around every test function and every data row, so each starts
    // with its own database and program.
    void init();
    void cleanup();

    void windowAsDesigned();
    void pickOutcome_data();
    void pickOutcome();
    void pendingChangeReachesTheDatabase_data();
    void pendingChangeReachesTheDatabase();
    void laterShowingsKeepListRowAndFilter();
    void enterDoesNotPressOk_data();
    void enterDoesNotPressOk();
    void loadErrorIsShownAndThePickerStays();

private:
    // The same dialog object serves every showing, which is why a later showing can still hold the
    // filter and row left by an earlier one.
    TfArticolCauta *picker() const { return fArticolCauta; }
    void search();
    void pickFromPosition(const std::function<void()> &operatorDoes);
    void runSteps(const QStringList &steps);
    void focusArticle(const QString &article);
    void typeFilter(const QString &field, const QString &text);
    QString positionCell() const;
    bool navigatorEnabled(DataGrid *grid, GridNavigator::Button b) const;
    void click(DataGrid *grid, GridNavigator::Button b);

    // rec and screen point into the fixture owned by app, so they must not be used once cleanup
    // has reset app.
    std::unique_ptr<TestDb> erp;
    std::unique_ptr<ProgramFixture> app;
    DialogRecorder *rec = nullptr;
    TfKalvoraImportCmdC *screen = nullptr;
};

void TstArticlePicker::init()
{
    erp = std::make_unique<TestDb>();
    // Two imported orders: the newer one (listed first) has the document KV1 with three positions,
    // the other KV2 with two; both use the sequence numbers 1 and 2, so an update that reached
    // more than its one position would show.
    erp->exec(QStringLiteral(R"(
        insert into emitent(emitent) values ('ion');
        insert into partener(partener) values ('Client SRL');
        insert into articol(articol, um, cod_bare, cod_ean, cod_art, da_nu_stocabil, cod_cpv, cod_nc, discontinued) values
          ('Cablu', 'm', '5940000000011', '5940000000011', 'CBL-1', true, '31321000-7', '8544 49 93', false),
          ('Cana ceramica', 'buc', null, '5940000000028', 'CAN-1', true, null, '6912 00 10', false),
          ('Lampa birou', 'buc', '5940000000035', null, 'LMP-1', true, '31500000-1', null, false),
          ('Lampa veche', 'buc', null, null, 'LMP-0', true, null, null, true),
          ('MASA CANAPEA', 'buc', null, null, 'MSA-1', true, null, null, false),
          ('Transport', 'serv', null, null, 'TRP', false, '60000000-8', null, false),
          ('Tricou', 'buc', null, '5940000000042', 'TRC-1', true, null, '6109 10 00', true);
        insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c, data_creare, id_doc_extern, sursa_cmd) values
          (9200000002, '{"order_id": 9200000002, "products": []}', current_date - 1 + time '10:00', current_date - 1, 'WEB-2', 'shop'),
          (9200000001, '{"order_id": 9200000001, "products": []}', current_date - 1 + time '09:00', current_date - 1, 'WEB-1', 'shop');
        insert into doc(data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora) values
          (current_date, 'CMDC', 'KV1', 'Client SRL', 'ion', 9200000002),
          (current_date, 'CMDC', 'KV2', 'Client SRL', 'ion', 9200000001);
        insert into doc_poz(data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva) values
          (current_date, 'CMDC', 'KV1', 1, 'Lampa birou', 1, 120, 19),
          (current_date, 'CMDC', 'KV1', 2, 'Transport', 1, 15, 19),
          (current_date, 'CMDC', 'KV1', 3, 'Cablu', 2, 5, 19),
          (current_date, 'CMDC', 'KV2', 1, 'Tricou', 1, 59.99, 19),
          (current_date, 'CMDC', 'KV2', 2, 'Transport', 1, 15, 19);)"));
    // Built only after the inserts above, so that the program sees the seeded orders when it
    // starts.
    app = std::make_unique<ProgramFixture>(*erp);
    rec = &app->rec;
    screen = app->showImportScreen();
}

void TstArticlePicker::cleanup()
{
    // Any error message a test did not expect and clear fails the test here, so tests that provoke
    // an error must empty rec->errors themselves.
    QVERIFY2(rec->errors.isEmpty(), qPrintable(rec->errors.join(" | ")));
    // The program goes first because it was built on this database.
    app.reset();
    erp.reset();
}

// Lists the orders and stands on the first position of KV1.
void TstArticlePicker::search()
{
    // Ten days back covers the orders, which were confirmed yesterday; KV1 comes first because its
    // order was confirmed at 10:00, later than KV2's 09:00.
    screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-10));
    screen->ButtonCauta->click();
    QCOMPARE(screen->dsLogKalvora.fieldText("kyv_nr_doc"), QStringLiteral("KV1"));
    QCOMPARE(screen->dsDocPoz.fieldValue("scv").toInt(), 1);
    QCOMPARE(screen->dsDocPoz.fieldText("articol"), QStringLiteral("Lampa birou"));
}

// The operator opens the article cell of the current position and presses its "…" button; inside
// the picker `operatorDoes` acts, and the picker ends by "OK" when that was clicked, otherwise by
// its close box.
void TstArticlePicker::pickFromPosition(const std::function<void()> &operatorDoes)
{
    // The recorder passes each modal dialog to this handler instead of running it, and the
    // handler's return value stands as the dialog's result.
    rec->onModal = [&](QDialog &dialog) {
        // QCOMPARE and QVERIFY return from the function they are in, so wrapping the checks in a
        // lambda called at once means a failure only leaves the lambda, and the dialog below is
        // still closed and given a result.
        [&] {
            QCOMPARE(&dialog, static_cast<QDialog *>(picker()));
            // Starting from 0 means a showing that ends by its close box reports 0, not the result
            // left by an earlier showing's "OK".
            dialog.setResult(0);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            operatorDoes();
        }();
        // "OK" has already hidden the dialog; otherwise closing it here stands in for the close
        // box.
        if (dialog.isVisible())
            dialog.close();
        return dialog.result();
    };
    // The count before the click proves that the click below led to exactly one modal showing.
    const int shown = rec->modalCount;
    GridTableView *view = screen->cxGrid3->tableView();
    // Keeps the current row and moves to its article column.
    const QModelIndex cell = view->currentIndex().siblingAtColumn(screen->cxGrid3->columnIndex("articol"));
    view->setCurrentIndex(cell);
    if (!view->isEditingCell())   // still open from the last pick
        view->edit(cell);
    // An editor that is not visible does not belong to the cell being edited, so only a visible
    // one is taken.
    EllipsisEdit *editor = nullptr;
    for (EllipsisEdit *e : view->findChildren<EllipsisEdit *>())
        if (e->isVisible())
            editor = e;
    QVERIFY(editor);
    QTest::mouseClick(editor->button(), Qt::LeftButton);
    // Cleared so that no later modal showing runs this handler, whose captured dialog steps go out
    // of scope when this function returns.
    rec->onModal = nullptr;
    QCOMPARE(rec->modalCount, shown + 1);
    QVERIFY(!picker()->isVisible());
}

// Steps an operator takes inside the picker: "load", "focus:<article>", "filter:<field>=<text>",
// "group:<field>", "expandAll", "focusGroupRow", "ok".
void TstArticlePicker::runSteps(const QStringList &steps)
{
    for (const QString &step : steps) {
        // Takes everything after the first colon, so "filter:articol=can" gives "articol=can";
        // steps without a colon give an empty argument.
        const QString arg = step.section(':', 1);
        if (step == "load")
            QTest::mouseClick(picker()->ButtonCauta, Qt::LeftButton);
        else if (step.startsWith("focus:"))
            focusArticle(arg);
        else if (step.startsWith("filter:"))
            typeFilter(arg.section('=', 0, 0), arg.section('=', 1));
        else if (step.startsWith("group:"))
            picker()->cxGrid1->groupBy(arg);
        else if (step == "expandAll")
            picker()->cxGrid1->expandAll();
        else if (step == "focusGroupRow") {
            GridTableView *view = picker()->cxGrid1->tableView();
            // After grouping, the first model row must be a group header, so that clicking it
            // tests "OK" on a group row and not on an article.
            QVERIFY(view->model()->index(0, 0).data(GridViewModel::GroupRole).toBool());
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 3)).center());
            QCOMPARE(view->currentIndex().row(), 0);
        } else if (step == "ok")
            QTest::mouseClick(picker()->Button1, Qt::LeftButton);
        else
            QFAIL(qPrintable("unknown step " + step));
        // A failed check inside a helper returns only from that helper, so the remaining steps are
        // dropped here rather than run against a broken state.
        if (QTest::currentTestFailed())
            return;
    }
}

// Scans the article column of the grid's current rows, scrolls the match into view so that its
// rectangle is on screen, and clicks it as an operator would; it then checks that the picker's
// dataset followed the click. A row hidden by a filter is not found, and the test fails.
void TstArticlePicker::focusArticle(const QString &article)
{
    GridTableView *view = picker()->cxGrid1->tableView();
    const int col = picker()->cxGrid1->columnIndex("articol");
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QModelIndex cell = view->model()->index(r, col);
        if (cell.data().toString() == article) {
            view->scrollTo(cell);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
            QCOMPARE(picker()->dsArticol.fieldText("articol"), article);
            return;
        }
    }
    QFAIL(qPrintable(article + " is not listed"));
}

void TstArticlePicker::typeFilter(const QString &field, const QString &text)
{
    // The editor is looked up by the column's index; the cast yields null for a column whose
    // filter is not a text box, which the check below turns into a failure.
    auto *editor = qobject_cast<QLineEdit *>(
        picker()->cxGrid1->filterHeader()->filterEditor(picker()->cxGrid1->columnIndex(field)));
    QVERIFY(editor);
    // Types one key at a time, as an operator would, so the filter reacts to each typed character.
    QTest::keyClicks(editor, text);
}

// The article cell of the current position, as the grid shows it.
QString TstArticlePicker::positionCell() const
{
    GridTableView *view = screen->cxGrid3->tableView();
    // Reads what the grid shows, not the dataset, so a picked value that never reached the view
    // would show up as a mismatch.
    return view->currentIndex().siblingAtColumn(screen->cxGrid3->columnIndex("articol")).data().toString();
}

bool TstArticlePicker::navigatorEnabled(DataGrid *grid, GridNavigator::Button b) const
{
    return grid->navigator()->button(b)->isEnabled();
}

void TstArticlePicker::click(DataGrid *grid, GridNavigator::Button b)
{
    // Clicking a disabled button does nothing, so without this check a test would go on as if the
    // action had happened.
    QVERIFY(navigatorEnabled(grid, b));
    QTest::mouseClick(grid->navigator()->button(b), Qt::LeftButton);
}

void TstArticlePicker::windowAsDesigned()
{
    TfArticolCauta *p = picker();
    QCOMPARE(p->objectName(), QStringLiteral("fArticolCauta"));
    QCOMPARE(p->windowTitle(), QStringLiteral("fArticolCauta"));
    QCOMPARE(p->size(), QSize(1088, 576));
    QCOMPARE(p->Label2->text(), QStringLiteral("Articole"));
    QCOMPARE(p->Label2->pos(), QPoint(8, 8));
    QVERIFY(p->Label2->font().bold());
    QVERIFY(p->Label2->font().pointSizeF() > p->font().pointSizeF());
    QCOMPARE(p->Label2->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(p->ButtonCauta->text(), QStringLiteral("Cauta"));
    // At its designed place, at least its designed width, and wide enough for its text.
    QCOMPARE(p->ButtonCauta->pos(), QPoint(112, 8));
    // 75 is the designed width; a wider size hint for the caption in the program's font may make
    // the button grow beyond it.
    QVERIFY(p->ButtonCauta->width() >= std::max(75, p->ButtonCauta->sizeHint().width()));
    QCOMPARE(p->cxGrid1->geometry(), QRect(8, 39, 1072, 494));
    QCOMPARE(p->cxGrid1->tableView()->objectName(), QStringLiteral("cxGrid1DBTableView1"));
    QCOMPARE(p->Button1->text(), QStringLiteral("OK"));
    QCOMPARE(p->Button1->geometry(), QRect(984, 539, 96, 25));
    // Two buttons and no cancel among them; none is pressed by Enter.
    const QList<QPushButton *> buttons = p->findChildren<QPushButton *>();
    // Only "OK" and "Cauta" are push buttons; with neither of them default or auto-default, Enter
    // has no button to press.
    QCOMPARE(buttons.size(), 2);
    for (QPushButton *b : buttons) {
        QVERIFY2(!b->autoDefault() && !b->isDefault(), qPrintable(b->objectName()));
        QVERIFY(!b->objectName().isEmpty());
    }

    // The list query and its nine fields.
    QCOMPARE(p->dsArticol.connection(), &dmCon->conKyv);
    QCOMPARE(p->dsArticol.sql(), QStringLiteral("select articol, um, cod_bare, cod_ean, cod_art, da_nu_stocabil, cod_cpv, "
                                                "cod_nc, discontinued from articol order by articol ;"));
    QVERIFY(p->dsArticol.isReadOnly());
    QVERIFY(!p->dsArticol.canModify());
    // Size is 0 for the yes/no fields; width is a minimum, since columns may grow to fit their
    // caption.
    struct Expected { const char *name; FieldType type; int size; bool required; int width; };
    const Expected fields[] = {
        {"articol", FieldType::String, 200, true, 330},  {"um", FieldType::String, 5, true, 40},
        {"cod_bare", FieldType::String, 20, false, 100}, {"cod_ean", FieldType::String, 20, false, 100},
        {"cod_art", FieldType::String, 20, false, 100},  {"da_nu_stocabil", FieldType::Bool, 0, true, 100},
        {"cod_cpv", FieldType::String, 20, false, 80},   {"cod_nc", FieldType::String, 23, false, 80},
        {"discontinued", FieldType::Bool, 0, true, 83}};
    QCOMPARE(p->dsArticol.fieldCount(), 9);
    QCOMPARE(p->cxGrid1->columns().size(), 9);
    auto *header = p->cxGrid1->tableView()->horizontalHeader();
    // Index i serves for the dataset's field, the grid's column and the expected row at once, so
    // all three must keep the select's field order.
    for (int i = 0; i < 9; ++i) {
        const PgQuery::Field &f = p->dsArticol.field(i);
        QCOMPARE(f.name, QString::fromLatin1(fields[i].name));
        QCOMPARE(f.type, fields[i].type);
        QCOMPARE(f.size, fields[i].size);
        QCOMPARE(f.required, fields[i].required);
        QCOMPARE(p->cxGrid1->columns()[i].field, f.name);
        QCOMPARE(p->cxGrid1->viewModel()->headerData(i, Qt::Horizontal).toString(), f.name);
        // The designed width, grown where the caption would not fit in the font the program got.
        QVERIFY(header->sectionSize(i) >= fields[i].width);
        QVERIFY(header->sectionSize(i) >= header->fontMetrics().horizontalAdvance(f.name));
    }
    // Yes/no columns filter with check boxes, text columns with text boxes.
    QVERIFY(qobject_cast<QLineEdit *>(p->cxGrid1->filterHeader()->filterEditor(0)));
    // Column 5 is da_nu_stocabil, a yes/no column, whose filter is a check box and not a text box.
    QVERIFY(!qobject_cast<QLineEdit *>(p->cxGrid1->filterHeader()->filterEditor(5)));

    QVERIFY(p->cxGrid1->isReadOnly());
    QVERIFY(p->cxGrid1->isGroupByBoxVisible());
    QVERIFY(!p->cxGrid1->enterMovesToNextCell());
    // Every role is compared with the shared table style, each read with the same transparent
    // default, so a role that is unset in both compares as equal.
    const GridStyleSheet shared = GridStyleRepository::tableViewStyleSheet();
    for (int r = 0; r < GridStyleSheet::kRoleCount; ++r) {
        const auto role = GridStyleSheet::Role(r);
        QCOMPARE(p->cxGrid1->gridStyleSheet().background(role, Qt::transparent), shared.background(role, Qt::transparent));
        QCOMPARE(p->cxGrid1->gridStyleSheet().textColor(role, Qt::transparent), shared.textColor(role, Qt::transparent));
    }

    // Tab order: grid, "OK", "Cauta".
    QList<QWidget *> chain;
    // Walks the focus chain from the dialog around until it comes back to the dialog, collecting
    // every widget in tab order.
    for (QWidget *w = p->nextInFocusChain(); w != p; w = w->nextInFocusChain())
        chain << w;
    QVERIFY(chain.indexOf(p->cxGrid1->tableView()) >= 0);
    QVERIFY(chain.indexOf(p->cxGrid1->tableView()) < chain.indexOf(p->Button1));
    QVERIFY(chain.indexOf(p->Button1) < chain.indexOf(p->ButtonCauta));

    search();
    // Taken before the showing, so it can prove that an empty first showing opens no new
    // connection; only "Cauta" reads.
    const int connects = dmCon->conKyv.connectCount();
    pickFromPosition([&] {
        // The first showing is empty and the grid has the focus; "Cauta" lists every article.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(p->cxGrid1->tableView()));
        QVERIFY(!p->dsArticol.isOpen());
        QCOMPARE(p->cxGrid1->viewModel()->rowCount(), 0);
        QVERIFY(p->pickedArticle().isNull());
        QCOMPARE(dmCon->conKyv.connectCount(), connects);
        runSteps({"load", "focus:Lampa birou"});
        // The rows follow the select's "order by articol", which gives the same order as
        // kArticles.
        QCOMPARE(texts(p->cxGrid1->valuesInViewOrder("articol")), kArticles);
        auto *model = p->cxGrid1->viewModel();
        const auto checkState = [&](int row, const char *field) {
            return model->index(row, p->cxGrid1->columnIndex(field)).data(Qt::CheckStateRole).toInt();
        };
        // Row indexes follow kArticles: 0 is Cablu, 2 is Lampa birou, 3 is Lampa veche and 5 is
        // Transport.
        QCOMPARE(checkState(5, "da_nu_stocabil"), int(Qt::Unchecked));   // Transport
        QCOMPARE(checkState(0, "da_nu_stocabil"), int(Qt::Checked));
        QCOMPARE(checkState(3, "discontinued"), int(Qt::Checked));       // Lampa veche
        QCOMPARE(checkState(2, "discontinued"), int(Qt::Unchecked));
        QCOMPARE(model->index(0, p->cxGrid1->columnIndex("cod_nc")).data().toString(), QStringLiteral("8544 49 93"));
        // The focused Lampa birou is at row 2, the third of the seven articles, all seven listed.
        QCOMPARE(p->cxGrid1->navigator()->infoPanel()->text(), GridNavigator::infoText(3, 7, 7));
        // Guards against infoText and the panel both being empty, which would make the comparison
        // above pass without showing anything.
        QVERIFY(!p->cxGrid1->navigator()->infoPanel()->text().isEmpty());
        // The grid reads; it never opens a cell for typing.
        QVERIFY(!navigatorEnabled(p->cxGrid1, GridNavigator::Edit));
        QVERIFY(!(model->flags(model->index(2, 0)) & Qt::ItemIsEditable));
        saveShot(p, "article_picker");

        // The grid grows with the window; "OK" keeps to the lower right corner, "Cauta" to the top left.
        p->resize(1288, 676);
        // The window grew by 200 by 100, so the grid grows from 1072x494 by the same amount, and
        // "OK" moves from (984, 539) by the same amount.
        QCOMPARE(p->cxGrid1->geometry(), QRect(8, 39, 1272, 594));
        QCOMPARE(p->Button1->geometry(), QRect(1184, 639, 96, 25));
        QCOMPARE(p->ButtonCauta->pos(), QPoint(112, 8));
        QCOMPARE(p->Label2->pos(), QPoint(8, 8));
        // Restored because the same dialog serves later showings.
        p->resize(1088, 576);
    });
    // The picker ended by its close box, so the position in the database is as imported.
    QCOMPARE(erp->scalar(kPositionsSql), kPositionsAsImported);
}

void TstArticlePicker::pickOutcome_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("picked");   // empty: the position stays as it was
    // The rows with an empty picked value expect the position to stay as it was; the others expect
    // the named article pending in it.
    QTest::newRow("close box on the first, empty showing") << QStringList{} << QString();
    QTest::newRow("close box with a row focused") << QStringList{"load", "focus:Cablu"} << QString();
    QTest::newRow("OK on a list never loaded") << QStringList{"ok"} << QString();
    QTest::newRow("OK when the filter leaves no row")
        << QStringList{"load", "focus:Cablu", "filter:articol=zzz", "ok"} << QString();
    QTest::newRow("OK on a group row") << QStringList{"load", "group:um", "focusGroupRow", "ok"} << QString();
    QTest::newRow("OK with a row focused") << QStringList{"load", "focus:Cablu", "ok"} << QStringLiteral("Cablu");
    // "can" keeps Cana ceramica and MASA CANAPEA, the second only because the filter ignores case.
    QTest::newRow("OK on a row the filter keeps, case aside")
        << QStringList{"load", "filter:articol=can", "focus:MASA CANAPEA", "ok"} << QStringLiteral("MASA CANAPEA");
    QTest::newRow("OK on a grouped row") << QStringList{"load", "group:um", "expandAll", "focus:Transport", "ok"} << QStringLiteral("Transport");
    // A listed row is current as soon as the list has rows: a filter that hides the focused row
    // leaves the nearest listed one focused (the next in the list, else the one before).
    QTest::newRow("OK with one article listed, none clicked")
        << QStringList{"load", "filter:articol=tricou", "ok"} << QStringLiteral("Tricou");
    // "tr" keeps Transport and Tricou; Lampa veche is hidden, and Transport is the next listed row
    // after it.
    QTest::newRow("OK after the filter hid the focused row: the next listed")
        << QStringList{"load", "focus:Lampa veche", "filter:articol=tr", "ok"} << QStringLiteral("Transport");
    // "ca" keeps Cablu, Cana ceramica and MASA CANAPEA; Tricou was last, so the one before it,
    // MASA CANAPEA, becomes current.
    QTest::newRow("OK after the filter hid the last row: the one before")
        << QStringList{"load", "focus:Tricou", "filter:articol=ca", "ok"} << QStringLiteral("MASA CANAPEA");
}

void TstArticlePicker::pickOutcome()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, picked);
    search();
    pickFromPosition([&] { runSteps(steps); });
    // A failure inside the picker has already been reported; the checks below would only add
    // noise.
    if (QTest::currentTestFailed())
        return;
    PgQuery &poz = screen->dsDocPoz;
    QCOMPARE(poz.fieldValue("scv").toInt(), 1);
    if (picked.isEmpty()) {
        // With nothing picked the position never entered edit, so there is nothing to post or
        // cancel.
        QCOMPARE(poz.state(), PgQuery::State::Browse);
        QCOMPARE(poz.fieldText("articol"), QStringLiteral("Lampa birou"));
        QVERIFY(!poz.isModified());
        QCOMPARE(positionCell(), QStringLiteral("Lampa birou"));
    } else {
        // Shown at once, pending in the position: nothing is written yet.
        QCOMPARE(poz.fieldText("articol"), picked);
        QCOMPARE(poz.state(), PgQuery::State::Edit);
        QVERIFY(poz.isModified());
        QCOMPARE(positionCell(), picked);
        // A pending change enables Post and Cancel in the position's navigator.
        QVERIFY(navigatorEnabled(screen->cxGrid3, GridNavigator::Post));
        QVERIFY(navigatorEnabled(screen->cxGrid3, GridNavigator::Cancel));
    }
    QCOMPARE(erp->scalar(kPositionsSql), kPositionsAsImported);
}

void TstArticlePicker::pendingChangeReachesTheDatabase_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("refused");   // the article is deleted from the ERP after it was picked
    // Every way of leaving the position is tried once with a write that works and once with a
    // write the database refuses; cancel is tried only once, because it drops the change whether
    // or not the article exists.
    for (const char *way : {"navigator post", "next position", "another order", "search", "hiding the screen",
                            "closing the program"}) {
        QTest::addRow("%s stores it", way) << QString::fromLatin1(way) << false;
        QTest::addRow("%s, refused by the database", way) << QString::fromLatin1(way) << true;
    }
    QTest::newRow("navigator cancel drops it") << QStringLiteral("navigator cancel") << false;
}

void TstArticlePicker::pendingChangeReachesTheDatabase()
{
    QFETCH(QString, way);
    QFETCH(bool, refused);
    search();
    // Shown so that "closing the program" has a visible menu window to close, and so the menu's
    // visibility can be checked afterwards.
    fMenuKalvora->show();
    pickFromPosition([&] { runSteps({"load", "focus:Lampa veche", "ok"}); });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(positionCell(), QStringLiteral("Lampa veche"));
    // The article is deleted after the picker accepted it, so only the later write finds it
    // missing.
    if (refused)
        erp->exec("delete from articol where articol = 'Lampa veche'");

    // Every way but the navigator cancel makes the screen write the pending change before it
    // moves, reloads or closes.
    if (way == "navigator post")
        click(screen->cxGrid3, GridNavigator::Post);
    else if (way == "next position")
        click(screen->cxGrid3, GridNavigator::Next);
    else if (way == "another order")
        click(screen->cxGrid1, GridNavigator::Next);
    else if (way == "search")
        screen->ButtonCauta->click();
    else if (way == "hiding the screen")
        screen->close();
    else if (way == "closing the program")
        fMenuKalvora->close();
    else if (way == "navigator cancel")
        click(screen->cxGrid3, GridNavigator::Cancel);

    PgQuery &poz = screen->dsDocPoz;
    PgQuery &list = screen->dsLogKalvora;
    if (way == "navigator cancel") {
        QCOMPARE(poz.state(), PgQuery::State::Browse);
        QCOMPARE(poz.fieldText("articol"), QStringLiteral("Lampa birou"));
        QCOMPARE(positionCell(), QStringLiteral("Lampa birou"));
        QCOMPARE(erp->scalar(kPositionsSql), kPositionsAsImported);
        return;
    }
    if (!refused) {
        // Only KV1's first position changed; KV2's first position, with the same sequence number,
        // kept Tricou.
        QCOMPARE(erp->scalar(kPositionsSql),
                 QStringLiteral("KV1/1=Lampa veche, KV1/2=Transport, KV1/3=Cablu, KV2/1=Tricou, KV2/2=Transport"));
        QCOMPARE(poz.state(), PgQuery::State::Browse);
        QVERIFY(!navigatorEnabled(screen->cxGrid3, GridNavigator::Post));
        // Where the operator went, the screen followed.
        if (way == "next position")
            QCOMPARE(poz.fieldValue("scv").toInt(), 2);
        if (way == "another order")
            QCOMPARE(list.fieldText("kyv_nr_doc"), QStringLiteral("KV2"));
        // Even where the screen or the program closed, the write above took place first.
        QCOMPARE(screen->isVisible(), way != "hiding the screen");
        QCOMPARE(fMenuKalvora->isVisible(), way != "closing the program");
        return;
    }

    // Refused: the operator reads why, and nothing moved: the position is still in edit with the
    // picked article, the screens stay open.
    QCOMPARE(rec->errors.size(), 1);
    QCOMPARE(rec->errors.first(), QStringLiteral("Articolul \"Lampa veche\" nu exista in KYV. Alegeti articolul din lista, "
                                                 "cu butonul \"...\" din coloana articol."));
    // Cleared so that cleanup, which fails on any error message left over, does not fail this
    // test.
    rec->errors.clear();
    QCOMPARE(erp->scalar(kPositionsSql), kPositionsAsImported);
    // The refused write also stops the move: the list is still on KV1 and the position still on
    // sequence number 1.
    QCOMPARE(list.fieldText("kyv_nr_doc"), QStringLiteral("KV1"));
    QCOMPARE(poz.fieldValue("scv").toInt(), 1);
    QCOMPARE(poz.state(), PgQuery::State::Edit);
    QCOMPARE(poz.fieldText("articol"), QStringLiteral("Lampa veche"));
    QCOMPARE(positionCell(), QStringLiteral("Lampa veche"));
    QVERIFY(screen->isVisible());
    QVERIFY(fMenuKalvora->isVisible());
    QVERIFY(navigatorEnabled(screen->cxGrid3, GridNavigator::Post));
    QVERIFY(navigatorEnabled(screen->cxGrid3, GridNavigator::Cancel));

    // Until the operator cancels it.
    click(screen->cxGrid3, GridNavigator::Cancel);
    QCOMPARE(poz.state(), PgQuery::State::Browse);
    QCOMPARE(poz.fieldText("articol"), QStringLiteral("Lampa birou"));
    QCOMPARE(positionCell(), QStringLiteral("Lampa birou"));
}

void TstArticlePicker::laterShowingsKeepListRowAndFilter()
{
    TfArticolCauta *p = picker();
    // "can" keeps these two of the seven articles.
    const QStringList narrowed = {QStringLiteral("Cana ceramica"), QStringLiteral("MASA CANAPEA")};
    search();
    pickFromPosition([&] {
        runSteps({"load", "filter:articol=can", "focus:MASA CANAPEA"});
        QCOMPARE(texts(p->cxGrid1->valuesInViewOrder("articol")), narrowed);
    });
    QCOMPARE(screen->dsDocPoz.fieldText("articol"), QStringLiteral("Lampa birou"));

    // A new article in the ERP is not listed until "Cauta" reloads the list.
    erp->exec("insert into articol(articol, um) values ('Canistra', 'buc')");
    pickFromPosition([&] {
        QCOMPARE(p->cxGrid1->filterText("articol"), QStringLiteral("can"));
        auto *editor = qobject_cast<QLineEdit *>(p->cxGrid1->filterHeader()->filterEditor(0));
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("can"));
        QCOMPARE(texts(p->cxGrid1->valuesInViewOrder("articol")), narrowed);
        // 2 is MASA CANAPEA, the second of the two filtered rows.
        QCOMPARE(p->cxGrid1->focusedRecordNumber(), 2);
        QCOMPARE(p->pickedArticle().toString(), QStringLiteral("MASA CANAPEA"));

        runSteps({"load"});
        QCOMPARE(texts(p->cxGrid1->valuesInViewOrder("articol")),
                 (QStringList{"Cana ceramica", "Canistra", "MASA CANAPEA"}));
        QCOMPARE(p->cxGrid1->filterText("articol"), QStringLiteral("can"));
        QCOMPARE(p->pickedArticle().toString(), QStringLiteral("MASA CANAPEA"));   // reloading keeps the row
        runSteps({"ok"});
    });
    QCOMPARE(screen->dsDocPoz.fieldText("articol"), QStringLiteral("MASA CANAPEA"));
    // Post writes the pending article, here to KV1's first position.
    click(screen->cxGrid3, GridNavigator::Post);
    QCOMPARE(erp->scalar("select articol from doc_poz where nr_doc = 'KV1' and scv = 1"), QStringLiteral("MASA CANAPEA"));
}

void TstArticlePicker::enterDoesNotPressOk_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("in the grid") << QStringLiteral("grid");
    QTest::newRow("in the article filter") << QStringLiteral("filter");
    QTest::newRow("on Cauta") << QStringLiteral("cauta");
}

void TstArticlePicker::enterDoesNotPressOk()
{
    QFETCH(QString, focus);
    TfArticolCauta *p = picker();
    search();
    pickFromPosition([&] {
        runSteps({"load", "focus:Cablu"});
        // The focus is put on the grid, on the article filter's text box, or on "Cauta", in turn.
        QWidget *target = focus == "grid"     ? static_cast<QWidget *>(p->cxGrid1->tableView())
                          : focus == "filter" ? p->cxGrid1->filterHeader()->filterEditor(0)
                                              : static_cast<QWidget *>(p->ButtonCauta);
        target->setFocus();
        const QModelIndex before = p->cxGrid1->tableView()->currentIndex();
        // Both the main Return key and the keypad's Enter key are tried.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            QVERIFY(p->isVisible());
            QCOMPARE(p->result(), 0);
        }
        QCOMPARE(p->cxGrid1->tableView()->currentIndex(), before);   // nor moves to another cell
        QCOMPARE(p->pickedArticle().toString(), QStringLiteral("Cablu"));
    });
    QCOMPARE(screen->dsDocPoz.fieldText("articol"), QStringLiteral("Lampa birou"));
    QVERIFY(!screen->dsDocPoz.isModified());
}

void TstArticlePicker::loadErrorIsShownAndThePickerStays()
{
    TfArticolCauta *p = picker();
    search();
    // The picker's select names cod_nc, so renaming the column makes the load fail.
    erp->exec("alter table articol rename column cod_nc to cod_nc_vechi");
    pickFromPosition([&] {
        runSteps({"load"});
        QCOMPARE(rec->errors.size(), 1);
        // The message shown carries the database's error, which names the missing column.
        QVERIFY2(rec->errors.first().contains("cod_nc"), qPrintable(rec->errors.first()));
        QVERIFY(p->isVisible());
        // A failed load leaves the list closed and the picker open for another try.
        QVERIFY(!p->dsArticol.isOpen());
        rec->errors.clear();

        // Renaming the column back lets the same showing load with "Cauta" and pick, without
        // reopening the picker.
        erp->exec("alter table articol rename column cod_nc_vechi to cod_nc");
        runSteps({"load", "focus:Tricou", "ok"});
    });
    QCOMPARE(screen->dsDocPoz.fieldText("articol"), QStringLiteral("Tricou"));
}

WK_TEST_MAIN(TstArticlePicker)
#include "tst_articlepicker.moc"
