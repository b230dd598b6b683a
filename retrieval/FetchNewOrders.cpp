#include "retrieval/FetchNewOrders.h"

#include "platform/AppError.h"

void FetchNewOrders::run(PgQuery &, TfProc_Kalvora &, PgQuery &)
{
    throw AppError(QStringLiteral("Preluarea comenzilor nu este inca disponibila"));
}
