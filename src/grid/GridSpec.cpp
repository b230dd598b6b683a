/*
 * Makes a DataGrid from the spec's fields, naming its table after the grid. When widths are kept,
 * the settings key joins the parent window's name and the grid's.
 */
#include "GridSpec.h"

#include "DataGrid.h"
#include "GridTableView.h"

DataGrid *GridSpec::build(QWidget *parent) const
{
    auto *grid = new DataGrid(parent);
    grid->setObjectName(name);
    grid->tableView()->setObjectName(name + QStringLiteral("DBTableView1"));
    grid->setQuery(query);
    grid->setStyleSheet(styleSheet);
    grid->setWords(words);
    grid->setEnterMovesToNextCell(enterMovesToNextCell);
    grid->setColumns(columns);
    grid->setReadOnly(readOnly);
    grid->setGroupByBoxVisible(groupByBox);
    if (keepsOperatorWidths)
        grid->setWidthsSettingsKey(parent->window()->objectName() + u'/' + name);
    return grid;
}
