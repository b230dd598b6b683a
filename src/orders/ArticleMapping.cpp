#include "ArticleMapping.h"

ArticleMapping::ArticleMapping(PgConnection *conKyv) : m_connection(conKyv) {}

QList<ArticleMapping::Product> ArticleMapping::unknownProducts(qint64 idDoc)
{
    const PgResult rows = m_connection->exec(
        "select nr, coalesce(sku, ''), coalesce(ean, ''), coalesce(denumire, ''), coalesce(cantitate::text, '') "
        "from o_kalvora_produse_necunoscute($1::bigint)",
        {PgParam::from(idDoc, FieldType::Int64)});
    QList<Product> products;
    for (int r = 0; r < rows.rows(); ++r)
        products.append(Product{QByteArray(rows.value(r, 0)).toInt(), QString::fromUtf8(rows.value(r, 1)),
                                QString::fromUtf8(rows.value(r, 2)), QString::fromUtf8(rows.value(r, 3)),
                                QString::fromUtf8(rows.value(r, 4))});
    return products;
}

int ArticleMapping::productCount(qint64 idDoc)
{
    const PgResult rows = m_connection->exec(
        "select count(*) from log_kalvora l, f_kalvora_produse(l.cmd_c_json) p where l.id_doc = $1::bigint",
        {PgParam::from(idDoc, FieldType::Int64)}, PgConnection::Statement::Read);
    return QByteArray(rows.value(0, 0)).toInt();
}

void ArticleMapping::map(const QList<Pick> &picks, const QString &emitent)
{
    if (picks.isEmpty())
        return;
    QStringList types, codes, articles;
    for (const Pick &p : picks) {
        types << p.codeType;
        codes << p.code;
        articles << p.article;
    }
    // One statement: the mappings are stored together or not at all.
    m_connection->exec("select o_kalvora_cod_ins(t, c, a, $4) from unnest($1::text[], $2::text[], $3::text[]) as m(t, c, a)",
                       {PgParam::textArray(types), PgParam::textArray(codes), PgParam::textArray(articles),
                        PgParam::from(emitent, FieldType::LongText)});
}

QList<qint64> ArticleMapping::retryCandidates(const QList<qint64> &ids, const QStringList &codes)
{
    const PgResult rows = m_connection->exec("select o_kalvora_reincercabile($1::bigint[], $2::text[])",
                                             {PgParam::int64Array(ids), PgParam::textArray(codes)});
    QList<qint64> found;
    for (int r = 0; r < rows.rows(); ++r)
        found << QByteArray(rows.value(r, 0)).toLongLong();
    return found;
}

ArticleMapping::Mended ArticleMapping::mapAndImport(OrderImport &import, qint64 idDoc, const QList<Pick> &picks,
                                                   const QString &emitent, const QList<qint64> &listed)
{
    map(picks, emitent);
    Mended mended{import.importOrder(idDoc, emitent), {}};
    if (mended.result.outcome != OrderImport::Outcome::Imported)
        return mended;
    QStringList codes;
    for (const Pick &p : picks)
        codes << p.code;
    mended.others = retryCandidates(listed, codes);
    mended.others.removeAll(idDoc);
    return mended;
}
