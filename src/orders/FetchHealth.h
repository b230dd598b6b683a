#pragma once

#include <QString>

class PgConnection;

// Whether the company's orders still arrive: when a fetch last succeeded and which program ran
// it, how many of the latest fetches failed in a row and why the last one failed, judged against
// the company's limit (config_kalvora.alerta_preluare_minute). A sync that stops working leaves
// no window open anywhere; this is what the operator reads instead, as texts ready to show.
class FetchHealth
{
public:
    // Without a limit of the company's own: the unattended sync runs every 15 minutes (and up to
    // a minute later, at random), so one or two runs that miss (a service restarted, a network
    // hiccup mended by the next run) stay quiet, while the third period without a fetch, plus a
    // run's own length, crosses an hour.
    static constexpr int defaultLimitMinutes = 60;
    // Failed fetches in a row that warn even while the latest success is within the limit: one
    // or two are a passing fault the next run mends; the third is a cause that will not pass by
    // itself (a changed token, a service that moved), whoever ran them.
    static constexpr int failuresInARowWarned = 3;
    // How much of the last error the menu shows: a few lines, beside the warning, in the room
    // the menu has; the whole error stays in the fetch history (and the sync's journal).
    static constexpr qsizetype errorShown = 200;

    // What the fetch history says, as one statement reads it.
    struct Facts
    {
        bool anyFetch = false;          // the history holds a fetch, finished or stopped
        QString lastSuccessAt;          // when the latest good fetch ended, dd.MM.yyyy hh:mm:ss; empty when none
        QString lastSuccessSource;      // the program that ran it (application_name)
        qint64 secondsSinceSuccess = 0; // by the server's clock
        int failedInARow = 0;           // failed fetches since the latest good one (all of them when none was good)
        QString lastFailureAt;          // when the latest of those started
        QString lastFailureSource;
        QString lastError;
        int limitMinutes = 0;           // the company's limit; 0 when it set none
    };

    // Reads the facts in one statement on `connection` and judges them. Throws AppError (the
    // database's message) when they cannot be read.
    static FetchHealth read(PgConnection &connection);
    // The judgement and the texts, from facts read before (or made up by a test).
    static FetchHealth judge(const Facts &facts);
    // What the menu shows while the history cannot be read: the reason, and no judgement.
    static FetchHealth unreadable(const QString &reason);

    // No good fetch for longer than the limit, none at all after a failed one, or
    // failuresInARowWarned failures in a row.
    bool stalled = false;
    // False only for unreadable().
    bool known = true;
    // The limit the judgement used, and whether the company set it.
    int limitMinutes = defaultLimitMinutes;
    bool limitFromCompany = false;
    // "Ultima preluare reusita: 13.12.2026 10:15:02 (sincronizarea automata wkalvora-sync)", or
    // that there was none.
    QString lastSuccess;
    // When stalled, the warning ("Atentie: ..."); otherwise the latest failures when there are
    // any, else empty.
    QString detail;
    Facts facts;

    // Both lines, as the operator reads them.
    QString text() const;

    // How long ago, in the unit the operator reads best: minutes below two hours, hours below
    // two days, then days.
    static QString duration(qint64 seconds);
    // The program a history row names, as the operator knows it.
    static QString programName(const QString &applicationName);
};
