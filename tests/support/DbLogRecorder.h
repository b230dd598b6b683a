#pragma once

#include <QString>

// Keeps every message of the database layer's log (the category wk.db) while it lives, from any
// thread (a cancel request logs from its own), for a test's checks; the test's output still gets
// each message.
class DbLogRecorder
{
public:
    DbLogRecorder();
    ~DbLogRecorder();
    DbLogRecorder(const DbLogRecorder &) = delete;
    DbLogRecorder &operator=(const DbLogRecorder &) = delete;

    void clear();
    QString text() const;
};
