#pragma once

#include "GridStyleSheet.h"

#include <QPointer>
#include <QStyledItemDelegate>

class GridViewModel;
class QTableView;

// Paints the grid's cells and group rows in the style sheet's colours and makes its cell editors.
// Group rows span the whole width: every cell of such a row paints its own slice of the one text,
// so a partial repaint never loses part of it.
class GridItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    GridItemDelegate(QTableView *view, GridViewModel *model, const GridStyleSheet *sheet, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The cell shows only part of its value: cut at its width, or its first line only.
    bool isCut(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    QWidget *openEditor() const { return m_editor; }
    QModelIndex openEditorIndex() const { return m_editorIndex; }
    // Shows the model's value again in the open editor (after a handler changed it).
    void reloadOpenEditor();

    static constexpr int kGroupIndent = 16;
    // The expand sign of a group row of this level, in the row's own coordinates.
    static QRect expandSignRect(int level, int rowHeight);

signals:
    void editingStarted(const QModelIndex &index);   // the operator changed an editor's text
    void ellipsisClicked(int column);

private:
    void paintGroupSlice(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    QRect checkRect(const QStyleOptionViewItem &option) const;

    QTableView *m_view;
    GridViewModel *m_model;
    const GridStyleSheet *m_sheet;
    mutable QPointer<QWidget> m_editor;
    mutable QPersistentModelIndex m_editorIndex;
    bool m_reloading = false;
};
