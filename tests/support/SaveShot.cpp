/*
 * mkpath makes the folder and any missing parents; if that fails, or the variable is empty,
 * nothing is grabbed or saved.
 */
#include "SaveShot.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QWidget>

void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("WK_SHOTS_DIR");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!dir.isEmpty() && QDir().mkpath(dir))
        widget->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}
