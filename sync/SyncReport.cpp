/*
 * Formats an OrderSync run for wkalvora-sync's output: lines for a person, a compact JSON object
 * for a monitor, and the exit code read from the same result. Each function only reads its
 * arguments and returns new text.
 */
#include "sync/SyncReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString SyncReport::withFullStop(const QString &text)
{
    // Compares the last code unit with '.': letters, digits and '/' sort above it and get a stop,
    // while '.', '!', ')' and ',' sort at or below it and do not. "cale/" becomes "cale/.";
    // "Atentie!" stays. Empty text stays empty.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

// A reason may span lines (the database's detail); a line per order keeps the output greppable.
QString SyncReport::oneLine(const QString &text)
{
    // simplified() turns each run of whitespace, line breaks included, into one space and trims
    // both ends.
    return text.simplified();
}

QString SyncReport::orderLine(const OrderSync::OrderOutcome &outcome)
{
    if (outcome.imported)
        return QStringLiteral("Comanda %1: importata, document %2").arg(outcome.idDoc).arg(outcome.document);
    // Only the text line is flattened; the JSON keeps the error as it came.
    return QStringLiteral("Comanda %1: esuata: %2").arg(outcome.idDoc).arg(oneLine(outcome.error));
}

QString SyncReport::summary(const OrderSync::Result &result)
{
    QString text;
    // The stopped line comes first, so a reader sees before the counts that they are partial.
    if (result.stopped)
        text += QStringLiteral("Oprit la cerere (semnal); ce s-a facut pana aici ramane.\n");
    text += QStringLiteral("Pagini preluate: %1\n"
                           "Comenzi preluate: %2\n"
                           "Noi in jurnal: %3\n"
                           "Importate: %4\n"
                           "Esuate: %5\n"
                           "Aveau deja document: %6\n"
                           "Durata: %7 s\n")
                .arg(result.fetch.pages)
                .arg(result.fetch.ordersFetched)
                .arg(result.fetch.ordersNew)
                .arg(result.imported)
                .arg(result.failed)
                .arg(result.alreadyImported)
                .arg(QString::number(double(result.elapsedMs) / 1000.0, 'f', 1));
    // The warnings block is printed only when there are warnings, one per line.
    if (!result.fetch.warnings.isEmpty())
        text += QStringLiteral("Atentie:\n") + result.fetch.warnings.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return text;
}

SyncExitCode SyncReport::exitCodeOf(const OrderSync::Result &result)
{
    // Stopped wins over failures: a stopped run with failed orders still exits with Stopped.
    if (result.stopped)
        return SyncExitCode::Stopped;
    return result.failed > 0 ? SyncExitCode::SomeFailed : SyncExitCode::Done;
}

QByteArray SyncReport::json(const OrderSync::Result &result, SyncExitCode code)
{
    QJsonArray orders;
    for (const OrderSync::OrderOutcome &o : result.orders) {
        // Each order carries either "document" or "error", chosen by `imported`, never both.
        QJsonObject order{{QStringLiteral("order_id"), o.idDoc}};
        if (o.imported)
            order.insert(QStringLiteral("document"), o.document);
        else
            order.insert(QStringLiteral("error"), o.error);
        orders.append(order);
    }
    // exit_code is the code passed in, not recomputed from the result, so the caller decides it.
    const QJsonObject object{{QStringLiteral("exit_code"), int(code)},
                             {QStringLiteral("stopped"), result.stopped},
                             {QStringLiteral("pages"), result.fetch.pages},
                             {QStringLiteral("orders_fetched"), result.fetch.ordersFetched},
                             {QStringLiteral("orders_new"), result.fetch.ordersNew},
                             {QStringLiteral("imported"), result.imported},
                             {QStringLiteral("failed"), result.failed},
                             {QStringLiteral("already_imported"), result.alreadyImported},
                             {QStringLiteral("elapsed_ms"), result.elapsedMs},
                             {QStringLiteral("warnings"), QJsonArray::fromStringList(result.fetch.warnings)},
                             {QStringLiteral("orders"), orders}};
    // Compact output is one line; the newline ends it, so each run adds one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray SyncReport::errorJson(const QString &message, SyncExitCode code)
{
    const QJsonObject object{{QStringLiteral("exit_code"), int(code)}, {QStringLiteral("error"), message}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
