#pragma once

#include <QPlainTextEdit>

class DbFieldLink;
class PgQuery;

// A memo showing a text field of a query's current row; typing writes into the query's edit.
class DbMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit DbMemo(QWidget *parent = nullptr);

    void setDataField(PgQuery *query, const QString &field);
    void setVerticalScrollBarShown(bool shown);
    DbFieldLink *link() const { return m_link; }

signals:
    // The bound query refused the text (its edit could not start); the owner shows the message.
    void errorOccurred(const QString &message);

private:
    void load();
    void userChanged();

    DbFieldLink *m_link;
    bool m_loading = false;
};
