#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Our order service (wk-orderservice) running as a separate process for a test: started on a
// free port of 127.0.0.1, driven through its /_admin/ routes, killed when this object goes.
class OrderServiceProcess
{
public:
    static inline const QString defaultToken = QStringLiteral("test-token");

    // Extra command-line arguments; "--token" defaults to defaultToken. Throws AppError when
    // the service does not come up.
    explicit OrderServiceProcess(const QStringList &arguments = {});
    ~OrderServiceProcess();
    OrderServiceProcess(const OrderServiceProcess &) = delete;
    OrderServiceProcess &operator=(const OrderServiceProcess &) = delete;

    // "http://127.0.0.1:PORT", without a trailing "/".
    QString url() const { return m_url; }
    quint16 port() const;
    QString token() const { return m_token; }

    // A fault object or an array of them, as POST /_admin/fault takes them.
    void setFault(const QJsonValue &fault);
    void setOrders(const QJsonArray &orders);
    QJsonArray orders();
    // The shop changes confirmed orders (POST /_admin/orders/change): each change names an order
    // by "order_id" and gives the members that take new values; null removes a member. The order
    // keeps its id and confirmation time. All or nothing; throws AppError when the service refuses.
    void changeOrders(const QJsonArray &changes);
    // The shop cancels these orders (POST /_admin/orders/cancel); each keeps the rest of its content.
    void cancelOrders(const QList<qint64> &orderIds);
    // The order requests since start or reset: {method, path, headers: [[name, value]...], body}.
    QJsonArray requests();
    // Forgets requests, faults and the page count; keeps the orders.
    void reset();

    // The values of one header of a recorded request (as requests() gives them), joined by "\n".
    static QString headerOf(const QJsonObject &request, const QString &name);

    // WK_ORDERSERVICE when set, else the service's place in the build tree under WK_BIN_DIR.
    // A Windows test under Wine with WK_ORDERSERVICE_WINE set (tools/windows/check.sh) runs the
    // Linux service, WK_ORDERSERVICE, through that script instead; a Windows path among the
    // arguments is handed to it as the Linux path of the same file.
    static QString executablePath();

private:
    QByteArray admin(const QByteArray &verb, const QString &route, const QByteArray &body = {});
    QString startUnderWine(const QStringList &arguments);
    void stopUnderWine();

    QProcess m_process;
    QString m_url;
    QString m_token;
    // Only for a Windows test under Wine: the Linux script that starts and stops the service
    // (WK_ORDERSERVICE_WINE), and the path, for that script, of the files it leaves beside it.
    QString m_wineScript;
    QString m_wineState;
};
