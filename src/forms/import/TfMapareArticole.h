#pragma once

#include "ArticleMapping.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

// Lists the products of one order that have no ERP article, and lets the operator pick the
// article for each code with the article picker. It only collects the choices: the screen stores
// them and imports again.
class TfMapareArticole : public QDialog
{
    Q_OBJECT
public:
    explicit TfMapareArticole(QWidget *parent = nullptr);

    // Column of the chosen article; each row has its "..." button in the next one.
    static constexpr int articleColumn = 4;

    void setOrder(qint64 idDoc, const QList<ArticleMapping::Product> &products);
    // The codes the operator gave an article, once each, in the list's order.
    QList<ArticleMapping::Pick> picks() const;

    QLabel *LabelComanda;
    QTableWidget *GridProduse;
    QPushButton *ButtonOK;
    QPushButton *ButtonRenunta;
    // The "..." of row k, named "ButtonAlegeArticol<k>".
    QToolButton *pickButton(int row) const;

    void ButtonAlegeArticolClick(int row);
    void ButtonOKClick();

private:
    QList<ArticleMapping::Product> m_products;
};
