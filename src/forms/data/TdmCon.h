#pragma once

#include "GridStyleRepository.h"
#include "ErpSession.h"

// The shared data module: the session of the workstation (both connections, the login's
// queries, the login state) and the grids' style sheet and words. It has no behaviour of its own: the login
// dialog drives the session, the screens read it.
class TdmCon : public ErpSession
{
    Q_OBJECT
public:
    explicit TdmCon(QObject *parent = nullptr);

    // The colours and fonts of every grid of the program.
    const GridStyleSheet GridTableViewStyleSheet = GridStyleRepository::tableViewStyleSheet();
    // The words of every grid of the program.
    const GridWords GridTableViewWords = GridStyleRepository::tableViewWords();
};

extern TdmCon *dmCon;
