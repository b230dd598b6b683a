#pragma once

#include "platform/db/PgFunctionCall.h"
#include "platform/db/PgQuery.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

// Turns logged orders into ERP customer orders through o_kalvora_doc_cmd_c_ins, one or many.
// An order's own failure is no exception here: its text is stored with the order
// (err_la_import), where the operator reads it, and comes back in the result. Only what keeps
// the outcome from being stored is raised.
class OrderImport
{
public:
    enum class Outcome { Imported, Failed, AlreadyImported };

    struct Result
    {
        Outcome outcome = Outcome::Imported;
        QString error;   // the stored text when it failed
    };

    struct BulkResult
    {
        int imported = 0;
        int failed = 0;
        int alreadyImported = 0;
        QList<std::pair<qint64, QString>> failures;   // order and its text, in walk order
        bool stopped = false;
    };

    // Before the k-th order of the walk (1-based); false stops the walk there.
    using BeforeEach = std::function<bool(int k, int total, qint64 idDoc)>;
    // After an order was imported or failed (not for orders that already had their document).
    using AfterImport = std::function<void(qint64 idDoc, const Result &result)>;

    explicit OrderImport(PgConnection *conKyv);

    // The log row of the order being imported, open only while its outcome is written.
    PgQuery dsLogKalvoraUnu;
    // "SELECT * FROM o_kalvora_doc_cmd_c_ins(:piddoc, :pemitent)"
    PgFunctionCall o_kalvora_doc_cmd_c_ins;

    // Imports one logged order on behalf of the user emitent.
    Result importOrder(qint64 idDoc, const QString &emitent);

    // Imports each of the given orders once, in the given order, skipping those that already
    // have their document; one session for the whole walk.
    BulkResult importAll(const QList<qint64> &ids, const QString &emitent, const BeforeEach &beforeEach = {},
                         const AfterImport &afterImport = {});

private:
    PgConnection *m_connection;

    void storeOutcome(const QString &error);
    void storeFailure(qint64 idDoc, const QString &emitent, const QString &error);
    QList<qint64> withDocument(const QList<qint64> &ids);
};
