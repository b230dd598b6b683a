#pragma once

#include "orders/OrderSync.h"
#include "sync/SyncExitCode.h"

#include <QByteArray>
#include <QString>

// What wkalvora-sync prints: a line per order and a summary for a person, or one JSON object
// for a monitor. JSON keys: exit_code, stopped, pages, orders_fetched, orders_new, imported,
// failed, already_imported, elapsed_ms, warnings [text], orders [{order_id, document | error}];
// a run that could not go on prints {exit_code, error} instead.
class SyncReport
{
public:
    // "Comanda 123: importata, document CMDC 45" or "Comanda 123: esuata: <reason>".
    static QString orderLine(const OrderSync::OrderOutcome &outcome);
    static QString summary(const OrderSync::Result &result);
    static QByteArray json(const OrderSync::Result &result, SyncExitCode code);
    static QByteArray errorJson(const QString &message, SyncExitCode code);

    static SyncExitCode exitCodeOf(const OrderSync::Result &result);
    // The message as the program's error boxes show it: ending in a full stop.
    static QString withFullStop(const QString &text);

private:
    static QString oneLine(const QString &text);
};
