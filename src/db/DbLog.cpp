/*
 * Defines the wk.db category, logging info and above by default.
 */
#include "DbLog.h"

Q_LOGGING_CATEGORY(lcDb, "wk.db", QtInfoMsg)
