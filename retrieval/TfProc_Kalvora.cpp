#include "retrieval/TfProc_Kalvora.h"

#include "data/TdmCon.h"
#include "platform/AppError.h"
#include "platform/Dialogs.h"
#include "retrieval/LocalTimeToUnix.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

TfProc_Kalvora *fProc_Kalvora = nullptr;

namespace {

const QString maxField = QStringLiteral("data_confirmare_cmd_c_max");

QString jsonKind(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Array: return QStringLiteral("o lista");
    case QJsonValue::Double: return QStringLiteral("un numar");
    case QJsonValue::String: return QStringLiteral("un text");
    case QJsonValue::Bool: return QStringLiteral("o valoare logica");
    case QJsonValue::Null: return QStringLiteral("null");
    default: return QStringLiteral("altceva");
    }
}

} // namespace

TfProc_Kalvora::TfProc_Kalvora(QWidget *parent)
    : QWidget(parent, Qt::Window),
      o_kalvora_log_ins(dmCon ? &dmCon->conKyv : nullptr, QStringLiteral("o_kalvora_log_ins")),
      dsDataConfirmareMax(dmCon ? &dmCon->conKyv : nullptr, QStringLiteral("dsDataConfirmareMax"))
{
    setObjectName(QStringLiteral("fProc_Kalvora"));
    setWindowTitle(QStringLiteral("fProc_Kalvora"));
    resize(628, 442);

    o_kalvora_log_ins.setSql(QStringLiteral("SELECT o_kalvora_log_ins(:pjson)"));
    o_kalvora_log_ins.setParamType(QStringLiteral("pjson"), FieldType::LongText);
    o_kalvora_log_ins.addOutParam(QStringLiteral("pnrcmdins"), FieldType::Int32);

    dsDataConfirmareMax.setSql(QStringLiteral(
        "select max(data_confirmare_cmd_c) as data_confirmare_cmd_c_max from log_kalvora ;"));
    dsDataConfirmareMax.addField(PgQuery::Field{maxField, FieldType::DateTime, 0, false, true});
    dsDataConfirmareMax.setReadOnly(true);
}

TfProc_Kalvora::~TfProc_Kalvora() = default;

void TfProc_Kalvora::setHttpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read)
{
    RESTClient1.setConnectTimeout(connect);
    RESTClient1.setReadTimeout(read);
}

QString TfProc_Kalvora::parametersText(const QString &dateConfirmedFrom)
{
    return QStringLiteral("{\"date_confirmed_from\": ") + dateConfirmedFrom
        + QStringLiteral(",\"get_unconfirmed_orders\": false}");
}

LocalDateTime TfProc_Kalvora::latestConfirmation()
{
    dsDataConfirmareMax.load();
    const int col = dsDataConfirmareMax.requireField(maxField);
    if (dsDataConfirmareMax.isEmpty() || dsDataConfirmareMax.isNull(0, col))
        return {};
    // Read from the server's text, not through QDateTime: a local QDateTime would move a
    // reading that the zone skips or repeats before the conversion could judge it.
    const std::string_view text = dsDataConfirmareMax.rawText(0, col);
    const LocalDateTime latest = LocalDateTime::fromPgText(text);
    if (!latest.isValid())
        throw AppError(QStringLiteral("Ultima data de confirmare din log_kalvora nu poate fi citita: \"%1\".")
                           .arg(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    return latest;
}

void TfProc_Kalvora::requireJsonObject(const QString &body)
{
    const QByteArray utf8 = body.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject())
            return;
        throw AppError(QStringLiteral("(getOrders) Raspunsul serviciului este JSON, dar nu un obiect: este o lista."));
    }
    // A document holds only objects and arrays; a lone number, text, true, false or null parses
    // as the one element of an array around it.
    QJsonParseError wrappedError;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + utf8 + ']', &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        throw AppError(QStringLiteral("(getOrders) Raspunsul serviciului este JSON, dar nu un obiect: este %1.")
                           .arg(jsonKind(wrapped.array().at(0))));
    throw AppError(QStringLiteral("(getOrders) Eroare la parsare Json"));
}

void TfProc_Kalvora::getOrders(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken)
{
    bool isNumber = false;
    qint64 pageStart = pDataConfirmare.toLongLong(&isNumber);
    if (!isNumber)
        throw AppError(QStringLiteral("(getOrders) Data de inceput nu este un numar de secunde: \"%1\".")
                           .arg(pDataConfirmare));
    QString parameters = parametersText(pDataConfirmare);

    {
        // One session for every page, although each answer is awaited in an event loop; it goes
        // before the closing message waits for the operator.
        const PgConnection::Hold session(*dsDataConfirmareMax.connection());
        for (;;) {
            // The token and the parameters go out exactly as they are: the service reads them raw.
            const HttpClient::Fields headers{{QStringLiteral("X-KVToken"), pToken}};
            const HttpClient::Fields form{{QStringLiteral("method"), QStringLiteral("getOrders")},
                                          {QStringLiteral("parameters"), parameters}};
            RESTResponse1 = HttpResponse();
            RESTResponse1 = RESTClient1.postForm(pBaseUrl, headers, form);

            if (RESTResponse1.statusCode != 200)
                throw AppError(QStringLiteral("(getOrders) EROARE! StatusCode = ")
                               + QString::number(RESTResponse1.statusCode) + QStringLiteral(", Content = ")
                               + RESTResponse1.body);
            requireJsonObject(RESTResponse1.body);

            o_kalvora_log_ins.setParam(QStringLiteral("pjson"), RESTResponse1.body);
            o_kalvora_log_ins.execute();
            const QVariant logged = o_kalvora_log_ins.outValue(QStringLiteral("pnrcmdins"));
            if (logged.isNull())
                throw AppError(QStringLiteral("(getOrders) o_kalvora_log_ins nu a intors numarul de comenzi "
                                              "preluate (pnrcmdins este null)."));
            if (logged.toInt() != pageSize)
                break;
            pageStart = nextPageStart(pageStart);
            parameters = parametersText(QString::number(pageStart));
        }
    }
    Dialogs::showMessage(QStringLiteral("Sfarsit preluare comenzi"));
}

// After a full page the next one starts at the latest confirmation time now logged, that second
// included: orders confirmed in the same second as the last one on the page may not have fitted
// on it, and asking for them again costs only their being logged once more. Only when the page
// brought nothing later than its own start does the next page start a second on; that keeps
// every fetch moving.
//
// The latest time is converted like the first page's start, as its earliest instant. In the hour
// that repeats when daylight saving ends, the log's latest local time can belong to the first
// pass of that hour while the page already reached into the second; its earliest instant never
// lies after the page's last order, so nothing is skipped, though such a page may only move the
// start on by a second.
qint64 TfProc_Kalvora::nextPageStart(qint64 pageStart)
{
    const LocalDateTime latest = latestConfirmation();
    if (!latest.isValid())
        return pageStart + 1;   // the log was emptied meanwhile: just keep moving
    const qint64 latestSeconds = LocalTimeToUnix::seconds(latest, LocalTimeToUnix::workstationZone());
    return latestSeconds > pageStart ? latestSeconds : pageStart + 1;
}
