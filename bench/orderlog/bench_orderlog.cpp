// The order import screen on order logs of 1,000, 100,000 and 1,000,000 orders spread over two
// years (every tenth imported, with three positions): the time for the details (items and ERP
// positions) to follow one move of the current order, median of 50 moves, and a search of 10 and
// of 365 days. The details must follow in at most 5 ms at every size, and stay flat: at most
// twice the time at 1,000 orders plus 1 ms. Exits 1 when either is missed.

#include "DialogRecorder.h"
#include "KalvoraTestMain.h"
#include "TestCluster.h"
#include "app/KalvoraProgram.h"
#include "data/TdmCon.h"
#include "import/TfKalvoraImportCmdC.h"
#include "platform/grid/DataGrid.h"
#include "platform/grid/DbDateEdit.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void fill(TestDb &db, int orders)
{
    db.exec(QStringLiteral(R"(
        insert into emitent(emitent) values ('ion');
        insert into partener(partener) values ('Client SRL');
        insert into articol(articol, um) values ('Articol 1', 'buc'), ('Articol 2', 'buc'), ('Transport', 'buc');
        insert into log_kalvora(id_doc, cmd_c_json, data_confirmare_cmd_c, data_log, data_creare, id_doc_extern, sursa_cmd)
        select 9000000000 + n,
               json_build_object('order_id', 9000000000 + n, 'currency', 'RON', 'delivery_price', 15,
                                 'products', json_build_array(
                                     json_build_object('name', 'Produs A ' || n, 'sku', 'SKU-1', 'ean', '5940000000011',
                                                       'quantity', 1 + n % 3, 'price_brutto', 10.5, 'tax_rate', 19),
                                     json_build_object('name', 'Produs B ' || n, 'sku', 'SKU-2', 'ean', '5940000000028',
                                                       'quantity', 2, 'price_brutto', 4.25, 'tax_rate', 9)))::text,
               localtimestamp - (n % 730) * interval '1 day' - (n % 86400) * interval '1 second',
               localtimestamp, current_date - (n % 730), 'WEB-' || n, 'shop'
          from generate_series(1, %1) n;
        insert into doc(data_doc, tip_doc, nr_doc, partener, emitent, id_doc_kalvora)
        select current_date - (n % 730), 'CMDC', 'KV' || n, 'Client SRL', 'ion', 9000000000 + n
          from generate_series(10, %1, 10) n;
        insert into doc_poz(data_doc, tip_doc, nr_doc, scv, articol, cantitate, pret_brut, cota_tva)
        select d.data_doc, d.tip_doc, d.nr_doc, s, case s when 3 then 'Transport' else 'Articol ' || s end, 1, 10, 19
          from doc d, generate_series(1, 3) s;)").arg(orders));
    db.exec("vacuum analyze");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures
{
    double followMs = 0, search10Ms = 0, search365Ms = 0;
    int listed10 = 0, listed365 = 0;
};

Figures measure(const TestDb &db)
{
    DialogRecorder rec;
    KalvoraProgram program;
    program.createAll();
    db.configure(dmCon->conKyv);
    TfKalvoraImportCmdC *screen = fKalvoraImportCmdC;
    screen->show();
    Figures f;
    QElapsedTimer t;
    auto search = [&](int days) {
        screen->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-days));
        // Each search is one operator action: its own session, as on a workstation.
        QCoreApplication::processEvents();
        t.start();
        screen->ButtonCauta->click();
        return t.nsecsElapsed() / 1e6;
    };
    search(10);   // warms the server's caches for both searches alike
    f.search10Ms = search(10);
    f.listed10 = screen->dsLogKalvora.recordCount();
    f.search365Ms = search(365);
    f.listed365 = screen->dsLogKalvora.recordCount();

    std::vector<double> moves;
    for (int i = 0; i < 60; ++i) {
        t.start();
        screen->cxGrid1->focusNextRow();
        const double ms = t.nsecsElapsed() / 1e6;
        if (i >= 10)   // the first moves prepare the statements
            moves.push_back(ms);
    }
    f.followMs = median(moves);
    if (!rec.errors.isEmpty())
        std::fprintf(stderr, "errors: %s\n", qPrintable(rec.errors.join(" | ")));
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    KalvoraApplication app(argc, argv);
    std::printf("order log: details following one move (median of 50), and searches\n");
    double first = 0;
    bool ok = true;
    for (int orders : {1000, 100000, 1000000}) {
        TestDb db;
        fill(db, orders);
        const Figures f = measure(db);
        if (orders == 1000)
            first = f.followMs;
        std::printf("  %8d orders: follow %.2f ms | search 10 days %.1f ms (%d listed) | search 365 days %.1f ms (%d listed)\n",
                    orders, f.followMs, f.search10Ms, f.listed10, f.search365Ms, f.listed365);
        std::fflush(stdout);
        ok = ok && f.followMs <= 5.0 && f.followMs <= 2 * first + 1.0;
    }
    std::printf("  target: follow <= 5 ms and flat: %s\n", ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
