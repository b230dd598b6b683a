#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

// Every order request as it arrived, for tests to inspect: kept in memory and, when a file is
// named, appended to it as one JSON line each.
class RequestLog
{
public:
    // Throws AppError when the file cannot be opened for appending.
    explicit RequestLog(const QString &recordFile = {});

    void add(const QJsonObject &entry);
    const QJsonArray &entries() const { return m_entries; }
    // Forgets the entries in memory; the file keeps what was written.
    void clear() { m_entries = QJsonArray(); }

private:
    QJsonArray m_entries;
    std::unique_ptr<QFile> m_file;
};
