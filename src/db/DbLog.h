#pragma once

#include <QLoggingCategory>

// What the database layer knows beyond the message the operator reads: libpq's full text, the
// SQLSTATE, the server's context lines. Never a password or a parameter value.
Q_DECLARE_LOGGING_CATEGORY(lcDb)
