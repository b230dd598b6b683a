/*
 * Renders an OrderSync::Result for the operator and for monitors: a line per order, a summary, an
 * exit code and one JSON object. It also renders, as one line or as JSON, the error that stopped a
 * run. Every free text from the service or the database passes through oneLine or ShortText::of
 * before it is written, so a long or multi-line reason stays bounded. Orders kept aside and
 * warnings come from both the fetch and the re-check. summary, exitCodeOf and jsonObject read them
 * only through keptAside and warnings, which join the two.
 */
#include "SyncReport.h"

#include "CountText.h"
#include "ShortText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Compares the last character's code with '.'. "Eroare" and "port:" get a full stop; "gata." and
// "(x)" stay as they are, ')' being below '.'; an empty text stays empty.
QString SyncReport::withFullStop(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

// A reason may span lines (the database's detail); a line per order keeps the output greppable.
// The cut comes first, so that a text of megabytes is never copied whole.
QString SyncReport::oneLine(const QString &text, qsizetype limit)
{
    // simplified turns each run of whitespace, newlines included, into one space and trims the
    // ends: "a\n  b " becomes "a b".
    return ShortText::of(text, limit).simplified();
}

// Wording for people. A value outside the three classes gives an empty text.
QString SyncReport::classText(FailureClass failureClass)
{
    switch (failureClass) {
    case FailureClass::WaitsForMapping:
        return QStringLiteral("asteapta asocierea codurilor");
    case FailureClass::NeedsAttention:
        return QStringLiteral("necesita interventie");
    case FailureClass::Transient:
        return QStringLiteral("tranzitorie (se reincearca)");
    }
    return QString();
}

// Keys for the JSON output, fixed for monitors; classText holds the wording for people. A value
// outside the three gives an empty key.
QString SyncReport::classKey(FailureClass failureClass)
{
    switch (failureClass) {
    case FailureClass::WaitsForMapping:
        return QStringLiteral("waits_for_mapping");
    case FailureClass::NeedsAttention:
        return QStringLiteral("needs_attention");
    case FailureClass::Transient:
        return QStringLiteral("transient");
    }
    return QString();
}

// An imported order shows its document, any other order its error, each cut to reasonLength on one
// line.
QString SyncReport::orderLine(const OrderSync::OrderOutcome &outcome)
{
    if (outcome.imported)
        return QStringLiteral("Comanda %1: importata, document %2").arg(outcome.idDoc).arg(oneLine(outcome.document, reasonLength));
    return QStringLiteral("Comanda %1: esuata: %2").arg(outcome.idDoc).arg(oneLine(outcome.error, reasonLength));
}

// Always written as a failure, with its class, whatever imported holds.
QString SyncReport::failureLine(const OrderSync::OrderOutcome &outcome)
{
    return QStringLiteral("Comanda %1: esuata (%2): %3")
        .arg(outcome.idDoc)
        .arg(classText(outcome.failureClass), oneLine(outcome.error, reasonLength));
}

// The fetch's orders first, then the re-check's, each in its own order.
QList<FetchResult::KeptAside> SyncReport::keptAside(const OrderSync::Result &result)
{
    return result.fetch.keptAside + result.recheck.keptAside;
}

QStringList SyncReport::warnings(const OrderSync::Result &result)
{
    return result.fetch.warnings + result.recheck.warnings;
}

// A re-check error takes precedence over every other state. Each of the three forms ends with its
// own newline, so summary appends it as it is.
QString SyncReport::recheckLine(const OrderSync::Result &result)
{
    if (!result.recheckError.isEmpty())
        return QStringLiteral("Reverificare esuata (se reia la urmatoarea rulare): %1\n")
            .arg(oneLine(result.recheckError, ShortText::readableLength));
    if (!result.rechecked)
        return result.lastRecheck.isEmpty()
            ? QStringLiteral("Reverificare: nu\n")
            : QStringLiteral("Reverificare: nu (ultima reusita a inceput la %1)\n").arg(result.lastRecheck);
    // CountText picks the singular or the plural word for each count.
    const RecheckResult &r = result.recheck;
    return QStringLiteral("Reverificare: %1 inapoi, %2, %3%4\n")
        .arg(CountText::of(r.days, QStringLiteral("zi"), QStringLiteral("zile")),
             CountText::of(r.pages, QStringLiteral("pagina"), QStringLiteral("pagini")),
             CountText::of(r.ordersSeen, QStringLiteral("comanda"), QStringLiteral("comenzi")),
             r.stopped ? QStringLiteral(" (oprita)") : QString());
}

// The count on its line, as every count of the summary, and the orders it names on the next.
QString SyncReport::idsLines(const QString &label, const QList<qint64> &ids)
{
    // The count line is always written, 0 included; a second line follows only when there are ids.
    // Ids beyond namedInSummary are counted, not listed, and --json is named as the place where
    // all of them are.
    QString text = QStringLiteral("%1: %2\n").arg(label).arg(ids.size());
    if (ids.isEmpty())
        return text;
    QStringList named;
    for (const qint64 id : ids.mid(0, namedInSummary))
        named << QString::number(id);
    text += QStringLiteral("  comenzile %1").arg(named.join(QStringLiteral(", ")));
    if (ids.size() > namedInSummary)
        text += QStringLiteral(" si inca %1 (toate in --json)").arg(ids.size() - namedInSummary);
    return text + u'\n';
}

// The summary lists, in order: fetch counts, the re-check, changes and cancellations, import
// counts, then the parts that only appear when they have something to say, then duration and
// warnings. Only the stop notice comes before the fetch counts.
QString SyncReport::summary(const OrderSync::Result &result)
{
    QString text;
    if (result.stopped)
        text += QStringLiteral("Oprit la cerere (semnal); ce s-a facut pana aici ramane.\n");
    text += QStringLiteral("Pagini preluate: %1\n"
                           "Comenzi preluate: %2\n"
                           "Noi in jurnal: %3\n")
                .arg(result.fetch.pages)
                .arg(result.fetch.ordersFetched)
                .arg(result.fetch.ordersNew);
    text += recheckLine(result);
    text += idsLines(QStringLiteral("Modificate in Kalvora"), result.changed);
    text += idsLines(QStringLiteral("Anulate in Kalvora"), result.cancelled);
    if (!result.afterImport.isEmpty())
        text += idsLines(QStringLiteral("Dintre ele, dupa import (de vazut in ecranul de import)"), result.afterImport);
    text += QStringLiteral("Importate: %1\n"
                           "Esuate: %2\n")
                .arg(result.imported)
                .arg(result.failed);
    // The breakdowns only when they say something: a quiet run stays a short one.
    if (result.failed > 0)
        text += QStringLiteral("  %1: %2\n  %3: %4\n  %5: %6\n  din care noi (nesemnalate inainte): %7\n")
                    .arg(classText(FailureClass::WaitsForMapping))
                    .arg(result.failedWaitingForMapping)
                    .arg(classText(FailureClass::NeedsAttention))
                    .arg(result.failedNeedingAttention)
                    .arg(classText(FailureClass::Transient))
                    .arg(result.failedTransient)
                    .arg(result.newFailures);
    // Orders not tried again count in two classes only; transient failures are not among them.
    const int skipped = result.skippedWaitingForMapping + result.skippedNeedingAttention;
    if (skipped > 0)
        text += QStringLiteral("Neincercate (esuate inainte, nimic schimbat de atunci): %1\n  %2: %3\n  %4: %5\n")
                    .arg(skipped)
                    .arg(classText(FailureClass::WaitsForMapping))
                    .arg(result.skippedWaitingForMapping)
                    .arg(classText(FailureClass::NeedsAttention))
                    .arg(result.skippedNeedingAttention);
    if (!result.cancelledSkipped.isEmpty())
        text += idsLines(QStringLiteral("Anulate inainte de import (nu se importa)"), result.cancelledSkipped);
    text += QStringLiteral("Aveau deja document: %1\n").arg(result.alreadyImported);
    const QList<FetchResult::KeptAside> aside = keptAside(result);
    if (!aside.isEmpty()) {
        text += QStringLiteral("Puse deoparte la preluare (nu pot fi salvate asa cum au venit): %1\n").arg(aside.size());
        for (const FetchResult::KeptAside &order : aside) {
            // An order with no id gets a placeholder; any other id is cut to 40 characters.
            const QString id = order.orderId.isEmpty() ? QStringLiteral("fara id citibil") : oneLine(order.orderId, 40);
            text += QStringLiteral("  Comanda %1%2: %3\n")
                        .arg(id, order.isNew ? QStringLiteral(" (noua)") : QString(), oneLine(order.reason, reasonLength));
        }
    }
    // Milliseconds as seconds with one decimal: 12345 gives "12.3".
    text += QStringLiteral("Durata: %1 s\n").arg(QString::number(double(result.elapsedMs) / 1000.0, 'f', 1));
    const QStringList said = warnings(result);
    if (!said.isEmpty()) {
        text += QStringLiteral("Atentie:\n");
        for (const QString &warning : said)
            text += oneLine(warning, ShortText::readableLength) + u'\n';
    }
    return text;
}

// Stopped wins over everything, even new failures. Of the orders kept aside, only those set aside
// for the first time make the code SomethingNew.
SyncExitCode SyncReport::exitCodeOf(const OrderSync::Result &result)
{
    if (result.stopped)
        return SyncExitCode::Stopped;
    // A change after an import is flagged once, by the run that found it: the operator decides what
    // the document becomes. A failed re-check is told by every run until one succeeds.
    if (result.newFailures > 0 || !result.afterImport.isEmpty() || !result.recheckError.isEmpty())
        return SyncExitCode::SomethingNew;
    for (const FetchResult::KeptAside &order : keptAside(result))
        if (order.isNew)
            return SyncExitCode::SomethingNew;
    return SyncExitCode::Done;
}

namespace {

// An id as the service sent it: a number when it reads as one, so that it compares with the
// ids of "orders"; the text otherwise; null when the order gave none.
QJsonValue keptAsideId(const QString &orderId)
{
    // "42" becomes the number 42. "0042", "+42" or "4a" stay text, since the number does not write
    // back as the same string; text is cut to 100 characters.
    if (orderId.isEmpty())
        return QJsonValue::Null;
    bool isNumber = false;
    const qint64 id = orderId.toLongLong(&isNumber);
    if (isNumber && QString::number(id) == orderId)
        return id;
    return ShortText::of(orderId, 100);
}

} // namespace

// Compact and ended by a newline: one run writes one line of JSON.
QByteArray SyncReport::json(const OrderSync::Result &result, SyncExitCode code)
{
    return QJsonDocument(jsonObject(result, code)).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject SyncReport::jsonObject(const OrderSync::Result &result, SyncExitCode code)
{
    // An imported order carries document; any other carries error, class and new.
    QJsonArray orders;
    for (const OrderSync::OrderOutcome &o : result.orders) {
        QJsonObject order{{QStringLiteral("order_id"), o.idDoc}};
        if (o.imported) {
            order.insert(QStringLiteral("document"), ShortText::of(o.document));
        } else {
            order.insert(QStringLiteral("error"), ShortText::of(o.error));
            order.insert(QStringLiteral("class"), classKey(o.failureClass));
            order.insert(QStringLiteral("new"), o.newFailure);
        }
        orders.append(order);
    }
    QJsonArray aside;
    for (const FetchResult::KeptAside &k : keptAside(result))
        aside.append(QJsonObject{{QStringLiteral("order_id"), keptAsideId(k.orderId)},
                                     {QStringLiteral("reason"), ShortText::of(k.reason)},
                                     {QStringLiteral("new"), k.isNew}});
    QJsonArray said;
    for (const QString &warning : warnings(result))
        said.append(ShortText::of(warning));
    const auto idArray = [](const QList<qint64> &ids) {
        QJsonArray array;
        for (const qint64 id : ids)
            array.append(id);
        return array;
    };
    // "last" is null when no successful re-check is known.
    QJsonObject recheck{{QStringLiteral("ran"), result.rechecked},
                        {QStringLiteral("last"), result.lastRecheck.isEmpty() ? QJsonValue() : QJsonValue(result.lastRecheck)}};
    // The re-check's counts appear only when it ran without an error. When it failed, error stands
    // in their place.
    if (result.rechecked && result.recheckError.isEmpty()) {
        recheck.insert(QStringLiteral("days"), result.recheck.days);
        recheck.insert(QStringLiteral("pages"), result.recheck.pages);
        recheck.insert(QStringLiteral("orders_seen"), result.recheck.ordersSeen);
        recheck.insert(QStringLiteral("stopped"), result.recheck.stopped);
    }
    if (!result.recheckError.isEmpty())
        recheck.insert(QStringLiteral("error"), ShortText::of(result.recheckError));
    const QJsonObject failedByClass{{classKey(FailureClass::WaitsForMapping), result.failedWaitingForMapping},
                                    {classKey(FailureClass::NeedsAttention), result.failedNeedingAttention},
                                    {classKey(FailureClass::Transient), result.failedTransient}};
    const QJsonObject skipped{{classKey(FailureClass::WaitsForMapping), result.skippedWaitingForMapping},
                              {classKey(FailureClass::NeedsAttention), result.skippedNeedingAttention}};
    // Each list of ids appears twice: as a count, cast to int for QJsonValue, and as the array of
    // the ids themselves.
    return QJsonObject{{QStringLiteral("exit_code"), int(code)},
                             {QStringLiteral("stopped"), result.stopped},
                             {QStringLiteral("pages"), result.fetch.pages},
                             {QStringLiteral("orders_fetched"), result.fetch.ordersFetched},
                             {QStringLiteral("orders_new"), result.fetch.ordersNew},
                             {QStringLiteral("imported"), result.imported},
                             {QStringLiteral("failed"), result.failed},
                             {QStringLiteral("already_imported"), result.alreadyImported},
                             {QStringLiteral("failed_by_class"), failedByClass},
                             {QStringLiteral("new_failures"), result.newFailures},
                             {QStringLiteral("skipped"), skipped},
                             {QStringLiteral("kept_aside"), aside},
                             {QStringLiteral("elapsed_ms"), result.elapsedMs},
                             {QStringLiteral("warnings"), said},
                             {QStringLiteral("orders"), orders},
                             {QStringLiteral("recheck"), recheck},
                             {QStringLiteral("changed"), int(result.changed.size())},
                             {QStringLiteral("changed_ids"), idArray(result.changed)},
                             {QStringLiteral("after_import"), int(result.afterImport.size())},
                             {QStringLiteral("after_import_ids"), idArray(result.afterImport)},
                             {QStringLiteral("cancelled"), int(result.cancelled.size())},
                             {QStringLiteral("cancelled_ids"), idArray(result.cancelled)},
                             {QStringLiteral("cancelled_not_imported"), int(result.cancelledSkipped.size())},
                             {QStringLiteral("cancelled_not_imported_ids"), idArray(result.cancelledSkipped)}};
}

// A full stop when needed, then one line cut to readableLength. Both errorJson and the plain
// output use this form.
QString SyncReport::errorLine(const QString &message)
{
    return oneLine(withFullStop(message), ShortText::readableLength);
}

QByteArray SyncReport::errorJson(const QString &message, SyncExitCode code)
{
    return QJsonDocument(errorObject(message, code)).toJson(QJsonDocument::Compact) + '\n';
}

// Only exit_code and error, unlike the object of a run that reached its end.
QJsonObject SyncReport::errorObject(const QString &message, SyncExitCode code)
{
    return QJsonObject{{QStringLiteral("exit_code"), int(code)}, {QStringLiteral("error"), errorLine(message)}};
}
