#include "import/TfKalvoraImportCmdC.h"

#include "data/TdmCon.h"
#include "retrieval/FetchNewOrders.h"
#include "retrieval/TfProc_Kalvora.h"

TfKalvoraImportCmdC *fKalvoraImportCmdC = nullptr;

TfKalvoraImportCmdC::TfKalvoraImportCmdC(QWidget *parent)
    : QWidget(parent, Qt::Window),
      dsLogKalvora(&dmCon->conKyv, QStringLiteral("dsLogKalvora")),
      dsLogKalvoraUnu(&dmCon->conKyv, QStringLiteral("dsLogKalvoraUnu")),
      dsLogKalvoraPozitii(&dmCon->conKyv, QStringLiteral("dsLogKalvoraPozitii")),
      dsDocPoz(&dmCon->conKyv, QStringLiteral("dsDocPoz")),
      o_kalvora_doc_cmd_c_ins(&dmCon->conKyv, QStringLiteral("o_kalvora_doc_cmd_c_ins")),
      dsConfigKalvora(&dmCon->conKyv, QStringLiteral("dsConfigKalvora"))
{
    setObjectName(QStringLiteral("fKalvoraImportCmdC"));
    setWindowTitle(QStringLiteral("fKalvoraImportCmdC"));
    resize(1303, 722);
    createDataComponents();
}

TfKalvoraImportCmdC::~TfKalvoraImportCmdC() = default;

void TfKalvoraImportCmdC::createDataComponents()
{
    using F = PgQuery::Field;

    dsLogKalvora.setSql(QStringLiteral(
        "select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, kyv_tip_doc, "
        "kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd from view_log_kalvora where "
        "cast(data_confirmare_cmd_c as date) between :pDataIncep and current_date order by id_doc desc ;"));
    dsLogKalvora.setParamType(QStringLiteral("pDataIncep"), FieldType::Date);
    dsLogKalvora.addField(F{QStringLiteral("id_doc"), FieldType::Int64, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("data_confirmare_cmd_c"), FieldType::DateTime, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("err_la_import"), FieldType::LongText});
    dsLogKalvora.addField(F{QStringLiteral("data_log"), FieldType::DateTime, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("data_creare"), FieldType::Date, 0, false, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_data_doc"), FieldType::Date, 0, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_tip_doc"), FieldType::String, 7, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_nr_doc"), FieldType::String, 15, true});
    dsLogKalvora.addField(F{QStringLiteral("kyv_partener"), FieldType::String, 100});
    dsLogKalvora.addField(F{QStringLiteral("id_doc_extern"), FieldType::LongText});
    dsLogKalvora.addField(F{QStringLiteral("sursa_cmd"), FieldType::LongText});
    dsLogKalvora.setKeyFields({QStringLiteral("id_doc")});
    // Rows come from a view that joins the ERP document: the list is for reading.
    dsLogKalvora.setReadOnly(true);

    dsLogKalvoraUnu.setSql(QStringLiteral(
        "select id_doc, cmd_c_json, err_la_import from log_kalvora where id_doc = :id_doc ;"));
    dsLogKalvoraUnu.addField(F{QStringLiteral("id_doc"), FieldType::Int64, 0, true, true});
    dsLogKalvoraUnu.addField(F{QStringLiteral("cmd_c_json"), FieldType::LongText});
    dsLogKalvoraUnu.addField(F{QStringLiteral("err_la_import"), FieldType::LongText});
    dsLogKalvoraUnu.setUpdateTable(QStringLiteral("log_kalvora"));
    dsLogKalvoraUnu.setKeyFields({QStringLiteral("id_doc")});
    dsLogKalvoraUnu.setMaster(&dsLogKalvora, {{QStringLiteral("id_doc"), QStringLiteral("id_doc")}});

    dsLogKalvoraPozitii.setSql(QStringLiteral(
        "select * from ( select cast(cmd_c_json::json->>'order_id' as bigint) as order_id, "
        "json_array_elements(cmd_c_json::json->'products')::json->>'name' as name, "
        "cast(json_array_elements(cmd_c_json::json->'products')::json->>'quantity' as double precision) as quantity, "
        "cast(json_array_elements(cmd_c_json::json->'products')::json->>'price_brutto' as double precision) as price_brutto, "
        "cast(json_array_elements(cmd_c_json::json->'products')::json->>'tax_rate' as double precision) as tax_rate, "
        "json_array_elements(cmd_c_json::json->'products')::json->>'ean' as ean, "
        "json_array_elements(cmd_c_json::json->'products')::json->>'sku' as sku, "
        "cast(nullif(cmd_c_json::json->>'delivery_price', '') as double precision) as delivery_price, "
        "cmd_c_json::json->>'currency' as currency from log_kalvora ) as a where a.order_id = :id_doc ;"));
    dsLogKalvoraPozitii.setParamType(QStringLiteral("id_doc"), FieldType::Int32);
    for (const auto &[name, type] : std::initializer_list<std::pair<const char *, FieldType>>{
             {"order_id", FieldType::Int64}, {"name", FieldType::LongText}, {"quantity", FieldType::Double},
             {"price_brutto", FieldType::Double}, {"tax_rate", FieldType::Double}, {"ean", FieldType::LongText},
             {"sku", FieldType::LongText}, {"delivery_price", FieldType::Double}, {"currency", FieldType::LongText}})
        dsLogKalvoraPozitii.addField(F{QString::fromLatin1(name), type, 0, false, true});
    dsLogKalvoraPozitii.setReadOnly(true);
    dsLogKalvoraPozitii.setMaster(&dsLogKalvora, {{QStringLiteral("id_doc"), QStringLiteral("id_doc")}});

    dsDocPoz.setSql(QStringLiteral(
        "select data_doc, tip_doc, nr_doc, scv, articol from doc_poz where data_doc = :kyv_data_doc and "
        "tip_doc = :kyv_tip_doc and nr_doc = :kyv_nr_doc order by scv ;"));
    dsDocPoz.setParamType(QStringLiteral("kyv_data_doc"), FieldType::Date);
    dsDocPoz.addField(F{QStringLiteral("data_doc"), FieldType::Date, 0, true, true});
    dsDocPoz.addField(F{QStringLiteral("tip_doc"), FieldType::String, 7, true, true});
    dsDocPoz.addField(F{QStringLiteral("nr_doc"), FieldType::String, 15, true, true});
    dsDocPoz.addField(F{QStringLiteral("scv"), FieldType::Int32, 0, true, true});
    dsDocPoz.addField(F{QStringLiteral("articol"), FieldType::String, 200, true});
    dsDocPoz.setUpdateTable(QStringLiteral("doc_poz"));
    dsDocPoz.setKeyFields({QStringLiteral("data_doc"), QStringLiteral("tip_doc"), QStringLiteral("nr_doc"),
                           QStringLiteral("scv")});
    dsDocPoz.setMaster(&dsLogKalvora, {{QStringLiteral("kyv_data_doc"), QStringLiteral("kyv_data_doc")},
                                       {QStringLiteral("kyv_tip_doc"), QStringLiteral("kyv_tip_doc")},
                                       {QStringLiteral("kyv_nr_doc"), QStringLiteral("kyv_nr_doc")}});

    o_kalvora_doc_cmd_c_ins.setSql(QStringLiteral("SELECT * FROM o_kalvora_doc_cmd_c_ins(:piddoc, :pemitent)"));
    o_kalvora_doc_cmd_c_ins.setParamType(QStringLiteral("piddoc"), FieldType::Int64);
    o_kalvora_doc_cmd_c_ins.setParamType(QStringLiteral("pemitent"), FieldType::LongText);

    dsConfigKalvora.setSql(QStringLiteral("select * from config_kalvora ;"));
    dsConfigKalvora.addField(F{QStringLiteral("base_url"), FieldType::LongText});
    dsConfigKalvora.addField(F{QStringLiteral("token"), FieldType::LongText});
}

void TfKalvoraImportCmdC::ButtonPreluareCmdKalvoraClick()
{
    FetchNewOrders::run(dsConfigKalvora, *fProc_Kalvora, dsLogKalvora);
}
