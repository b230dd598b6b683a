/*
 * Keeps each message of the wk.db log category in a list shared by all recorders and guarded by
 * one mutex, through a message handler installed for the recorder's lifetime that passes every
 * message on to the handler it replaced.
 */
#include "DbLogRecorder.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

namespace {

QMutex mutex;
QStringList kept;
QtMessageHandler previous = nullptr;

void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArray(context.category) == "wk.db") {
        const QMutexLocker lock(&mutex);
        kept << message;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace

DbLogRecorder::DbLogRecorder()
{
    clear();
    // The replaced handler is kept so that keep() can forward to it and the destructor can put it
    // back.
    previous = qInstallMessageHandler(keep);
}

DbLogRecorder::~DbLogRecorder()
{
    qInstallMessageHandler(previous);
}

void DbLogRecorder::clear()
{
    const QMutexLocker lock(&mutex);
    kept.clear();
}

QString DbLogRecorder::text() const
{
    const QMutexLocker lock(&mutex);
    return kept.join(QLatin1Char('\n'));
}
