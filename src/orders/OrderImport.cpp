#include "OrderImport.h"

#include "CompanyWorkLock.h"
#include "AppError.h"
#include "DbError.h"

#include <QScopeGuard>
#include <QSet>
#include <QStringList>

#include <optional>

namespace {

// A failure's record with its class decided by the server in the same statement: an order whose
// products name a code no article stands for waits for a mapping, any other needs the operator.
const char kStoreClassified[] =
    "select c.clasa, o_kalvora_import_esuat($1::bigint, $2, $3, c.clasa)"
    " from (select case when exists (select 1 from o_kalvora_produse_necunoscute($1::bigint))"
    " then 'asteapta_asociere' else 'necesita_interventie' end as clasa) c";
const char kStoreWithClass[] = "select o_kalvora_import_esuat($1::bigint, $2, $3, $4)";

} // namespace

OrderImport::OrderImport(PgConnection *conKyv)
    : o_kalvora_doc_cmd_c_ins(conKyv, QStringLiteral("o_kalvora_doc_cmd_c_ins")),
      m_connection(conKyv)
{
    o_kalvora_doc_cmd_c_ins.setSql(QStringLiteral("SELECT * FROM o_kalvora_doc_cmd_c_ins(:piddoc, :pemitent)"));
    o_kalvora_doc_cmd_c_ins.setParamType(QStringLiteral("piddoc"), FieldType::Int64);
    o_kalvora_doc_cmd_c_ins.setParamType(QStringLiteral("pemitent"), FieldType::LongText);
    // The document made, as the function returns it; output parameters name its columns in order.
    o_kalvora_doc_cmd_c_ins.addOutParam(QStringLiteral("kyv_data_doc"), FieldType::Date);
    o_kalvora_doc_cmd_c_ins.addOutParam(QStringLiteral("kyv_tip_doc"), FieldType::String);
    o_kalvora_doc_cmd_c_ins.addOutParam(QStringLiteral("kyv_nr_doc"), FieldType::String);
}

// A good import is the call alone: the function empties the order's err_la_import itself, in the
// transaction that makes the document. A failed one costs one statement more, its record.
OrderImport::Result OrderImport::importOrder(qint64 idDoc, const QString &emitent)
{
    m_lastDocument.clear();
    Result result;
    // A session that was gone before the call is no unknown outcome: its loss reaches the caller
    // (a walk takes its lock again and tries the order once more).
    m_connection->checkSession();
    // The session the call goes out on: were it lost under the call, that is where it may still run.
    const int backendPid = m_connection->backendPid();
    try {
        o_kalvora_doc_cmd_c_ins.setParam(QStringLiteral("pIdDoc"), idDoc);
        o_kalvora_doc_cmd_c_ins.setParam(QStringLiteral("pEmitent"), emitent);
        o_kalvora_doc_cmd_c_ins.execute();
        m_lastDocument = o_kalvora_doc_cmd_c_ins.outValue(QStringLiteral("kyv_tip_doc")).toString() + QLatin1Char(' ')
            + o_kalvora_doc_cmd_c_ins.outValue(QStringLiteral("kyv_nr_doc")).toString();
        return result;
    } catch (const DbError &e) {
        if (e.stoppedOnRequest())
            throw;
        // Told by its SQLSTATE, not its text: the refusal of a cancelled order is no failure.
        if (e.sqlState() == cancelledState)
            return Result{Outcome::Cancelled, e.message(), FailureClass::NeedsAttention, false};
        if (e.connectionLost()) {
            // What the call did is unknown: it is looked up before anything is told or stored.
            result = outcomeOfLostCall(idDoc, backendPid, e);
            if (result.outcome == Outcome::Failed)
                storeFailure(idDoc, emitent, result);
            return result;
        }
        // Whether it waits for a mapping is decided with its record.
        result = Result{Outcome::Failed, e.message(), isTransient(e) ? FailureClass::Transient : FailureClass::NeedsAttention,
                        false};
        if (result.failureClass != FailureClass::Transient) {
            storeClassifiedFailure(idDoc, emitent, result);
            return result;
        }
    } catch (const AppError &e) {
        result = Result{Outcome::Failed, e.message(), FailureClass::NeedsAttention, false};
    }
    storeFailure(idDoc, emitent, result);
    return result;
}

// The call went out and its answer never came. The server may have committed the document (its
// commit reached the disk, the answer did not reach us), rolled it back, or may still be running
// it for a client that is gone: that session is ended first, so that the answer read afterwards
// cannot change, and the document is looked for on a new session. A walk takes its lock again
// on that session before anything else.
OrderImport::Result OrderImport::outcomeOfLostCall(qint64 idDoc, int backendPid, const DbError &error)
{
    if (m_lock)
        m_lock->ensureHeld();
    if (backendPid > 0) {
        try {
            m_connection->exec("select pg_terminate_backend(pid, 5000) from pg_stat_activity "
                               "where pid = $1::integer and pid <> pg_backend_pid()",
                               {PgParam::from(backendPid, FieldType::Int32)});
        } catch (const DbError &e) {
            if (e.connectionLost())
                throw;
            // Without the right to end it, the session still ends with its client; ask all the same.
        }
    }
    const PgResult found = m_connection->exec("select tip_doc, nr_doc from doc where id_doc_kalvora = $1::bigint",
                                              {PgParam::from(idDoc, FieldType::Int64)}, PgConnection::Statement::Read);
    if (found.rows() > 0) {
        m_lastDocument = QString::fromUtf8(found.value(0, 0)) + QLatin1Char(' ') + QString::fromUtf8(found.value(0, 1));
        return Result{Outcome::Imported, QString(), FailureClass::NeedsAttention, true};
    }
    return Result{Outcome::Failed, error.message(), FailureClass::Transient, true};
}

QString OrderImport::lastDocument() const
{
    return m_lastDocument;
}

bool OrderImport::isTransient(const DbError &error)
{
    if (error.connectionLost())
        return true;
    const QString &state = error.sqlState();
    // 57014: a statement time-out; 55P03: a lock time-out; 40001, 40P01: serialization and
    // deadlock; 08: the connection; 53: the server's resources; 57P0x: the server shutting down.
    return state == QLatin1String("57014") || state == QLatin1String("55P03") || state == QLatin1String("40001")
        || state == QLatin1String("40P01") || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("53"))
        || state.startsWith(QLatin1String("57P0"));
}

// A failed attempt left nothing behind in the database: its error goes to the order and to the
// order's import history, with its class, in one call.
void OrderImport::storeFailure(qint64 idDoc, const QString &emitent, const Result &result)
{
    m_connection->exec(kStoreWithClass, {PgParam::from(idDoc, FieldType::Int64), PgParam::from(emitent, FieldType::LongText),
                                         PgParam::from(result.error, FieldType::LongText),
                                         PgParam::from(failureClassName(result.failureClass), FieldType::LongText)});
}

// The same, with the class the server finds for the order's products. Data the server cannot
// read for that (the failure may be about just that) leaves the order to the operator: the
// refused statement stored nothing, so the record is made again with that class.
void OrderImport::storeClassifiedFailure(qint64 idDoc, const QString &emitent, Result &result)
{
    try {
        const PgResult stored = m_connection->exec(
            kStoreClassified, {PgParam::from(idDoc, FieldType::Int64), PgParam::from(emitent, FieldType::LongText),
                               PgParam::from(result.error, FieldType::LongText)});
        result.failureClass = failureClassFromName(QString::fromUtf8(stored.value(0, 0)));
    } catch (const DbError &e) {
        if (e.connectionLost() || e.stoppedOnRequest())
            throw;
        result.failureClass = FailureClass::NeedsAttention;
        storeFailure(idDoc, emitent, result);
    }
}

// One read: which of the orders have their document, and which the shop cancelled without one.
OrderImport::Standing OrderImport::standing(const QList<qint64> &ids)
{
    const PgResult rows = m_connection->exec(
        "select l.id_doc, d.id_doc_kalvora is not null from log_kalvora l "
        "left join doc d on d.id_doc_kalvora = l.id_doc "
        "where l.id_doc = any($1::bigint[]) and (d.id_doc_kalvora is not null or l.anulata)",
        {PgParam::int64Array(ids)}, PgConnection::Statement::Read);
    Standing found;
    for (int r = 0; r < rows.rows(); ++r) {
        const qint64 id = QByteArray(rows.value(r, 0)).toLongLong();
        (QByteArray(rows.value(r, 1)) == "t" ? found.withDocument : found.cancelled).insert(id);
    }
    return found;
}

OrderImport::BulkResult OrderImport::importAll(const QList<qint64> &ids, const QString &emitent,
                                               const BeforeEach &beforeEach, const AfterImport &afterImport,
                                               CompanyWorkLock *held)
{
    BulkResult bulk;
    std::optional<CompanyWorkLock> own;
    CompanyWorkLock &lock = held ? *held : own.emplace(*m_connection);
    m_lock = &lock;
    const auto forget = qScopeGuard([this] { m_lock = nullptr; });
    Standing known = lock.whileHeld([&] { return standing(ids); });
    int retakenSeen = lock.retaken();
    QSet<qint64> visited;
    const auto skipCancelled = [&bulk](qint64 id) {
        ++bulk.cancelled;
        bulk.cancelledIds << id;
    };
    int k = 0;
    for (const qint64 id : ids) {
        ++k;
        if (beforeEach && !beforeEach(k, int(ids.size()), id)) {
            bulk.stopped = true;
            break;
        }
        if (known.withDocument.contains(id) || visited.contains(id)) {
            ++bulk.alreadyImported;
            continue;
        }
        visited.insert(id);
        if (known.cancelled.contains(id)) {
            skipCancelled(id);
            continue;
        }
        std::optional<Result> done;
        try {
            // A session lost while it was idle is found so by the order's first statement, before
            // its call went out: the lock is taken again and the order tried once more (safe even
            // had the call made the document: the function then finds it and makes no second one).
            done = lock.whileHeld([&]() -> std::optional<Result> {
                if (lock.retaken() != retakenSeen) {
                    // Another worker may have imported while the lock was not ours: its documents
                    // are not this walk's to count.
                    retakenSeen = lock.retaken();
                    known = standing(ids);
                }
                if (known.withDocument.contains(id) || known.cancelled.contains(id))
                    return std::nullopt;
                return importOrder(id, emitent);
            });
        } catch (const DbError &e) {
            if (!e.stoppedOnRequest())
                throw;
            bulk.stopped = true;
            break;
        }
        if (!done) {
            if (known.cancelled.contains(id))
                skipCancelled(id);
            else
                ++bulk.alreadyImported;
            continue;
        }
        const Result &result = *done;
        // Cancelled after the walk read its orders: the import itself says so.
        if (result.outcome == Outcome::Cancelled) {
            skipCancelled(id);
            continue;
        }
        if (result.outcome == Outcome::Failed) {
            ++bulk.failed;
            bulk.failures.append({id, result.error});
        } else {
            ++bulk.imported;
        }
        if (afterImport)
            afterImport(id, result);
    }
    return bulk;
}
