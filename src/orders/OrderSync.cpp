#include "OrderSync.h"

#include "CompanyWorkLock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

namespace {

// When the latest re-check that ended well started, and whether the next one is due: its interval
// has passed since, or none ever ended well. A re-check that failed or was stopped leaves it due.
const QByteArray recheckDueSql =
    "select to_char(r.ultima, 'DD.MM.YYYY HH24:MI:SS'), "
    "r.ultima is null or r.ultima <= localtimestamp - make_interval(mins => c.reverificare_interval_minute) "
    "from (select reverificare_interval_minute from config_kalvora limit 1) c "
    "cross join (select max(data_start) as ultima from log_kalvora_reverificare where eroare is null) r";

} // namespace

OrderSync::OrderSync(PgConnection *conKyv)
    : fetch(conKyv), importer(conKyv), dsConfigKalvora(conKyv, QStringLiteral("dsConfigKalvora")), m_connection(conKyv)
{
    OrderFetch::configureConfigQuery(dsConfigKalvora);
}

OrderSync::Result OrderSync::run(int days, bool fetchOnly, const QString &emitent)
{
    QElapsedTimer clock;
    clock.start();
    Result result;
    // A stop asked for while the run was starting (the login) is honoured before anything is done.
    if (shouldStop()) {
        result.stopped = true;
        result.elapsedMs = clock.elapsed();
        return result;
    }
    // A statement that waits (on another session's lock, on a network that stopped) is stopped too.
    m_connection->setStopCheck([this] { return shouldStop(); });
    fetch.stopRequested = [this] { return shouldStop(); };
    const auto forget = qScopeGuard([this] {
        m_connection->setStopCheck({});
        fetch.stopRequested = nullptr;
    });
    // One lock for the whole run: no other worker's walk slips in between the fetch, the re-check
    // and the import. Whether the re-check is due is read behind the lock, in the same round trip.
    std::vector<PgResult> due;
    std::optional<CompanyWorkLock> taken;
    if (recheck == Recheck::WhenDue)
        taken.emplace(*m_connection, std::vector<PgConnection::Read>{{recheckDueSql, {}}}, due);
    else
        taken.emplace(*m_connection);
    CompanyWorkLock &lock = *taken;
    result.fetch = fetch.fetchNew(dsConfigKalvora, &lock);
    result.stopped = result.fetch.stopped;
    const bool recheckNow = recheck == Recheck::Now || (recheck == Recheck::WhenDue && recheckDue(due.front(), result));
    if (recheckNow && !result.stopped) {
        result.rechecked = true;
        try {
            result.recheck = fetch.recheckRecent(dsConfigKalvora, &lock, emitent);
            result.stopped = result.recheck.stopped;
        } catch (const CompanyWorkLock::Lost &) {
            throw;
        } catch (const AppError &e) {
            // Kept with its error in the re-check history, so the next run tries it again.
            result.recheckError = e.message();
        }
    }
    gatherChanges(result);
    if (!fetchOnly && !result.stopped)
        importWindow(result, days, emitent, lock);
    result.elapsedMs = clock.elapsed();
    return result;
}

bool OrderSync::recheckDue(const PgResult &rows, Result &result)
{
    // No configuration row: the fetch has said so already.
    if (rows.rows() == 0)
        return false;
    if (!rows.isNull(0, 0))
        result.lastRecheck = QString::fromUtf8(rows.value(0, 0));
    return QByteArray(rows.value(0, 1)) == "t";
}

// An order found by the fetch and again by the re-check stands as the re-check, which came later,
// found it.
void OrderSync::gatherChanges(Result &result)
{
    QMap<qint64, bool> cancelledById;
    for (const qint64 id : result.fetch.changed)
        cancelledById.insert(id, false);
    for (const qint64 id : result.fetch.cancelled)
        cancelledById.insert(id, true);
    for (const qint64 id : result.recheck.changed)
        cancelledById.insert(id, false);
    for (const qint64 id : result.recheck.cancelled)
        cancelledById.insert(id, true);
    result.changed.clear();
    result.cancelled.clear();
    QList<qint64> after = result.fetch.afterImport + result.recheck.afterImport;
    std::sort(after.begin(), after.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    result.afterImport = after;
    for (auto it = cancelledById.cbegin(); it != cancelledById.cend(); ++it)
        (it.value() ? result.cancelled : result.changed) << it.key();
}

QList<OrderSync::Candidate> OrderSync::ordersOfLastDays(int days, int *withDocument)
{
    // The import screen's list from the start date to today, read the same way, with each order's
    // last attempt: its class, how many transient failures in a row led to it, and, for an order
    // that waits for a mapping, whether every product has its article now.
    const PgResult rows = m_connection->exec(
        "select l.id_doc, d.id_doc_kalvora is not null, u.clasa, u.rezultat = 'esuat', "
        "(select count(*) from log_kalvora_import t where t.id_doc = l.id_doc and t.clasa = 'tranzitorie' "
        "   and t.id > coalesce((select max(n.id) from log_kalvora_import n "
        "                        where n.id_doc = l.id_doc and n.clasa is distinct from 'tranzitorie'), 0)), "
        "case when u.clasa = 'asteapta_asociere' "
        "     then not exists (select 1 from o_kalvora_produse_necunoscute(l.id_doc)) end, "
        "l.anulata "
        "from log_kalvora l left join doc d on d.id_doc_kalvora = l.id_doc "
        "left join lateral (select i.clasa, i.rezultat from log_kalvora_import i where i.id_doc = l.id_doc "
        "                   order by i.id desc limit 1) u on d.id_doc_kalvora is null "
        "where cast(l.data_confirmare_cmd_c as date) between current_date - $1::integer and current_date "
        "order by l.id_doc",
        {PgParam::from(days, FieldType::Int32)}, PgConnection::Statement::Read);
    QList<Candidate> candidates;
    int documents = 0;
    for (int r = 0; r < rows.rows(); ++r) {
        if (QByteArray(rows.value(r, 1)) == "t") {
            ++documents;
            continue;
        }
        Candidate c;
        c.idDoc = QByteArray(rows.value(r, 0)).toLongLong();
        const QString lastClass = QString::fromUtf8(rows.value(r, 2));
        c.failedBefore = QByteArray(rows.value(r, 3)) == "t" && !lastClass.isEmpty();
        c.lastClass = failureClassFromName(lastClass);
        c.transientInARow = QByteArray(rows.value(r, 4)).toInt();
        c.mended = QByteArray(rows.value(r, 5)) == "t";
        c.cancelled = QByteArray(rows.value(r, 6)) == "t";
        candidates << c;
    }
    if (withDocument)
        *withDocument = documents;
    return candidates;
}

// An order that failed before is tried again only when something may have changed for it.
bool OrderSync::isDue(const Candidate &candidate, Result &result)
{
    if (!candidate.failedBefore)
        return true;
    switch (candidate.lastClass) {
    case FailureClass::WaitsForMapping:
        if (candidate.mended)
            return true;
        ++result.skippedWaitingForMapping;
        return false;
    case FailureClass::Transient:
        if (candidate.transientInARow < transientTries)
            return true;
        ++result.skippedNeedingAttention;
        return false;
    case FailureClass::NeedsAttention:
        ++result.skippedNeedingAttention;
        return false;
    }
    return false;
}

// A failure is news when the order had not failed before or fails now for another reason: then the
// operator has something to act on.
void OrderSync::count(Result &result, OrderOutcome &outcome, const Candidate &candidate)
{
    if (outcome.imported) {
        ++result.imported;
        return;
    }
    ++result.failed;
    switch (outcome.failureClass) {
    case FailureClass::WaitsForMapping: ++result.failedWaitingForMapping; break;
    case FailureClass::NeedsAttention: ++result.failedNeedingAttention; break;
    case FailureClass::Transient: ++result.failedTransient; break;
    }
    // A transient failure is news only once it has used its last try; until then it may pass.
    if (outcome.failureClass == FailureClass::Transient)
        outcome.newFailure = candidate.transientInARow + 1 >= transientTries;
    else
        outcome.newFailure = !(candidate.failedBefore && candidate.lastClass == outcome.failureClass);
    if (outcome.newFailure)
        ++result.newFailures;
}

void OrderSync::importWindow(Result &result, int days, const QString &emitent, CompanyWorkLock &lock)
{
    int withDocument = 0;
    const QList<Candidate> window = ordersOfLastDays(days, &withDocument);
    QHash<qint64, Candidate> byId;
    QList<qint64> due;
    for (const Candidate &c : window) {
        // Cancelled before its import: whatever its earlier attempts, there is nothing to make.
        if (c.cancelled) {
            result.cancelledSkipped << c.idDoc;
            continue;
        }
        if (!isDue(c, result))
            continue;
        byId.insert(c.idDoc, c);
        due << c.idDoc;
    }
    const auto before = [this](int, int, qint64) { return !shouldStop(); };
    const auto after = [this, &result, &byId](qint64 idDoc, const OrderImport::Result &done) {
        OrderOutcome outcome;
        outcome.idDoc = idDoc;
        outcome.imported = done.outcome == OrderImport::Outcome::Imported;
        if (outcome.imported) {
            outcome.document = importer.lastDocument();
        } else {
            outcome.error = done.error;
            outcome.failureClass = done.failureClass;
        }
        count(result, outcome, byId.value(idDoc));
        result.orders << outcome;
        if (onOrder)
            onOrder(outcome);
    };
    const OrderImport::BulkResult bulk = importer.importAll(due, emitent, before, after, &lock);
    result.alreadyImported = withDocument + bulk.alreadyImported;
    result.cancelledSkipped += bulk.cancelledIds;
    std::sort(result.cancelledSkipped.begin(), result.cancelledSkipped.end());
    result.stopped = bulk.stopped;
}
