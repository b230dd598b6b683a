#pragma once

#include "PgConnection.h"

#include <QString>
#include <QStringList>

#include <optional>

// The companies one job of a many-company sync run serves, claimed one at a time from the company
// directory, where every run pointed at it (on this machine or another) claims from the same
// rounds: each company is served once a round, by one run at a time, the one served longest ago
// first, and a company another run holds is passed over, never waited for. A claim lives in the
// roster's own directory session: a run that dies leaves its company to the next claim at once.
class CompanyRoster
{
public:
    struct Claim
    {
        int id = 0;
        QString company;
    };

    // How a company's service ended, as the directory keeps it.
    enum class Ending { Served, Busy, Failed, Stopped };

    // companies: the directory's names; empty for every active company of the directory. run names
    // the claiming job (machine, process, job) in the directory's history.
    CompanyRoster(const QStringList &companies, const QString &run);
    ~CompanyRoster();
    CompanyRoster(const CompanyRoster &) = delete;
    CompanyRoster &operator=(const CompanyRoster &) = delete;

    // The round a run starting now serves: the one under way among these companies, or the next.
    // Throws AppError when the directory cannot be asked.
    qint64 currentRound();
    // Claims the next company of the round; none when every one has ended in it or is held by
    // another run. Throws AppError.
    std::optional<Claim> claimNext(qint64 round);
    // Ends the claimed company's service in the round, keeps it in the directory's history and
    // gives the claim back. A lost directory session is replaced: the claim went with it.
    void finish(const Claim &claim, qint64 round, Ending ending, int fetched, int imported, int failed,
                const QString &error);

    // The directory's text of an ending ("servita", "ocupata", "esuata", "oprita").
    static QString endingText(Ending ending);

private:
    std::vector<PgParam> companiesParam() const;

    PgConnection m_directory{QStringLiteral("conKyvMobRoster")};
    QStringList m_companies;
    QString m_run;
    std::optional<PgConnection::SessionPin> m_pin;
};
