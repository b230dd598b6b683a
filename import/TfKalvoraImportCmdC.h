#pragma once

#include <QWidget>

// The order import screen: the order log with its details, the fetch and the import actions.
// Closing it only hides it.
class TfKalvoraImportCmdC : public QWidget
{
    Q_OBJECT
public:
    explicit TfKalvoraImportCmdC(QWidget *parent = nullptr);
};

extern TfKalvoraImportCmdC *fKalvoraImportCmdC;
