#pragma once

#include <QString>
#include <functional>

// One column of a data grid: which field it shows and how.
struct GridColumn
{
    GridColumn(const QString &field = {}, const QString &caption = {}, int width = 0, bool readOnly = false)
        : field(field), caption(caption), width(width), readOnly(readOnly) {}

    QString field;
    QString caption;          // empty: the field's name
    int width = 0;            // pixels; 0 leaves the grid's default
    bool readOnly = false;
    // A date or date-time format in QDate/QDateTime notation; empty takes the grid's
    // "dd.MM.yyyy" for dates and "dd.MM.yyyy hh:mm:ss" for date-times.
    QString displayFormat;
    // When set, the cell editor is a text box with one "…" button, whose click runs this.
    std::function<void()> onEllipsis;

    QString shownCaption() const { return caption.isEmpty() ? field : caption; }
    bool hasEllipsis() const { return bool(onEllipsis); }
};
