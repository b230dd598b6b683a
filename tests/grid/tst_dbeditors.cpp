/*
 * Tests the data-bound editors (calc edit, memo, date edit) over a query opened on a test table.
 * init builds a fresh dialog recorder, table and open query for every test function and data row,
 * and cleanup frees them in reverse order. Each test binds an editor with setDataField, then moves
 * the query or types into the editor. It checks the editor's text, the query's state and field
 * value, and what the table holds once the edit is posted. Refused input is checked through the
 * recorder's errors and through ErrorReporter's reported signal.
 */
#include "DialogRecorder.h"
#include "GridTestTable.h"
#include "ErrorDisplay.h"
#include "ErrorReporter.h"
#include "CalculatorPopup.h"
#include "DbCalcEdit.h"
#include "DbDateEdit.h"
#include "DbMemo.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <memory>

// The data-bound editors over a real query: each shows its field of the current row, follows
// the query's moves, writes into the query's edit, and stays read-only where the data is.
class TstDbEditors : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void calcEditShowsNullAsEmpty();
    void calcEditWritesTypedAndCalculatedValues();
    void memoFollowsAndEdits();
    void editorsAreReadOnlyWhereTheDataIs_data();
    void editorsAreReadOnlyWhereTheDataIs();
    void dateEditBoundFollowsAndPicks();
    void dateEditUnboundCanHoldNoDate();
    void editorsReportRefusedValues_data();
    void editorsReportRefusedValues();
    void calendarSpeaksRomanian_data();
    void calendarSpeaksRomanian();

private:
    // Rebuilt by init for every test, so no test sees another's edits or recorded dialogs.
    std::unique_ptr<GridTestTable> table;
    std::unique_ptr<PgQuery> rows;
    std::unique_ptr<DialogRecorder> dialogs;
};

void TstDbEditors::init()
{
    dialogs = std::make_unique<DialogRecorder>();
    table = std::make_unique<GridTestTable>();
    rows = table->rows();
    // Opened before any editor binds, so each test starts on the first row, id 1.
    rows->open();
}

void TstDbEditors::cleanup()
{
    // The query goes first, then the table that gave it, then the recorder, the reverse of init.
    rows.reset();
    table.reset();
    dialogs.reset();
}

void TstDbEditors::calcEditShowsNullAsEmpty()
{
    DbCalcEdit calc;
    calc.setDataField(rows.get(), "amount");
    QCOMPARE(calc.lineEdit()->text(), table->scalar("select amount::text from t where id = 1"));
    // Id 7 has a null amount: the editor shows empty text, and value() is a null variant rather
    // than 0.
    QVERIFY(rows->locate("id", 7));   // its amount is null
    QCOMPARE(calc.lineEdit()->text(), QString());
    QVERIFY(calc.value().isNull());
    // moveTo counts from zero, so position 9 is the row with id 10.
    rows->moveTo(9);
    QCOMPARE(calc.value().toDouble(), table->scalar("select amount from t where id = 10").toDouble());
}

void TstDbEditors::calcEditWritesTypedAndCalculatedValues()
{
    DbCalcEdit calc;
    calc.setDataField(rows.get(), "amount");
    const ErrorDisplay display;
    calc.show();
    QVERIFY(QTest::qWaitForWindowExposed(&calc));
    calc.lineEdit()->setFocus();
    calc.lineEdit()->selectAll();
    // The comma is read as the decimal mark, so "12,25" gives 12.25; Return commits it, leaving
    // the query in Edit without posting.
    QTest::keyClicks(calc.lineEdit(), "12,25");
    QTest::keyClick(calc.lineEdit(), Qt::Key_Return);
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(rows->fieldValue("amount").toDouble(), 12.25);

    calc.dropDownButton()->click();
    QVERIFY(calc.calculator()->isVisible());
    // The calculator starts from the field's value, written with a point.
    QCOMPARE(calc.calculator()->displayText(), QString("12.25"));
    // Evaluated left to right: C clears, 12 + 3 gives 15, then * 2 gives 30; precedence would have
    // given 18.
    for (const char *key : {"C", "1", "2", "+", "3", "*", "2", "="})
        calc.calculator()->findChild<QToolButton *>(QString("calcKey_") + key)->click();
    QCOMPARE(rows->fieldValue("amount").toDouble(), 30.0);
    // A whole result is shown without decimals.
    QCOMPARE(calc.lineEdit()->text(), QString("30"));
    rows->post();
    QCOMPARE(table->scalar("select amount from t where id = 1"), QString("30"));

    // Text that is no number is refused and the field keeps its value.
    calc.lineEdit()->selectAll();
    QTest::keyClicks(calc.lineEdit(), "abc");
    QTest::keyClick(calc.lineEdit(), Qt::Key_Return);
    // The ErrorDisplay made above is still alive, so the refusal shows exactly one dialog.
    QCOMPARE(dialogs->errors.size(), 1);
    QCOMPARE(calc.lineEdit()->text(), QString("30"));
}

void TstDbEditors::memoFollowsAndEdits()
{
    DbMemo memo;
    memo.setDataField(rows.get(), "name");
    // Showing the vertical scroll bar maps to ScrollBarAlwaysOn.
    memo.setVerticalScrollBarShown(true);
    QCOMPARE(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo.toPlainText(), table->scalar("select name from t where id = 1"));
    rows->moveTo(4);
    QCOMPARE(memo.toPlainText(), table->scalar("select name from t where id = 5"));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    memo.moveCursor(QTextCursor::End);
    QTest::keyClicks(&memo, " bis");
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(rows->fieldText("name"), table->scalar("select name from t where id = 5") + " bis");
    // Each keystroke reaches the query, yet the memo is not reloaded, so the cursor stays at the
    // end.
    QCOMPARE(memo.textCursor().position(), memo.toPlainText().size());   // typing was not disturbed
    // Leaving the edited row posts its edit.
    rows->moveTo(5);   // posts
    QCOMPARE(table->scalar("select name from t where id = 5"), memo.toPlainText().isEmpty() ? QString() : table->scalar("select name from t where id = 5"));
    QVERIFY(table->scalar("select name from t where id = 5").endsWith(" bis"));
    QCOMPARE(memo.toPlainText(), table->scalar("select name from t where id = 6"));
}

void TstDbEditors::editorsAreReadOnlyWhereTheDataIs_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("editable") << "editable" << false;
    QTest::newRow("read-only query") << "query" << true;
    QTest::newRow("read-only field") << "field" << true;
    QTest::newRow("closed query") << "closed" << true;
}

void TstDbEditors::editorsAreReadOnlyWhereTheDataIs()
{
    QFETCH(QString, how);
    QFETCH(bool, readOnly);
    // A false argument gives a read-only query; every other row uses a writable one.
    auto q = table->rows(how != "query");
    if (how == "field") {
        // The bound fields are declared with a fifth member set true, and this row expects all
        // three editors to be read-only.
        q->addField({"id", FieldType::Int64, 0, true});
        q->addField({"name", FieldType::String, 0, true, true});
        q->addField({"amount", FieldType::Double, 0, false, true});
        q->addField({"d", FieldType::Date, 0, false, true});
    }
    // The "closed" row binds to a query that is never opened, which must also leave the editors
    // read-only.
    if (how != "closed")
        q->open();
    DbMemo memo;
    memo.setDataField(q.get(), "name");
    DbCalcEdit calc;
    calc.setDataField(q.get(), "amount");
    DbDateEdit date;
    date.setDataField(q.get(), "d");
    const ErrorDisplay display;
    QCOMPARE(memo.isReadOnly(), readOnly);
    QCOMPARE(calc.lineEdit()->isReadOnly(), readOnly);
    QCOMPARE(date.lineEdit()->isReadOnly(), readOnly);
    // Typing into a read-only editor changes nothing and raises nothing.
    QTest::keyClicks(&memo, "x");
    QTest::keyClicks(calc.lineEdit(), "5");
    // Only the editable row reaches Edit, and no row records an error, although an ErrorDisplay
    // lives.
    QCOMPARE(q->state() == PgQuery::State::Edit, !readOnly);
    QCOMPARE(dialogs->errors, QStringList());
}

void TstDbEditors::dateEditBoundFollowsAndPicks()
{
    DbDateEdit date;
    date.setDataField(rows.get(), "d");
    // Dates show as DD.MM.YYYY, matching the to_char format.
    QCOMPARE(date.lineEdit()->text(), table->scalar("select to_char(d, 'DD.MM.YYYY') from t where id = 1"));
    QVERIFY(rows->locate("id", 7));
    QCOMPARE(date.lineEdit()->text(), QString());
    QVERIFY(date.date().isNull());

    date.show();
    QVERIFY(QTest::qWaitForWindowExposed(&date));
    date.dropDownButton()->click();
    QVERIFY(date.popup()->isVisible());
    // "Today" closes the popup and writes the current date into the query's edit.
    date.popup()->findChild<QPushButton *>("dateToday")->click();
    QVERIFY(!date.popup()->isVisible());
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(rows->fieldValue("d").toDate(), QDate::currentDate());
    rows->post();
    // A boolean comes back from scalar as "t".
    QCOMPARE(table->scalar("select d = current_date from t where id = 7"), QString("t"));
}

void TstDbEditors::dateEditUnboundCanHoldNoDate()
{
    DbDateEdit date;
    const ErrorDisplay display;
    // Counts dateChanged from here on; only one emission is expected across the clearing.
    QSignalSpy changed(&date, &DbDateEdit::dateChanged);
    date.setDate(QDate(2026, 3, 1));
    QCOMPARE(date.lineEdit()->text(), QString("01.03.2026"));
    date.show();
    QVERIFY(QTest::qWaitForWindowExposed(&date));

    date.lineEdit()->setFocus();
    date.lineEdit()->selectAll();
    // Clearing the text and pressing Return gives a null date, not a refusal.
    QTest::keyClick(date.lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(date.lineEdit(), Qt::Key_Return);
    QVERIFY(date.date().isNull());
    QCOMPARE(changed.count(), 1);

    QTest::keyClicks(date.lineEdit(), "05.02.2026");
    QTest::keyClick(date.lineEdit(), Qt::Key_Return);
    QCOMPARE(date.date(), QDate(2026, 2, 5));

    date.lineEdit()->selectAll();
    // There is no 31 February, so the value is refused with one shown error, and the text returns
    // to the last good date.
    QTest::keyClicks(date.lineEdit(), "31.02.2026");
    QTest::keyClick(date.lineEdit(), Qt::Key_Return);
    QCOMPARE(dialogs->errors.size(), 1);
    QCOMPARE(date.date(), QDate(2026, 2, 5));
    QCOMPARE(date.lineEdit()->text(), QString("05.02.2026"));

    date.dropDownButton()->click();
    // The popup's clear button empties both the date and the text.
    date.popup()->findChild<QPushButton *>("dateClear")->click();
    QVERIFY(date.date().isNull());
    QCOMPARE(date.lineEdit()->text(), QString());
}

void TstDbEditors::editorsReportRefusedValues_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    // The reported message carries no final period; the shown dialog adds one.
    QTest::newRow("number, not one") << "calc" << "12a" << "'12a' nu este un numar";
    QTest::newRow("date, not one") << "date" << "30.02.2025" << "'30.02.2025' nu este o data valida";
}

// An editor opens no window: it reports the refused value to ErrorReporter, once, and shows the
// field's value again; shown only while an error display lives, once however many live.
void TstDbEditors::editorsReportRefusedValues()
{
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    DbCalcEdit calc;
    calc.setDataField(rows.get(), "amount");
    DbDateEdit date;
    date.setDataField(rows.get(), "d");
    // Both editors are bound to the same query, but only the row's editor is shown and typed into.
    QWidget *widget = editor == "calc" ? static_cast<QWidget *>(&calc) : &date;
    QLineEdit *line = editor == "calc" ? calc.lineEdit() : date.lineEdit();
    QSignalSpy reported(&ErrorReporter::instance(), &ErrorReporter::reported);
    const QString before = line->text();
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget));
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, typed);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(reported.count(), 1);
    QCOMPARE(reported.first().first().toString(), message);
    QCOMPARE(line->text(), before);
    // No ErrorDisplay exists yet, so the report opens no dialog.
    QCOMPARE(dialogs->errors, QStringList());

    {
        const ErrorDisplay display;
        // Two live displays still show the message only once.
        const ErrorDisplay second;   // made twice, shown once
        line->selectAll();
        QTest::keyClicks(line, typed);
        QTest::keyClick(line, Qt::Key_Return);
    }
    QCOMPARE(reported.count(), 2);
    // The shown text is the reported message with a period added.
    QCOMPARE(dialogs->errors, QStringList{message + "."});

    // Both gone: reported, not shown.
    line->selectAll();
    QTest::keyClicks(line, typed);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(reported.count(), 3);
    QCOMPARE(dialogs->errors, QStringList{message + "."});
}

void TstDbEditors::calendarSpeaksRomanian_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("month");
    QTest::newRow("March") << QDate(2026, 3, 1) << "martie";
    QTest::newRow("December") << QDate(2025, 12, 31) << "decembrie";
}

void TstDbEditors::calendarSpeaksRomanian()
{
    QFETCH(QDate, date);
    QFETCH(QString, month);
    QWidget form;
    // Parented to the form, which owns and deletes it.
    auto *edit = new DbDateEdit(&form);
    edit->setDate(date);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    edit->dropDownButton()->click();
    QVERIFY(edit->popup()->isVisible());
    // These object names belong to QCalendarWidget's own child widgets.
    auto *monthButton = edit->calendar()->findChild<QToolButton *>("qt_calendar_monthbutton");
    QVERIFY(monthButton);
    QCOMPARE(monthButton->text().toLower(), month);
    // The week starts on Monday, and the day names are Romanian too.
    auto *days = edit->calendar()->findChild<QTableView *>("qt_calendar_calendarview");
    QVERIFY(days);
    QStringList header;
    for (int c = 0; c < days->model()->columnCount(); ++c)
        header << days->model()->index(0, c).data().toString().toLower();
    QVERIFY2(header.contains("lun.") && header.contains("dum."), qPrintable(header.join(' ')));
    // Sunday six columns after Monday means a week that starts on Monday.
    QCOMPARE(header.indexOf("lun.") + 6, header.indexOf("dum."));
}

// Creates the application and runs each private slot, with init and cleanup around every test
// function and data row.
QTEST_MAIN(TstDbEditors)
#include "tst_dbeditors.moc"
