#include "retrieval/TfProc_Kalvora.h"

#include "data/TdmCon.h"
#include "platform/AppError.h"
#include "platform/Dialogs.h"
#include "orders/LocalTimeToUnix.h"
#include "orders/OrderPage.h"

#include <QDateTime>
#include <algorithm>


TfProc_Kalvora *fProc_Kalvora = nullptr;

namespace {

const QString maxField = QStringLiteral("data_confirmare_cmd_c_max");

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

    // Only plausible confirmation times set the start: an order the service dated in year 3000,
    // or one logged with its time unreadable, must not stop every later fetch.
    dsDataConfirmareMax.setSql(QStringLiteral(
        "select max(data_confirmare_cmd_c) as data_confirmare_cmd_c_max from log_kalvora "
        "where not data_confirmare_invalida "
        "and data_confirmare_cmd_c between timestamp '2000-01-01' and localtimestamp + interval '1 day' ;"));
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

void TfProc_Kalvora::getOrders(const QString &pDataConfirmare, const QString &pBaseUrl, const QString &pToken)
{
    bool isNumber = false;
    qint64 pageStart = pDataConfirmare.toLongLong(&isNumber);
    if (!isNumber)
        throw AppError(QStringLiteral("(getOrders) Data de inceput nu este un numar de secunde: \"%1\".")
                           .arg(pDataConfirmare));
    QString parameters = parametersText(pDataConfirmare);
    QStringList warnings;

    {
        // One session for every page, although each answer is awaited in an event loop; it goes
        // before the closing message waits for the operator.
        PgConnection &connection = *dsDataConfirmareMax.connection();
        const PgConnection::Hold session(connection);
        const QByteArray fetchStarted = serverLocalTime(connection);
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
                               + shortened(RESTResponse1.body));
            const OrderPage page = OrderPage::read(RESTResponse1.body);

            o_kalvora_log_ins.setParam(QStringLiteral("pjson"), RESTResponse1.body);
            o_kalvora_log_ins.execute();
            const QVariant logged = o_kalvora_log_ins.outValue(QStringLiteral("pnrcmdins"));
            if (logged.isNull())
                throw AppError(QStringLiteral("(getOrders) o_kalvora_log_ins nu a intors numarul de comenzi "
                                              "preluate (pnrcmdins este null)."));
            if (logged.toInt() != pageSize)
                break;
            // The service pages by confirmation time: a full page of one second is all it will
            // ever hand out of that second, however many more were confirmed in it.
            if (page.allConfirmedAt(pageStart))
                warnings += overfullSecondWarning(pageStart);
            pageStart = nextPageStart(pageStart);
            parameters = parametersText(QString::number(pageStart));
        }
        warnings += notesOfThisFetch(connection, fetchStarted);
    }
    QString closing = QStringLiteral("Sfarsit preluare comenzi");
    if (!warnings.isEmpty())
        closing += QStringLiteral("\n\nAtentie:\n") + warnings.join(QLatin1Char('\n'));
    Dialogs::showMessage(closing);
}

QString TfProc_Kalvora::shortened(const QString &text)
{
    constexpr qsizetype shown = 500;
    if (text.size() <= shown)
        return text;
    return text.left(shown) + QStringLiteral("... (raspuns scurtat, %1 caractere in total)").arg(text.size());
}

QByteArray TfProc_Kalvora::serverLocalTime(PgConnection &connection)
{
    const PgResult now = connection.exec("select localtimestamp");
    return QByteArray(now.value(0, 0));
}

QString TfProc_Kalvora::overfullSecondWarning(qint64 second)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(second, LocalTimeToUnix::workstationZone());
    return QStringLiteral("- In secunda %2 (%3) serviciul are cel putin %1 comenzi confirmate, cat incape intr-o "
                          "pagina: daca are mai multe, doar primele %1 au putut fi preluate, pe celelalte serviciul "
                          "nu le poate pagina.")
        .arg(QString::number(pageSize), at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString::number(second));
}

// Orders first logged by this fetch with a note of the log function (an implausible or
// unreadable time): the operator hears of them now, not when importing.
QStringList TfProc_Kalvora::notesOfThisFetch(PgConnection &connection, const QByteArray &fetchStarted)
{
    constexpr int listed = 10;
    const PgResult notes = connection.exec(
        "select id_doc, err_la_import from log_kalvora where data_log >= $1::timestamp "
        "and err_la_import like 'La preluare:%' order by id_doc limit " + QByteArray::number(listed + 1),
        {PgParam::from(QString::fromLatin1(fetchStarted), FieldType::LongText)});
    QStringList lines;
    for (int row = 0; row < std::min(notes.rows(), listed); ++row)
        lines += QStringLiteral("- Comanda %1: %2").arg(QString::fromUtf8(notes.value(row, 0)),
                                                       QString::fromUtf8(notes.value(row, 1)).mid(13));
    if (notes.rows() > listed)
        lines += QStringLiteral("- ... si alte comenzi cu observatii in coloana errLaImport.");
    return lines;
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
