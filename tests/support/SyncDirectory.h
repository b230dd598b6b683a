#pragma once

#include <QFileDevice>
#include <QProcessEnvironment>
#include <QString>

class TestDb;

// The company directory kyv_mob that the sync's tests make afresh on the test cluster (the program
// fixes its name, so tests that make it never run at the same time), the companies in it, and the
// environment through which wkalvora-sync finds it, as a scheduler would set it.
class SyncDirectory
{
public:
    static inline const QString name = QStringLiteral("kyv_mob");

    // Drops one a killed test left behind and makes it from the template tpl_dir.
    SyncDirectory();
    ~SyncDirectory();
    SyncDirectory(const SyncDirectory &) = delete;
    SyncDirectory &operator=(const SyncDirectory &) = delete;

    // A company whose directory row points at db (on another port of 127.0.0.1 when port is given),
    // with the user and password (SHA-256, as the row says), the user's right to the program unless
    // withoutRight, the company record and the articles of SKU-1 and SKU-2.
    void addCompany(const QString &company, const TestDb &db, const QString &user, const QString &password,
                    int port = 0, bool withRight = true) const;

    QString scalar(const QString &sql) const;

    // Counts, in a company's database, the documents that lack a position for a product of their
    // order: an import left half done. 0 when every document is whole.
    static inline const QString partialDocumentsSql = QStringLiteral(
        "select count(*) from doc d join log_kalvora l on l.id_doc = d.id_doc_kalvora where "
        "(select count(*) from doc_poz p where (p.data_doc, p.tip_doc, p.nr_doc) = (d.data_doc, d.tip_doc, d.nr_doc)) "
        "<> json_array_length(l.cmd_c_json::json -> 'products')");

    // The password on the file's first line, the file given these permissions; false when it cannot
    // be written.
    static bool writePasswordFile(const QString &path, const QString &password,
                                  QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The environment of a run: the cluster through PGHOST, PGPORT and PGPASSFILE, no password
    // and no service file from the test's own environment.
    static QProcessEnvironment programEnvironment();
    static QString program();
};
