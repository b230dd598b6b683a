#include "retrieval/FetchNewOrders.h"

#include "platform/AppError.h"
#include "platform/db/PgQuery.h"
#include "orders/LocalDateTime.h"
#include "orders/LocalTimeToUnix.h"
#include "retrieval/TfProc_Kalvora.h"

#include <QDateTime>

void FetchNewOrders::run(PgQuery &dsConfigKalvora, TfProc_Kalvora &proc, PgQuery &dsLogKalvora)
{
    // The configuration is read afresh at every fetch, so that a changed URL or token counts at
    // once; the first row returned is the one used.
    dsConfigKalvora.close();
    dsConfigKalvora.open();
    if (dsConfigKalvora.isEmpty())
        throw AppError(QStringLiteral("Nu aveti configurata tabela config_kalvora."));
    dsConfigKalvora.first();
    const QString baseUrl = dsConfigKalvora.fieldText(QStringLiteral("base_url"));
    const QString token = dsConfigKalvora.fieldText(QStringLiteral("token"));

    // The fetch starts at the latest logged confirmation time itself, so that orders confirmed
    // in that same second after the last fetch are not missed; with an empty log, at the same
    // clock time 30 calendar days ago.
    const QTimeZone zone = LocalTimeToUnix::workstationZone();
    LocalDateTime from = proc.latestConfirmation();
    if (!from.isValid()) {
        const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(zone);
        from = LocalDateTime(now.date(), now.time()).addDays(-daysBackOnEmptyLog);
    }
    const qint64 start = LocalTimeToUnix::seconds(from, zone);

    proc.getOrders(QString::number(start), baseUrl, token);

    // Only after a normal end: a failure leaves the list as the operator last saw it.
    dsLogKalvora.load();
}
