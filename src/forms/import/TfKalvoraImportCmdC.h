#pragma once

#include "ArticleMapping.h"
#include "OrderFetch.h"
#include "OrderImport.h"
#include "PgFunctionCall.h"
#include "PgQuery.h"
#include "GridSpec.h"

#include <QElapsedTimer>
#include <QList>
#include <functional>
#include <QVariant>
#include <QWidget>

class DataGrid;
class DbCalcEdit;
class DbDateEdit;
class DbMemo;
class QGroupBox;
class QLabel;
class QPushButton;
class TfVersiuniComanda;

// The order import screen: the order log with its details, the fetch and the import actions.
// Closing it only hides it.
class TfKalvoraImportCmdC : public QWidget
{
    Q_OBJECT
public:
    explicit TfKalvoraImportCmdC(QWidget *parent = nullptr);
    ~TfKalvoraImportCmdC() override;

    // The order log list, from the start date of the last search to today, newest order first.
    PgQuery dsLogKalvora;
    // The current order's items, read from its stored JSON.
    PgQuery dsLogKalvoraPozitii;
    // The positions of the ERP document made from the current order.
    PgQuery dsDocPoz;
    PgQuery dsConfigKalvora;

    // The imports; its components under the names the rest of the program knows them by.
    OrderImport importer;
    PgFunctionCall &o_kalvora_doc_cmd_c_ins = importer.o_kalvora_doc_cmd_c_ins;
    // The codes of orders that no article stands for, and the articles the operator maps them to.
    ArticleMapping mapping;

    QLabel *Label2;
    QGroupBox *GroupBox1;
    QLabel *Label7;
    DbDateEdit *cxDateEditDataIncep;
    QPushButton *ButtonCauta;
    QPushButton *ButtonPreluareCmdKalvora;
    // Asks the service again for the recent orders, to find those the shop changed or cancelled.
    QPushButton *ButtonReverificaComenzi;
    QPushButton *ButtonImportaCmd;
    QPushButton *ButtonImportaToateCmd;
    DataGrid *cxGrid1;
    QLabel *Label4;
    DbCalcEdit *cxDBCalcEdit1;
    QLabel *Label5;
    DbMemo *cxDBMemo2;
    QLabel *Label1;
    DbMemo *cxDBMemo1;
    QLabel *Label3;
    DataGrid *cxGrid2;
    QLabel *Label6;
    DataGrid *cxGrid3;
    // The status views of the order log: each sets filters in the filter row, where they show
    // and are cleared like any other.
    QLabel *LabelArata;
    QPushButton *ButtonArataToate;
    QPushButton *ButtonArataNeimportate;
    QPushButton *ButtonArataEsuate;
    QPushButton *ButtonArataImportate;
    QPushButton *ButtonArataNoi;
    QPushButton *ButtonArataModificate;
    QPushButton *ButtonArataAnulate;
    QPushButton *ButtonVersiuni;
    QPushButton *ButtonAsociazaArticole;
    QPushButton *ButtonIstoricImport;
    // Shown while the bulk import runs: which order it is at, and the way to stop it.
    QLabel *LabelProgresImport;
    QPushButton *ButtonOpresteImport;
    // The versions of the current order, made once with the screen.
    TfVersiuniComanda *fVersiuniComanda;

    void FormShow();
    void ButtonCautaClick();
    void ButtonPreluareCmdKalvoraClick();
    void ButtonReverificaComenziClick();
    void ButtonImportaCmdClick();
    void ButtonImportaToateCmdClick();
    void cxGrid3DBTableView1articolPropertiesButtonClick();
    void ButtonAsociazaArticoleClick();
    void ButtonIstoricImportClick();
    void ButtonVersiuniClick();

    // Changed: orders the shop changed after their import, the change not yet marked seen;
    // Cancelled: orders the shop cancelled, imported or not.
    enum class OrderView { All, NotImported, Failed, Imported, NewInLastFetch, Changed, Cancelled };
    void showOrders(OrderView view);

    bool isBulkImportRunning() const { return m_bulkRunning; }
    // A fetch, a re-check or a bulk import runs.
    bool isBusy() const { return m_busy; }

    // Stores a pending change of a position; a refusal is raised and the position stays in edit.
    void postPendingEdits();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createDataComponents();
    // The screen's controls are a table: name, kind, place, caption and anchors; one loop makes them.
    void createControls();
    GridSpec gridSpec(const QString &name);
    // Busy: the actions wait, the strip shows progress, and the stop button shows with its caption.
    void setBusy(bool busy, const QString &stopCaption);
    void askStop();
    void closeIfAsked();
    void loadList();
    static QString bulkSummary(const OrderImport::BulkResult &result);
    FetchResult fetchWithProgress();
    // Runs a walk of the service's pages (the fetch, the re-check) with the busy strip, the stop
    // and the progress; `pagesDone` says what the strip shows after each page.
    void withFetchProgress(const QString &starting, const std::function<QString(const FetchResult &soFar)> &pagesDone,
                           const std::function<void(OrderFetch &)> &work);
    // After a fetch or a re-check that ended normally: the list read again.
    void reloadAfterFetch();
    QList<qint64> visibleOrderIds() const;
    qint64 currentOrder() const;
    qint64 currentOrderToImport() const;
    void importListed(const QList<qint64> &ids);
    void setBulkRunning(bool running);
    bool showBulkProgress(int k, int total);
    void repaintDuringBulk(qint64 idDoc);

    bool m_bulkRunning = false;
    bool m_busy = false;
    bool m_closeWhenStopped = false;
    bool m_stopRequested = false;
    // During a bulk import: orders done since the screen last repainted, and when that was.
    QList<QVariant> m_doneSinceRepaint;
    QElapsedTimer m_sinceRepaint;
};

extern TfKalvoraImportCmdC *fKalvoraImportCmdC;
