/*
 * Creates every form and the data module before pointing the company connection at the test
 * database; showImportScreen sets the user before showing and waiting on the screen.
 */
#include "ProgramFixture.h"

#include "TestCluster.h"
#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"

#include <QtTest>

ProgramFixture::ProgramFixture(const TestDb &erp)
{
    program.createAll();
    erp.configure(dmCon->conKyv);
}

TfKalvoraImportCmdC *ProgramFixture::showImportScreen(const QString &user)
{
    dmCon->glUser = user;
    fKalvoraImportCmdC->show();
    // A screen that is not exposed only gives a warning, not a failure: the screen is returned
    // either way.
    if (!QTest::qWaitForWindowExposed(fKalvoraImportCmdC))
        qWarning("the import screen was not exposed");
    return fKalvoraImportCmdC;
}
