#pragma once

#include "OrderDifference.h"
#include "PgConnection.h"
#include "PgQuery.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The versions of one logged order and what differs between the one its ERP document was made
// from and the current one; the operator's word that a change after the import was seen. It
// shows nothing and changes no ERP document.
class OrderVersions
{
public:
    explicit OrderVersions(PgConnection *conKyv);

    // Every version of the order, oldest first: versiune, data_versiune, sursa, anulata,
    // modificari (what changed against the version before, as words joined by ", "), importata,
    // curenta, vazuta_de, vazuta_la, the order's text of that version (cmd_c_json), and the
    // order's flag (modificare_dupa_import) on every row.
    PgQuery dsVersiuni;

    // Reads the order's versions afresh and compares the imported one with the current one.
    void load(qint64 idDoc);

    qint64 order() const { return m_order; }
    // Whether an ERP document was made from one of its versions.
    bool hasImportedVersion() const { return m_importedVersion > 0; }
    int importedVersion() const { return m_importedVersion; }
    int currentVersion() const { return m_currentVersion; }
    // What differs between the imported version and the current one; empty when there is no
    // imported version or it is the current one.
    const QList<OrderDifference> &differences() const { return m_differences; }
    // The change after import that waits to be seen ("modificata dupa import", "anulata dupa
    // import"); empty when none does.
    const QString &pendingChange() const { return m_pendingChange; }

    // The latest version an operator marked as seen, by whom and when; version 0 when none was.
    struct Seen
    {
        int version = 0;
        QString by;
        QDateTime at;
    };
    const Seen &lastSeen() const { return m_lastSeen; }

    // Marks the change after import of the loaded order as seen by the user emitent, for the
    // version loaded (a change that came since is refused with the database's message: the
    // operator has not seen it), and reads the versions again. Returns the version marked, 0 when
    // the order was not flagged. Throws AppError.
    int markSeen(const QString &emitent);

    // What differs between two texts of an order (cmd_c_json), the products compared grouped by
    // SKU, EAN and name (their quantities summed, their prices and VAT rates together), as the
    // order log compares versions.
    static QList<OrderDifference> differences(const QString &importedJson, const QString &currentJson);

private:
    PgConnection *m_connection;
    qint64 m_order = 0;
    int m_importedVersion = 0;
    int m_currentVersion = 0;
    QList<OrderDifference> m_differences;
    QString m_pendingChange;
    Seen m_lastSeen;
};
