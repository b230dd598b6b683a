#pragma once

class PgQuery;
class TfProc_Kalvora;

// The fetch action of the order import screen: reads the service configuration, works out where
// the order log ends, fetches the new orders page by page and reads the list again.
class FetchNewOrders
{
public:
    // How far back the first fetch into an empty order log reaches.
    static constexpr int daysBackOnEmptyLog = 30;

    static void run(PgQuery &dsConfigKalvora, TfProc_Kalvora &proc, PgQuery &dsLogKalvora);
};
