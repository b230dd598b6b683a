#pragma once

#include <QJsonArray>
#include <QString>

#include <functional>

class TestDb;

// Orders that an import turns into documents, for benchmarks that need many of them: each names
// two of the articles "Articol 1" to "Articol 40" by SKU, every second one a delivery price.
namespace ImportableOrders {

// The articles the orders name, and the transport article for their delivery prices.
QString articlesSql();

// Logs count orders with ids firstId, firstId + 1, ... through o_kalvora_log_ins, a page of 100
// at a time; order n (from 0) was confirmed at confirmedAt(n), Unix seconds.
void log(const TestDb &db, qint64 firstId, int count, const std::function<qint64(int n)> &confirmedAt);

// The same orders as the order service hands them out, for a service that serves them to a fetch.
QJsonArray serviceOrders(qint64 firstId, int count, const std::function<qint64(int n)> &confirmedAt);

} // namespace ImportableOrders
