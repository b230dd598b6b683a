#pragma once

#include "platform/db/PgFunctionCall.h"
#include "platform/db/PgQuery.h"

#include <QWidget>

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
    // The log row of the current order, open only while an import writes its outcome.
    PgQuery dsLogKalvoraUnu;
    // The current order's items, read from its stored JSON.
    PgQuery dsLogKalvoraPozitii;
    // The positions of the ERP document made from the current order.
    PgQuery dsDocPoz;
    PgFunctionCall o_kalvora_doc_cmd_c_ins;
    PgQuery dsConfigKalvora;

    void ButtonPreluareCmdKalvoraClick();

private:
    void createDataComponents();
};

extern TfKalvoraImportCmdC *fKalvoraImportCmdC;
