#pragma once

#include "OrderImport.h"
#include "PgConnection.h"

#include <QList>
#include <QString>
#include <QStringList>

// The products an order names that the ERP has no article for, and the operator's mapping of
// their shop codes (SKU, or EAN when the product has no SKU) to ERP articles. The import itself
// consults the mappings; this is what the screens need around it. It shows nothing.
class ArticleMapping
{
public:
    struct Product
    {
        int nr = 0;            // its place in the order, from 1
        QString sku;           // empty when the order gives none
        QString ean;
        QString name;
        QString quantity;
        // The code a mapping is made for: the SKU, else the EAN.
        QString codeType() const { return sku.isEmpty() ? QStringLiteral("EAN") : QStringLiteral("SKU"); }
        QString code() const { return sku.isEmpty() ? ean : sku; }
    };

    struct Pick
    {
        QString codeType;      // "SKU" or "EAN"
        QString code;
        QString article;
    };

    explicit ArticleMapping(PgConnection *conKyv);

    // The products of a logged order that no article stands for now, in the order's order.
    QList<Product> unknownProducts(qint64 idDoc);
    // How many products the logged order names (0 for one without products, or kept aside).
    int productCount(qint64 idDoc);
    // Stores the mappings, all or none, as made by the user emitent. Throws AppError with the
    // database's message (a code mapped already, an article that is gone).
    void map(const QList<Pick> &picks, const QString &emitent);
    // Of the listed orders, in their order: those without a document that failed before, name
    // one of the codes, and have no product left without an article.
    QList<qint64> retryCandidates(const QList<qint64> &ids, const QStringList &codes);

    // The operator's mending of an order: the mappings stored, the order imported again, and the
    // other listed orders that the same codes mend now (to offer for import when it imported).
    struct Mended
    {
        OrderImport::Result result;
        QList<qint64> others;
    };
    Mended mapAndImport(OrderImport &import, qint64 idDoc, const QList<Pick> &picks, const QString &emitent,
                        const QList<qint64> &listed);

private:
    PgConnection *m_connection;
};
