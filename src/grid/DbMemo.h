#pragma once

#include <QPlainTextEdit>

class DbFieldLink;
class PgQuery;

// A memo showing a text field of a query's current row; typing writes into the query's edit. A
// text the query refuses (its edit could not start) is reported to ErrorReporter.
class DbMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit DbMemo(QWidget *parent = nullptr);

    void setDataField(PgQuery *query, const QString &field);
    void setVerticalScrollBarShown(bool shown);
    DbFieldLink *link() const { return m_link; }

private:
    void load();
    void userChanged();

    DbFieldLink *m_link;
    bool m_loading = false;
};
