#pragma once

#include "FailureClass.h"
#include "PgFunctionCall.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>

class CompanyWorkLock;
class DbError;

// Turns logged orders into ERP customer orders through o_kalvora_doc_cmd_c_ins, one or many.
// An order's own failure is no exception here: its text is stored with the order
// (err_la_import) and in its import history with its class, where the operator reads it, and
// comes back in the result. Only what keeps the outcome from being known or stored is raised.
class OrderImport
{
public:
    // Cancelled: the shop cancelled the order before it came to the ERP. That is no failure: it is
    // stored nowhere, and `error` says why nothing was made (the server's message).
    enum class Outcome { Imported, Failed, Cancelled };

    // The SQLSTATE with which o_kalvora_doc_cmd_c_ins refuses a cancelled order.
    static inline const QString cancelledState = QStringLiteral("KV001");

    struct Result
    {
        Outcome outcome = Outcome::Imported;
        QString error;   // the stored text when it failed; why nothing was made when cancelled
        FailureClass failureClass = FailureClass::NeedsAttention;   // when it failed
        // The connection broke while the call ran; what it did was looked up on a new session.
        bool lookedUp = false;
    };

    struct BulkResult
    {
        int imported = 0;
        int failed = 0;
        int alreadyImported = 0;
        QList<std::pair<qint64, QString>> failures;   // order and its text, in walk order
        // Orders the shop cancelled before their import: skipped, in walk order.
        int cancelled = 0;
        QList<qint64> cancelledIds;
        bool stopped = false;
    };

    // Before the k-th order of the walk (1-based); false stops the walk there.
    using BeforeEach = std::function<bool(int k, int total, qint64 idDoc)>;
    // After an order was imported or failed (not for orders that already had their document).
    using AfterImport = std::function<void(qint64 idDoc, const Result &result)>;

    explicit OrderImport(PgConnection *conKyv);

    // "SELECT * FROM o_kalvora_doc_cmd_c_ins(:piddoc, :pemitent)"; its output parameters are the
    // document made, as the function returns it.
    PgFunctionCall o_kalvora_doc_cmd_c_ins;

    // Imports one logged order on behalf of the user emitent. A stop asked for while the call
    // runs ends it (the server rolls the order back) and is raised; nothing is stored then.
    Result importOrder(qint64 idDoc, const QString &emitent);

    // Imports each of the given orders once, in the given order, skipping those that already
    // have their document and those the shop cancelled before their import, under the company's work lock (CompanyWorkLock::Busy when another
    // fetch or walk of the company runs). One session for the whole walk; when it breaks, the
    // lock is taken again on a new one before the next order, or the walk ends with
    // CompanyWorkLock::Lost. A stop asked for while an order is imported ends the walk there. A
    // caller that holds the lock already (a run that fetched first) passes it.
    BulkResult importAll(const QList<qint64> &ids, const QString &emitent, const BeforeEach &beforeEach = {},
                         const AfterImport &afterImport = {}, CompanyWorkLock *held = nullptr);

    // "tip nr" of the document the last good import made or found.
    QString lastDocument() const;

    // Failures that may pass on their own: a lost connection, a time-out, a lock or a deadlock.
    static bool isTransient(const DbError &error);

private:
    PgConnection *m_connection;
    CompanyWorkLock *m_lock = nullptr;
    QString m_lastDocument;

    Result outcomeOfLostCall(qint64 idDoc, int backendPid, const DbError &error);
    void storeFailure(qint64 idDoc, const QString &emitent, const Result &result);
    void storeClassifiedFailure(qint64 idDoc, const QString &emitent, Result &result);
    // Of the ids, those with a document and those cancelled without one.
    struct Standing
    {
        QSet<qint64> withDocument;
        QSet<qint64> cancelled;
    };
    Standing standing(const QList<qint64> &ids);
};
