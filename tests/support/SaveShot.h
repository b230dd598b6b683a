#pragma once

#include <QString>

class QWidget;

// Saves a picture of the widget as WK_SHOTS_DIR/<name>.png, for a person to look at; nothing
// when the variable is not set. Pending layouts settle first, so that the picture is what shows,
// and nothing else runs: a shot taken inside a modal window's hook does not move the test on.
void saveShot(QWidget *widget, const QString &name);
