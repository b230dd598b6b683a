#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

// Plausible orders from a seed: the same seed and clock give the same orders.
class OrderGenerator
{
public:
    struct Settings
    {
        int count = 0;
        quint32 seed = 1;
        int daysBack = 30;
        double sameSecondShare = 0; // share of orders confirmed in the same second as another
        qint64 now = 0;             // Unix seconds the confirmation times count back from
    };

    // Ids start above 2^32 so that every client has to carry them as 64-bit numbers.
    static constexpr qint64 firstOrderId = 9100000000;
    static constexpr int catalogueSize = 40;

    explicit OrderGenerator(const Settings &settings);

    QJsonArray generate();

    // What the shop does to some of these orders after confirming them, as OrderBook::change
    // takes it: `changed` orders with products get one change each (a quantity, a price, one
    // more product, the delivery address or the buyer's phone, in turn) and `cancelled` others
    // are cancelled, those confirmed in the last week before the others. The same seed and orders
    // give the same changes.
    static QJsonArray laterChanges(const QJsonArray &orders, int changed, int cancelled, quint32 seed);

private:
    QJsonObject order(int index, qint64 confirmed);
    QJsonObject buyer(bool withCompany, const QString &name);
    QJsonObject delivery(const QString &name);
    QJsonArray products(const QString &currency);
    double price(double ron, const QString &currency);
    int below(int bound) { return int(m_random.bounded(bound)); }
    bool chance(double share) { return m_random.generateDouble() < share; }

    Settings m_settings;
    QRandomGenerator m_random;
};
