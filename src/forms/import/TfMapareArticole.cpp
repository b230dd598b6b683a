/*
 * Fills a table with the products of one order that have no article, one row each. Each row with a
 * code gets a "..." button that runs the article picker and writes the chosen article into every
 * row of the same code type and code. picks() reads the table back, one pick per distinct type and
 * code that has an article. OK refuses to close while there is no pick. setOrder must run before
 * the dialog is shown, and picks is read after it is accepted.
 */
#include "TfMapareArticole.h"

#include "TfArticolCauta.h"
#include "Anchors.h"
#include "AppError.h"
#include "Dialogs.h"
#include "Guarded.h"
#include "NamedControls.h"
#include "Placement.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QToolButton>

namespace {

// The order matches the header labels and the cells list in setOrder, so Article is 4, the same as
// articleColumn in the header; Pick is the button column and ColumnCount is 6.
enum Column { CodeType, Code, Name, Quantity, Article, Pick, ColumnCount };

// Every anchored control is placed in these coordinates, and the minimum size comes from this
// size.
const QSize kDesignSize(820, 330);

} // namespace

TfMapareArticole::TfMapareArticole(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fMapareArticole"));
    setWindowTitle(QStringLiteral("Articole KYV pentru codurile comenzii"));
    resize(kDesignSize);

    LabelComanda = NamedControls::label(this, QStringLiteral("LabelComanda"), QString(), {8, 8}, true);
    // The table starts with no rows; setOrder sets the count for each order.
    GridProduse = new QTableWidget(0, ColumnCount, this);
    GridProduse->setObjectName(QStringLiteral("GridProduse"));
    GridProduse->setHorizontalHeaderLabels(
        {QStringLiteral("tip cod"), QStringLiteral("cod"), QStringLiteral("denumire"), QStringLiteral("cantitate"),
         QStringLiteral("articol KYV"), QString()});
    // No cell is edited by hand: the article cell changes only through the row's "..." button, so
    // its text is always an article the picker returned or the no-code message.
    GridProduse->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridProduse->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridProduse->verticalHeader()->hide();
    GridProduse->horizontalHeader()->setStretchLastSection(false);
    // Name and Article share the spare width; the other columns are sized to their contents in
    // setOrder.
    GridProduse->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::Stretch);
    GridProduse->horizontalHeader()->setSectionResizeMode(Article, QHeaderView::Stretch);
    // The list takes what the window gains; the buttons stay at its bottom right corner.
    Anchors::place(GridProduse, {8, 32, 804, 256}, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge,
                   kDesignSize);

    ButtonOK = NamedControls::button(this, QStringLiteral("ButtonOK"), QStringLiteral("Salveaza si importa"));
    ButtonRenunta = NamedControls::button(this, QStringLiteral("ButtonRenunta"), QStringLiteral("Renunta"));
    const auto corner = Qt::RightEdge | Qt::BottomEdge;
    Anchors::place(ButtonRenunta, Placement::endingAt(811, 296, Placement::widthForText(ButtonRenunta, 96), 25), corner,
                   kDesignSize);
    // OK sits 8 to the left of Renunta, so both move together with the bottom right corner.
    Anchors::place(ButtonOK, Placement::leftOf(ButtonRenunta, 8, Placement::widthForText(ButtonOK, 96)), corner,
                   kDesignSize);

    connect(ButtonOK, &QPushButton::clicked, this, guarded([this] { ButtonOKClick(); }));
    connect(ButtonRenunta, &QPushButton::clicked, this, &QDialog::reject);
    // Its controls keep their places: the designed size is the smallest at which they read.
    setMinimumSize(size());
}

void TfMapareArticole::setOrder(qint64 idDoc, const QList<ArticleMapping::Product> &products)
{
    // setRowCount drops the rows of a previous order, and setItem replaces each of the five text
    // cells.
    m_products = products;
    LabelComanda->setText(QStringLiteral("Comanda %1: produse fara articol in KYV. Alegeti articolul pentru fiecare cod.")
                              .arg(idDoc));
    LabelComanda->adjustSize();
    GridProduse->setRowCount(int(products.size()));
    for (int r = 0; r < products.size(); ++r) {
        const ArticleMapping::Product &p = products.at(r);
        // Five cells fill columns 0 to 4, and the Article cell starts empty; the Pick column takes
        // a widget instead of an item.
        const QStringList cells{p.codeType(), p.code(), p.name, p.quantity, QString()};
        for (int c = 0; c < cells.size(); ++c)
            GridProduse->setItem(r, c, new QTableWidgetItem(cells.at(c)));
        if (p.code().isEmpty()) {
            // Neither SKU nor EAN: nothing to map; the product must be mended in the shop.
            GridProduse->item(r, Article)->setText(QStringLiteral("(fara SKU si EAN: nu se poate asocia)"));
            continue;
        }
        // The lambda captures r by value, so each button chooses for its own row.
        auto *pick = new QToolButton(GridProduse);
        pick->setObjectName(QStringLiteral("ButtonAlegeArticol%1").arg(r));
        pick->setText(QStringLiteral("..."));
        connect(pick, &QToolButton::clicked, this, guarded([this, r] { ButtonAlegeArticolClick(r); }));
        GridProduse->setCellWidget(r, Pick, pick);
    }
    GridProduse->resizeColumnsToContents();
    // The button column is at least 28 wide, or the widest button's hint plus 4; for example, a
    // hint of 30 gives 34.
    int pickWidth = 28;
    for (int r = 0; r < GridProduse->rowCount(); ++r)
        if (const QToolButton *pick = pickButton(r))
            pickWidth = std::max(pickWidth, pick->sizeHint().width() + 4);
    GridProduse->setColumnWidth(Pick, pickWidth);
}

QToolButton *TfMapareArticole::pickButton(int row) const
{
    return qobject_cast<QToolButton *>(GridProduse->cellWidget(row, Pick));
}

// The row is selected so the operator sees which product the picker is for. A cancelled picker or
// a null article changes nothing.
void TfMapareArticole::ButtonAlegeArticolClick(int row)
{
    GridProduse->selectRow(row);
    if (Dialogs::execModal(*fArticolCauta) != QDialog::Accepted)
        return;
    const QVariant article = fArticolCauta->pickedArticle();
    if (article.isNull())
        return;
    // Products of the same code take the same article: a code maps to one article.
    const QString code = GridProduse->item(row, Code)->text(), type = GridProduse->item(row, CodeType)->text();
    // For example, if rows 0 and 3 both have EAN 123, picking for either row fills both.
    for (int r = 0; r < GridProduse->rowCount(); ++r)
        if (GridProduse->item(r, Code)->text() == code && GridProduse->item(r, CodeType)->text() == type)
            GridProduse->item(r, Article)->setText(article.toString());
}

// A row is skipped when its code is empty, which also skips the no-code message, or when it has no
// article yet. The key is the type, a space and the code, so only the first row of a code gives a
// pick.
QList<ArticleMapping::Pick> TfMapareArticole::picks() const
{
    QList<ArticleMapping::Pick> picks;
    QSet<QString> seen;
    for (int r = 0; r < GridProduse->rowCount(); ++r) {
        const QString type = GridProduse->item(r, CodeType)->text(), code = GridProduse->item(r, Code)->text();
        const QString article = GridProduse->item(r, Article)->text();
        if (code.isEmpty() || article.isEmpty() || seen.contains(type + u' ' + code))
            continue;
        seen.insert(type + u' ' + code);
        picks.append({type, code, article});
    }
    return picks;
}

void TfMapareArticole::ButtonOKClick()
{
    // The throw leaves the dialog open, so accept is reached only with at least one pick.
    if (picks().isEmpty())
        throw AppError(QStringLiteral("Alegeti articolul KYV pentru cel putin un cod, cu butonul \"...\" de pe randul lui."));
    accept();
}
