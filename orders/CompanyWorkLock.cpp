#include "orders/CompanyWorkLock.h"

namespace {

std::vector<PgParam> keyParam()
{
    return {PgParam::from(CompanyWorkLock::key, FieldType::Int64)};
}

} // namespace

QString CompanyWorkLock::Busy::message()
{
    return QStringLiteral("O alta preluare sau import al comenzilor ruleaza pentru aceasta companie (alt post de lucru "
                          "sau sincronizarea automata). Incercati din nou dupa ce se termina.");
}

CompanyWorkLock::CompanyWorkLock(PgConnection &conKyv) : m_connection(conKyv), m_hold(conKyv)
{
    const PgResult taken = m_connection.exec("select pg_try_advisory_lock($1::bigint)", keyParam());
    if (taken.rows() != 1 || QByteArray(taken.value(0, 0)) != "t")
        throw Busy();
}

// A session that broke meanwhile took the lock with it; there is nothing left to give back then,
// and a destructor must not raise.
CompanyWorkLock::~CompanyWorkLock()
{
    try {
        m_connection.exec("select pg_advisory_unlock($1::bigint)", keyParam());
    } catch (const AppError &) {
    }
}
