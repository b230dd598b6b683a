/*
 * Builds the controls that forms place by hand: each is created as a child of `parent`, so the
 * parent owns and deletes it, and gets its name as objectName before anything else is set.
 */
#include "NamedControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace NamedControls {

QLabel *label(QWidget *parent, const QString &name, const QString &text, QPoint at, bool bold, const QColor &colour)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    // An invalid colour (the default argument) leaves the palette the label inherits.
    if (colour.isValid()) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, colour);
        l->setPalette(p);
    }
    l->move(at);
    // Sized only after the font is set, since a bold face needs more room than the plain one.
    l->adjustSize();
    return l;
}

QLabel *heading(QWidget *parent, const QString &name, const QString &text, QPoint at)
{
    QLabel *l = label(parent, name, text, at, true, Qt::red);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    l->setFont(f);
    // label() sized the label for the normal face; it must be sized again for the larger one.
    l->adjustSize();
    return l;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Both flags are cleared: a default button is pressed by Enter as well as an auto-default one.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLineEdit *edit(QWidget *parent, const QString &name, const QRect &geometry)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(geometry);
    return e;
}

} // namespace NamedControls
