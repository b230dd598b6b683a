/*
 * Defines the global data-module pointer and gives the session its object name.
 */
#include "TdmCon.h"

TdmCon *dmCon = nullptr;

TdmCon::TdmCon(QObject *parent) : ErpSession(parent)
{
    setObjectName(QStringLiteral("dmCon"));
}
