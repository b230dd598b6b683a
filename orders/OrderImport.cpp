/*
 * Imports logged orders into ERP documents by calling the database import function for each order
 * and recording each outcome with the order. importOrder opens the order's log row, runs the
 * function and catches its AppError. It then stores either the failure through
 * o_kalvora_import_esuat or the outcome's error text through an edit of the open row; only a
 * failure to store escapes. importAll first asks which ids already have a document, then walks the
 * list on one held session, with optional callbacks around each order.
 */
#include "orders/OrderImport.h"

#include "platform/AppError.h"

#include <QSet>
#include <QStringList>

OrderImport::OrderImport(PgConnection *conKyv)
    : dsLogKalvoraUnu(conKyv, QStringLiteral("dsLogKalvoraUnu")),
      o_kalvora_doc_cmd_c_ins(conKyv, QStringLiteral("o_kalvora_doc_cmd_c_ins")),
      m_connection(conKyv)
{
    using F = PgQuery::Field;
    dsLogKalvoraUnu.setSql(QStringLiteral(
        "select id_doc, cmd_c_json, err_la_import from log_kalvora where id_doc = :id_doc ;"));
    dsLogKalvoraUnu.setParamType(QStringLiteral("id_doc"), FieldType::Int64);
    dsLogKalvoraUnu.addField(F{QStringLiteral("id_doc"), FieldType::Int64, 0, true, true});
    dsLogKalvoraUnu.addField(F{QStringLiteral("cmd_c_json"), FieldType::LongText});
    dsLogKalvoraUnu.addField(F{QStringLiteral("err_la_import"), FieldType::LongText});
    dsLogKalvoraUnu.setUpdateTable(QStringLiteral("log_kalvora"));
    dsLogKalvoraUnu.setKeyFields({QStringLiteral("id_doc")});

    o_kalvora_doc_cmd_c_ins.setSql(QStringLiteral("SELECT * FROM o_kalvora_doc_cmd_c_ins(:piddoc, :pemitent)"));
    o_kalvora_doc_cmd_c_ins.setParamType(QStringLiteral("piddoc"), FieldType::Int64);
    o_kalvora_doc_cmd_c_ins.setParamType(QStringLiteral("pemitent"), FieldType::LongText);
}

OrderImport::Result OrderImport::importOrder(qint64 idDoc, const QString &emitent)
{
    dsLogKalvoraUnu.close();
    dsLogKalvoraUnu.setParam(QStringLiteral("id_doc"), idDoc);
    dsLogKalvoraUnu.open();
    Result result;
    try {
        o_kalvora_doc_cmd_c_ins.setParam(QStringLiteral("pIdDoc"), idDoc);
        o_kalvora_doc_cmd_c_ins.setParam(QStringLiteral("pEmitent"), emitent);
        o_kalvora_doc_cmd_c_ins.execute();
    } catch (const AppError &e) {
        // The function's own error becomes the order's outcome instead of an exception; a success
        // keeps the default Imported with an empty error text.
        result = Result{Outcome::Failed, e.message()};
    }
    // On success the empty error text is posted over err_la_import, so a message left by an
    // earlier failed attempt is cleared.
    if (result.outcome == Outcome::Failed)
        storeFailure(idDoc, emitent, result.error);
    else
        storeOutcome(result.error);
    dsLogKalvoraUnu.close();
    return result;
}

// A failed attempt left nothing behind in the database: its error goes to the order and to the
// order's import history in one call.
void OrderImport::storeFailure(qint64 idDoc, const QString &emitent, const QString &error)
{
    try {
        m_connection->exec("select o_kalvora_import_esuat($1::bigint, $2, $3)",
                           {PgParam::from(idDoc, FieldType::Int64), PgParam::from(emitent, FieldType::LongText),
                            PgParam::from(error, FieldType::LongText)});
    } catch (const AppError &) {
        // The row is closed before the error leaves, so the next importOrder starts from a closed
        // dataset.
        dsLogKalvoraUnu.close();
        throw;
    }
}

// An outcome that cannot be stored (the connection is gone) is dropped with its edit and the
// failure is raised: left pending, the edit would be posted later, over whatever the order has
// become by then.
void OrderImport::storeOutcome(const QString &error)
{
    try {
        dsLogKalvoraUnu.edit();
        dsLogKalvoraUnu.setFieldValue(QStringLiteral("err_la_import"), error);
        dsLogKalvoraUnu.post();
    } catch (const AppError &) {
        dsLogKalvoraUnu.cancel();
        dsLogKalvoraUnu.close();
        throw;
    }
}

QList<qint64> OrderImport::withDocument(const QList<qint64> &ids)
{
    // One round trip for the whole list; an id with several doc rows comes back more than once,
    // which the caller's set absorbs.
    const PgResult rows = m_connection->exec("select id_doc_kalvora from doc where id_doc_kalvora = any($1::bigint[])",
                                             {PgParam::int64Array(ids)});
    QList<qint64> found;
    for (int r = 0; r < rows.rows(); ++r)
        found << QByteArray(rows.value(r, 0)).toLongLong();
    return found;
}

OrderImport::BulkResult OrderImport::importAll(const QList<qint64> &ids, const QString &emitent,
                                               const BeforeEach &beforeEach, const AfterImport &afterImport)
{
    BulkResult bulk;
    // Holding the session for the whole walk keeps the connection from letting it go between
    // orders.
    const PgConnection::Hold session(*m_connection);
    const QList<qint64> imported = withDocument(ids);
    const QSet<qint64> hasDocument(imported.cbegin(), imported.cend());
    QSet<qint64> visited;
    int k = 0;
    for (const qint64 id : ids) {
        ++k;
        // k counts every position, skipped ones included: for ids {5, 7, 5} where 7 already has a
        // document the calls see k = 1, 2, 3 with total 3, and a false return stops before that
        // order is looked at.
        if (beforeEach && !beforeEach(k, int(ids.size()), id)) {
            bulk.stopped = true;
            break;
        }
        // A repeated id counts as already imported: in that example 5 is imported at k = 1, while
        // 7 and the second 5 both add to alreadyImported.
        if (hasDocument.contains(id) || visited.contains(id)) {
            ++bulk.alreadyImported;
            continue;
        }
        visited.insert(id);
        const Result result = importOrder(id, emitent);
        if (result.outcome == Outcome::Failed) {
            ++bulk.failed;
            bulk.failures.append({id, result.error});
        } else {
            ++bulk.imported;
        }
        // Called only for imported and failed orders, right after the import function ran, so it
        // can read that call's output.
        if (afterImport)
            afterImport(id, result);
    }
    return bulk;
}
