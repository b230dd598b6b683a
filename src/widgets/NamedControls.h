#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The controls every form makes the same way: named after their place in the form (the name is
// their objectName too, so that tests find them), placed where the form was designed.
namespace NamedControls {

// A label at `at`, as wide as its text; bold and coloured when asked.
QLabel *label(QWidget *parent, const QString &name, const QString &text, QPoint at, bool bold = false,
              const QColor &colour = QColor());

// A window's title line: a bold red label at `at`, half as large again as the window's face.
QLabel *heading(QWidget *parent, const QString &name, const QString &text, QPoint at);

// A push button that Enter never presses by itself (in a dialog buttons are auto-default
// otherwise, and Enter would press them).
QPushButton *button(QWidget *parent, const QString &name, const QString &text);

QLineEdit *edit(QWidget *parent, const QString &name, const QRect &geometry);

} // namespace NamedControls
