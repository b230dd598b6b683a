#pragma once

#include "FieldType.h"
#include "GridFilter.h"

#include <QString>

// The words a grid shows the operator where its data gives none: how the filter row writes the
// filters that are no plain text, and a yes/no column's values in its group rows. They are the
// application's, in its language (the data module gives the program's). A grid without words
// reads every typed text as a text to look for, writes those filters blank, and leaves a yes/no
// group row's value blank.
struct GridWords
{
    QString empty;     // the filter of the empty cells
    QString filled;    // the filter of the filled cells
    QString atLeast;   // written before a moment: the cells at or after it
    QString yes;
    QString no;

    // The filter a text typed into the filter row of a column of that type stands for: a word of
    // the filters alone (blanks around it allowed), or in a date or date-time column the word
    // before a moment; any other text is looked for as it is.
    GridFilter read(const QString &typed, FieldType type) const;
    // The text the filter row shows for a filter; read() gives the filter back.
    QString write(const GridFilter &filter) const;
};
