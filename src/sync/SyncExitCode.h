#pragma once

// How a run of wkalvora-sync ended, as a scheduler or a monitor reads it (a run over many companies
// combines its companies' codes: CompaniesReport::exitCodeOf). The code says whether this run found
// something new to act on, not whether old failures still wait: a failure the operator was told of
// by an earlier run keeps its place in the output, not in the code, so that a monitor raises one
// alarm per thing to do rather than one per run.
enum class SyncExitCode : int {
    Done = 0,            // done; nothing new to act on (old failures may still wait, as the output says)
    SomethingNew = 1,    // done, and this run met a failure not reported before, kept an order aside
                         // for the first time (their reasons are in the output and in errLaImport),
                         // found an order changed or cancelled after its import, or its re-check failed
    CouldNotRun = 2,     // options, password, login, configuration, order service or database
    CompanyBusy = 3,     // another fetch or import of the same company was running; nothing was done (a run
                         // over many companies: of every company it reached)
    Stopped = 4,         // SIGINT or SIGTERM: stopped between two pages or orders, or in a statement that waited
};
