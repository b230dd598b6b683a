#include "DialogRecorder.h"
#include "GridTestTable.h"
#include "platform/grid/CalculatorPopup.h"
#include "platform/grid/DbCalcEdit.h"
#include "platform/grid/DbDateEdit.h"
#include "platform/grid/DbMemo.h"

#include <QLineEdit>
#include <QPushButton>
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

private:
    std::unique_ptr<GridTestTable> table;
    std::unique_ptr<PgQuery> rows;
    std::unique_ptr<DialogRecorder> dialogs;
};

void TstDbEditors::init()
{
    dialogs = std::make_unique<DialogRecorder>();
    table = std::make_unique<GridTestTable>();
    rows = table->rows();
    rows->open();
}

void TstDbEditors::cleanup()
{
    rows.reset();
    table.reset();
    dialogs.reset();
}

void TstDbEditors::calcEditShowsNullAsEmpty()
{
    DbCalcEdit calc;
    calc.setDataField(rows.get(), "amount");
    QCOMPARE(calc.lineEdit()->text(), table->scalar("select amount::text from t where id = 1"));
    QVERIFY(rows->locate("id", 7));   // its amount is null
    QCOMPARE(calc.lineEdit()->text(), QString());
    QVERIFY(calc.value().isNull());
    rows->moveTo(9);
    QCOMPARE(calc.value().toDouble(), table->scalar("select amount from t where id = 10").toDouble());
}

void TstDbEditors::calcEditWritesTypedAndCalculatedValues()
{
    DbCalcEdit calc;
    calc.setDataField(rows.get(), "amount");
    calc.show();
    QVERIFY(QTest::qWaitForWindowExposed(&calc));
    calc.lineEdit()->setFocus();
    calc.lineEdit()->selectAll();
    QTest::keyClicks(calc.lineEdit(), "12,25");
    QTest::keyClick(calc.lineEdit(), Qt::Key_Return);
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(rows->fieldValue("amount").toDouble(), 12.25);

    calc.dropDownButton()->click();
    QVERIFY(calc.calculator()->isVisible());
    QCOMPARE(calc.calculator()->displayText(), QString("12.25"));
    for (const char *key : {"C", "1", "2", "+", "3", "*", "2", "="})
        calc.calculator()->findChild<QToolButton *>(QString("calcKey_") + key)->click();
    QCOMPARE(rows->fieldValue("amount").toDouble(), 30.0);
    QCOMPARE(calc.lineEdit()->text(), QString("30"));
    rows->post();
    QCOMPARE(table->scalar("select amount from t where id = 1"), QString("30"));

    // Text that is no number is refused and the field keeps its value.
    calc.lineEdit()->selectAll();
    QTest::keyClicks(calc.lineEdit(), "abc");
    QTest::keyClick(calc.lineEdit(), Qt::Key_Return);
    QCOMPARE(dialogs->errors.size(), 1);
    QCOMPARE(calc.lineEdit()->text(), QString("30"));
}

void TstDbEditors::memoFollowsAndEdits()
{
    DbMemo memo;
    memo.setDataField(rows.get(), "name");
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
    QCOMPARE(memo.textCursor().position(), memo.toPlainText().size());   // typing was not disturbed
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
    auto q = table->rows(how != "query");
    if (how == "field") {
        q->addField({"id", FieldType::Int64, 0, true});
        q->addField({"name", FieldType::String, 0, true, true});
        q->addField({"amount", FieldType::Double, 0, false, true});
        q->addField({"d", FieldType::Date, 0, false, true});
    }
    if (how != "closed")
        q->open();
    DbMemo memo;
    memo.setDataField(q.get(), "name");
    DbCalcEdit calc;
    calc.setDataField(q.get(), "amount");
    DbDateEdit date;
    date.setDataField(q.get(), "d");
    QCOMPARE(memo.isReadOnly(), readOnly);
    QCOMPARE(calc.lineEdit()->isReadOnly(), readOnly);
    QCOMPARE(date.lineEdit()->isReadOnly(), readOnly);
    // Typing into a read-only editor changes nothing and raises nothing.
    QTest::keyClicks(&memo, "x");
    QTest::keyClicks(calc.lineEdit(), "5");
    QCOMPARE(q->state() == PgQuery::State::Edit, !readOnly);
    QCOMPARE(dialogs->errors, QStringList());
}

void TstDbEditors::dateEditBoundFollowsAndPicks()
{
    DbDateEdit date;
    date.setDataField(rows.get(), "d");
    QCOMPARE(date.lineEdit()->text(), table->scalar("select to_char(d, 'DD.MM.YYYY') from t where id = 1"));
    QVERIFY(rows->locate("id", 7));
    QCOMPARE(date.lineEdit()->text(), QString());
    QVERIFY(date.date().isNull());

    date.show();
    QVERIFY(QTest::qWaitForWindowExposed(&date));
    date.dropDownButton()->click();
    QVERIFY(date.popup()->isVisible());
    date.popup()->findChild<QPushButton *>("dateToday")->click();
    QVERIFY(!date.popup()->isVisible());
    QCOMPARE(rows->state(), PgQuery::State::Edit);
    QCOMPARE(rows->fieldValue("d").toDate(), QDate::currentDate());
    rows->post();
    QCOMPARE(table->scalar("select d = current_date from t where id = 7"), QString("t"));
}

void TstDbEditors::dateEditUnboundCanHoldNoDate()
{
    DbDateEdit date;
    QSignalSpy changed(&date, &DbDateEdit::dateChanged);
    date.setDate(QDate(2026, 3, 1));
    QCOMPARE(date.lineEdit()->text(), QString("01.03.2026"));
    date.show();
    QVERIFY(QTest::qWaitForWindowExposed(&date));

    date.lineEdit()->setFocus();
    date.lineEdit()->selectAll();
    QTest::keyClick(date.lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(date.lineEdit(), Qt::Key_Return);
    QVERIFY(date.date().isNull());
    QCOMPARE(changed.count(), 1);

    QTest::keyClicks(date.lineEdit(), "05.02.2026");
    QTest::keyClick(date.lineEdit(), Qt::Key_Return);
    QCOMPARE(date.date(), QDate(2026, 2, 5));

    date.lineEdit()->selectAll();
    QTest::keyClicks(date.lineEdit(), "31.02.2026");
    QTest::keyClick(date.lineEdit(), Qt::Key_Return);
    QCOMPARE(dialogs->errors.size(), 1);
    QCOMPARE(date.date(), QDate(2026, 2, 5));
    QCOMPARE(date.lineEdit()->text(), QString("05.02.2026"));

    date.dropDownButton()->click();
    date.popup()->findChild<QPushButton *>("dateClear")->click();
    QVERIFY(date.date().isNull());
    QCOMPARE(date.lineEdit()->text(), QString());
}

QTEST_MAIN(TstDbEditors)
#include "tst_dbeditors.moc"
