#pragma once

#include <QWidget>

// The retrieval form: performs the fetch of new orders; it is never shown.
class TfProc_Kalvora : public QWidget
{
    Q_OBJECT
public:
    explicit TfProc_Kalvora(QWidget *parent = nullptr);
};

extern TfProc_Kalvora *fProc_Kalvora;
