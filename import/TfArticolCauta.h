#pragma once

#include <QDialog>
#include <QVariant>

// The article picker, shown modally from a position of an imported order.
class TfArticolCauta : public QDialog
{
    Q_OBJECT
public:
    explicit TfArticolCauta(QWidget *parent = nullptr);

    // The article of the list's current row; null when the list has no current row.
    QVariant pickedArticle() const;
};

extern TfArticolCauta *fArticolCauta;
