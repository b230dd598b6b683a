#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The record buttons under a grid and the panel telling which record is current and how many
// there are. It only shows and asks; the grid decides what a button does and when it is enabled.
class GridNavigator : public QWidget
{
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh, ButtonCount };

    explicit GridNavigator(QWidget *parent = nullptr);

    QToolButton *button(Button which) const { return m_buttons[which]; }
    void setButtonEnabled(Button which, bool enabled);
    QLabel *infoPanel() const { return m_info; }
    void setInfo(const QString &text);

    // "Inregistrarea 3 din 120", with the total when a filter hides some records.
    static QString infoText(int recordNumber, int shownCount, int totalCount);

signals:
    void buttonClicked(GridNavigator::Button which);

protected:
    void changeEvent(QEvent *event) override;

private:
    void fitToFont();

    QToolButton *m_buttons[ButtonCount];
    QLabel *m_info;
};
