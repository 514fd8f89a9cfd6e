// SPDX-License-Identifier: MIT
#include "controls.h"

#include <QApplication>

namespace {

QWidget *firstWithId(const QWidgetList &widgets, int id, const QMetaObject &type)
{
    for (QWidget *w : widgets) {
        if (type.cast(w) && w->property("controlId") == id)
            return w;
    }
    return nullptr;
}

} // namespace

QWidget *findControl(const QWidget *window, int id, const QMetaObject &type)
{
    return firstWithId(window->findChildren<QWidget *>(), id, type);
}

QWidget *findWidget(int id, const QMetaObject &type)
{
    return firstWithId(QApplication::allWidgets(), id, type);
}

QWidgetList findWindows(int id, const QMetaObject &type)
{
    QWidgetList windows;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (type.cast(w) && w->property("controlId") == id)
            windows << w;
    }
    return windows;
}
