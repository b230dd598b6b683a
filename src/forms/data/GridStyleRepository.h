#pragma once

#include "GridStyleSheet.h"
#include "GridWords.h"

#include <QFont>

// The data module's grid styles: fourteen styles, each named after its place in the repository,
// and the table-view style sheet that gives every grid of the program its colours.
class GridStyleRepository
{
public:
    // The font of the styles that set one: the classic 8-point dialog face where the workstation
    // has it, the platform's sans-serif at 8 points where it does not.
    static QFont styleFont(bool bold);

    // A colour as the style repository stores it: a number whose bytes from high to low are blue,
    // green and red.
    static QColor storedColour(quint32 bgr);

    static GridStyle style(int number);   // 1 to 14
    static GridStyleSheet tableViewStyleSheet();
    // The words of every grid of the program: the filters the filter row shows as typed (the
    // empty cells "(gol)", the filled ones "(completat)", the cells from a moment on ">= ") and
    // the yes/no values of group rows.
    static GridWords tableViewWords();
};
