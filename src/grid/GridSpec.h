#pragma once

#include "GridColumn.h"
#include "GridStyleSheet.h"
#include "GridWords.h"

#include <QList>
#include <QString>

class DataGrid;
class PgQuery;
class QWidget;

// What a form's grid is: its name, the query it shows, its columns, its look and what the operator
// may do in it. build() makes the grid so, the same way for every form.
struct GridSpec
{
    // The grid's objectName; its table is named after it with "DBTableView1", as tests find it.
    QString name;
    PgQuery *query = nullptr;
    QList<GridColumn> columns;
    GridStyleSheet styleSheet;
    // The words its filter row and group rows show; the application gives them.
    GridWords words;
    bool readOnly = false;
    bool groupByBox = false;
    bool enterMovesToNextCell = false;
    // Each operator's own column widths come back at the next start, kept under the window's name
    // and the grid's.
    bool keepsOperatorWidths = true;

    DataGrid *build(QWidget *parent) const;
};
