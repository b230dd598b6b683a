#pragma once

#include "FailureClass.h"
#include "OrderSync.h"
#include "SyncExitCode.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What wkalvora-sync prints: a line per order and a summary for a person, or one JSON object
// for a monitor; on stderr a line per failed order and the error that ended a run. Every text
// that came from elsewhere (a reason, a warning, an error) is cut to what a person reads and
// printed once.
//
// JSON keys: exit_code, stopped, pages, orders_fetched, orders_new, imported, failed,
// already_imported, failed_by_class {waits_for_mapping, needs_attention, transient},
// new_failures, skipped {waits_for_mapping, needs_attention}, kept_aside [{order_id, reason,
// new}], elapsed_ms, warnings [text], orders [{order_id, document} | {order_id, error, class,
// new}], recheck {ran, last, days, pages, orders_seen, stopped}, changed, changed_ids,
// cancelled, cancelled_ids, cancelled_not_imported, cancelled_not_imported_ids; a run that could
// not go on prints {exit_code, error} instead. The fetch's and the re-check's warnings and kept
// aside orders are listed together.
class SyncReport
{
public:
    // An order's reason on its one line of output.
    static constexpr qsizetype reasonLength = 300;

    // "Comanda 123: importata, document CMDC 45" or "Comanda 123: esuata: <reason>".
    static QString orderLine(const OrderSync::OrderOutcome &outcome);
    // For stderr: "Comanda 123: esuata (<class>): <reason>".
    static QString failureLine(const OrderSync::OrderOutcome &outcome);
    static QString summary(const OrderSync::Result &result);
    static QByteArray json(const OrderSync::Result &result, SyncExitCode code);
    static QJsonObject jsonObject(const OrderSync::Result &result, SyncExitCode code);
    // The error that ended the run, on one line as stderr shows it, and as a JSON object.
    static QString errorLine(const QString &message);
    static QByteArray errorJson(const QString &message, SyncExitCode code);
    static QJsonObject errorObject(const QString &message, SyncExitCode code);

    // Whether this run found something to act on: a failure nobody has been told of yet, or an
    // order kept aside for the first time. Old failures still waiting do not count.
    static SyncExitCode exitCodeOf(const OrderSync::Result &result);
    // The message as the program's error boxes show it: ending in a full stop.
    static QString withFullStop(const QString &text);

    // The class as the operator reads it ("asteapta asocierea codurilor") and its JSON key.
    static QString classText(FailureClass failureClass);
    static QString classKey(FailureClass failureClass);

    // How many order ids the summary names on a line; the JSON names them all.
    static constexpr int namedInSummary = 20;

    // A text on one line, cut to limit.
    static QString oneLine(const QString &text, qsizetype limit);

private:
    static QString recheckLine(const OrderSync::Result &result);
    static QString idsLines(const QString &label, const QList<qint64> &ids);
    static QList<FetchResult::KeptAside> keptAside(const OrderSync::Result &result);
    static QStringList warnings(const OrderSync::Result &result);
};
