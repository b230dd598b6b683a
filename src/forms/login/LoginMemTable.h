#pragma once

#include <QJsonParseError>
#include <QObject>
#include <QString>
#include <optional>

// The little in-memory table behind the login dialog's company and user edits: two 200-character
// text fields and at most one row, stored in the saved-login file.
class LoginMemTable : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFieldSize = 200;
    // A saved row takes at most a few kilobytes, even with every character escaped; anything
    // much bigger at the file's path is not ours.
    static constexpr qint64 kMaxFileSize = 64 * 1024;

    explicit LoginMemTable(const QString &name, QObject *parent = nullptr);

    bool isOpen() const { return m_open; }
    void open() { m_open = true; }
    void close();
    bool hasRow() const { return m_row.has_value(); }

    // The current row's value; empty without a row.
    QString company() const { return m_row ? m_row->company : QString(); }
    QString username() const { return m_row ? m_row->username : QString(); }
    // Writing into an empty table creates its row.
    void setCompany(const QString &value);
    void setUsername(const QString &value);

    // The storage format: a UTF-8 byte-order mark, then compact JSON whose root object has the
    // single member "FDBS", opening with "Version": 16 and describing the table, its two columns
    // and its row. Values longer than the field size are cut to it.
    QByteArray toJson() const;
    // Replaces the file at path (a link there included, never what it points to) by a regular
    // file, creating its folder when missing; a folder, pipe or device there is refused.
    void saveToFile(const QString &path) const;
    // Closes the table, then replaces its rows with the file's; the table stays closed.
    // A file that cannot be read, is not a regular file, is larger than kMaxFileSize or has
    // another shape raises the storage error and leaves the table closed and empty.
    void loadFromFile(const QString &path);
    void loadFromJson(const QByteArray &data, const QString &origin);

signals:
    void changed();

private:
    static QString jsonErrorText(const QJsonParseError &error);
    struct Row
    {
        QString company;
        QString username;
    };
    bool m_open = false;
    std::optional<Row> m_row;
};
