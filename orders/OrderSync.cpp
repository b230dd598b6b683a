/*
 * Runs one unattended fetch-then-import pass for a company under its work lock. The constructor
 * prepares the configuration query and names the import function's output columns. run takes the
 * lock, honours an early stop, fetches new orders through fetchNew and then, unless told to fetch
 * only, imports the window of recent orders through importWindow. Stops are checked between
 * fetched pages by throwing from the fetch's page callback, and before each order through the
 * import's callback.
 */
#include "orders/OrderSync.h"

#include "orders/CompanyWorkLock.h"

#include <QElapsedTimer>
#include <QScopeGuard>

OrderSync::OrderSync(PgConnection *conKyv)
    : fetch(conKyv), import(conKyv), dsConfigKalvora(conKyv, QStringLiteral("dsConfigKalvora")), m_connection(conKyv)
{
    OrderFetch::configureConfigQuery(dsConfigKalvora);
    // The document made, as the import function returns it; output parameters name its columns in order.
    import.o_kalvora_doc_cmd_c_ins.addOutParam(QStringLiteral("kyv_data_doc"), FieldType::Date);
    import.o_kalvora_doc_cmd_c_ins.addOutParam(QStringLiteral("kyv_tip_doc"), FieldType::String);
    import.o_kalvora_doc_cmd_c_ins.addOutParam(QStringLiteral("kyv_nr_doc"), FieldType::String);
}

OrderSync::Result OrderSync::run(int days, bool fetchOnly, const QString &emitent)
{
    QElapsedTimer clock;
    clock.start();
    Result result;
    // Held until run returns, so the fetch and the import both run under it; its constructor
    // throws Busy before anything is fetched.
    const CompanyWorkLock lock(*m_connection);
    // A stop asked for while the run was starting (the login) is honoured before anything is done.
    if (shouldStop()) {
        result.stopped = true;
        result.elapsedMs = clock.elapsed();
        return result;
    }
    fetchNew(result);
    if (!fetchOnly && !result.stopped)
        importWindow(result, days, emitent);
    result.elapsedMs = clock.elapsed();
    return result;
}

void OrderSync::fetchNew(Result &result)
{
    const OrderFetch::ServiceConfig config = OrderFetch::readConfig(dsConfigKalvora);
    const qint64 start = fetch.startSeconds();
    // What a stopped fetch added to the log is counted like the fetch counts it at its end: the
    // rows logged since it started.
    const QByteArray started = QByteArray(m_connection->exec("select localtimestamp").value(0, 0));
    FetchResult soFar;
    // The callback captures soFar by reference, so the guard clears it on every exit, a throw
    // included, before soFar goes out of scope.
    const auto forget = qScopeGuard([this] { fetch.onPage = nullptr; });
    fetch.onPage = [this, &soFar](const FetchResult &pages) {
        soFar = pages;
        // Throwing is the only way out of the fetch between pages; soFar already holds the counts
        // of the pages done.
        if (shouldStop())
            throw StoppedBetweenPages();
    };
    try {
        result.fetch = fetch.fetchFrom(start, config.baseUrl, config.token);
    } catch (const StoppedBetweenPages &) {
        result.stopped = true;
        result.fetch = soFar;
        const PgResult added = m_connection->exec("select count(*) from log_kalvora where data_log >= $1::timestamp",
                                                  {PgParam::from(QString::fromLatin1(started), FieldType::LongText)});
        // The page counts stop at the last page seen; the number of new orders comes from the log
        // instead.
        result.fetch.ordersNew = QByteArray(added.value(0, 0)).toInt();
    }
}

QList<qint64> OrderSync::ordersOfLastDays(int days)
{
    // The import screen's list from the start date to today, read the same way.
    const PgResult rows = m_connection->exec(
        "select id_doc from log_kalvora where cast(data_confirmare_cmd_c as date) between current_date - $1::integer "
        "and current_date order by id_doc",
        {PgParam::from(days, FieldType::Int32)}, PgConnection::Statement::Read);
    QList<qint64> ids;
    ids.reserve(rows.rows());
    for (int r = 0; r < rows.rows(); ++r)
        ids << QByteArray(rows.value(r, 0)).toLongLong();
    return ids;
}

void OrderSync::importWindow(Result &result, int days, const QString &emitent)
{
    const auto before = [this](int, int, qint64) { return !shouldStop(); };
    const auto after = [this, &result](qint64 idDoc, const OrderImport::Result &done) {
        OrderOutcome outcome;
        outcome.idDoc = idDoc;
        // importOrder reports only Imported or Failed, so anything not Failed is an import.
        outcome.imported = done.outcome != OrderImport::Outcome::Failed;
        if (outcome.imported)
            outcome.document = import.o_kalvora_doc_cmd_c_ins.outValue(QStringLiteral("kyv_tip_doc")).toString()
                + QLatin1Char(' ') + import.o_kalvora_doc_cmd_c_ins.outValue(QStringLiteral("kyv_nr_doc")).toString();
        else
            outcome.error = done.error;
        result.orders << outcome;
        if (onOrder)
            onOrder(outcome);
    };
    const OrderImport::BulkResult bulk = import.importAll(ordersOfLastDays(days), emitent, before, after);
    result.imported = bulk.imported;
    result.failed = bulk.failed;
    result.alreadyImported = bulk.alreadyImported;
    // The walk's stop flag replaces the run's, which was false for the import to start.
    result.stopped = bulk.stopped;
}
