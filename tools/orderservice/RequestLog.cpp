#include "RequestLog.h"

#include "AppError.h"

#include <QJsonDocument>

RequestLog::RequestLog(const QString &recordFile)
{
    if (recordFile.isEmpty())
        return;
    m_file = std::make_unique<QFile>(recordFile);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw AppError(QStringLiteral("cannot open %1 for appending: %2").arg(recordFile, m_file->errorString()));
}

void RequestLog::add(const QJsonObject &entry)
{
    m_entries.append(entry);
    if (m_file) {
        // Flushed per line, so a reader sees each request even while the service runs on.
        m_file->write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        m_file->flush();
    }
}
