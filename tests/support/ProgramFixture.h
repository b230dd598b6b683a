#pragma once

#include "DialogRecorder.h"
#include "KalvoraProgram.h"

#include <QString>

class TestDb;
class TfKalvoraImportCmdC;

// The program as a GUI test drives it: every form and the data module created, the dialog
// recorder answering for the operator, and the company connection pointed at a test database.
class ProgramFixture
{
public:
    explicit ProgramFixture(const TestDb &erp);

    // The import screen shown and exposed, as after a login of `user` (no dialog).
    TfKalvoraImportCmdC *showImportScreen(const QString &user = QStringLiteral("ion"));

    DialogRecorder rec;
    KalvoraProgram program;
};
