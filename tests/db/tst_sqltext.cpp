/*
 * Checks that SqlText::parse turns SQL that uses named ":name" parameters into positional "$n"
 * text plus the list of distinct names, with one data row per case. The cases cover the places
 * where a colon does not start a parameter: a "::" cast, text inside a string literal, a quoted
 * identifier, a line or block comment, a dollar-quoted body, and an array slice. In all of these
 * the text stays as written and no number is given. Names match without regard to case, and only
 * the first spelling seen goes into the list.
 */
#include "SqlText.h"

#include <QtTest>

class TstSqlText : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TstSqlText::parse_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("positional");
    QTest::addColumn<QStringList>("names");

    // The plain case: numbers are given in order of first appearance, and the text around each
    // parameter, including the space before ";", is kept byte for byte.
    QTest::newRow("plain") << "select * from t where a = :pA and b = :pB ;"
                           << "select * from t where a = $1 and b = $2 ;" << QStringList{"pA", "pB"};
    QTest::newRow("cast is no parameter")
        << "select cast(cmd_c_json::json->>'order_id' as bigint) from x where id = :id_doc"
        << "select cast(cmd_c_json::json->>'order_id' as bigint) from x where id = $1" << QStringList{"id_doc"};
    // ":p::int" shows that a name ends where the cast's "::" begins, so the cast stays after "$1".
    QTest::newRow("parameter then cast") << "select :p::int" << "select $1::int" << QStringList{"p"};
    QTest::newRow("string holds a colon") << "select ':notme', 'it''s :no', :yes"
                                          << "select ':notme', 'it''s :no', $1" << QStringList{"yes"};
    QTest::newRow("quoted identifier") << "select \":x\" from t where a = :a"
                                       << "select \":x\" from t where a = $1" << QStringList{"a"};
    QTest::newRow("line comment") << "select 1 -- :gone\n, :kept" << "select 1 -- :gone\n, $1" << QStringList{"kept"};
    QTest::newRow("block comment") << "select /* :gone */ :kept" << "select /* :gone */ $1" << QStringList{"kept"};
    QTest::newRow("dollar quote") << "do $f$ begin perform :x; end $f$; select :y"
                                  << "do $f$ begin perform :x; end $f$; select $1" << QStringList{"y"};
    // Traced: ":pEmitent" becomes $1 and ":other" becomes $2. ":PEMITENT" and ":pemitent" reuse
    // $1, and names keeps only the spelling "pEmitent".
    QTest::newRow("repeat, any case") << "select :pEmitent, :PEMITENT, :other, :pemitent"
                                      << "select $1, $1, $2, $1" << QStringList{"pEmitent", "other"};
    QTest::newRow("function call") << "SELECT * FROM o_kalvora_doc_cmd_c_ins(:piddoc, :pemitent)"
                                   << "SELECT * FROM o_kalvora_doc_cmd_c_ins($1, $2)"
                                   << QStringList{"piddoc", "pemitent"};
    // In "a[1:2]" the colon is followed by a digit, not a name, so it is left alone and only ":p"
    // is numbered.
    QTest::newRow("lone colon and digits") << "select a[1:2], :p" << "select a[1:2], $1" << QStringList{"p"};
}

void TstSqlText::parse()
{
    QFETCH(QString, sql);
    QFETCH(QString, positional);
    QFETCH(QStringList, names);
    const SqlText parsed = SqlText::parse(sql);
    // parsed.positional holds bytes; they are decoded as UTF-8 before being compared with the
    // expected text.
    QCOMPARE(QString::fromUtf8(parsed.positional), positional);
    QCOMPARE(parsed.names, names);
}

QTEST_APPLESS_MAIN(TstSqlText)
#include "tst_sqltext.moc"
