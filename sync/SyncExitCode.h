#pragma once

// How a run of wkalvora-sync ended, as a scheduler or a monitor reads it.
enum class SyncExitCode : int {
    Done = 0,            // everything fetched and imported
    SomeFailed = 1,      // done, but some orders failed to import (their reasons are in errLaImport)
    CouldNotRun = 2,     // options, password, login, configuration, order service or database
    CompanyBusy = 3,     // another fetch or import of the same company was running; nothing was done
    Stopped = 4,         // SIGINT or SIGTERM: stopped between two pages or two orders
};
