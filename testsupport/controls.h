// SPDX-License-Identifier: MIT
#pragma once
// Finding the program's windows and controls in tests the way the program
// names them: by the numeric identifier each carries as its "controlId"
// property, and by type where one identifier names a window and a control.

#include <QList>
#include <QMetaObject>
#include <QWidget>

// The first child of `window` with the identifier that is a `type`, or null.
QWidget *findControl(const QWidget *window, int id, const QMetaObject &type = QWidget::staticMetaObject);
// The first of all the application's widgets with the identifier that is a `type`, or null.
QWidget *findWidget(int id, const QMetaObject &type = QWidget::staticMetaObject);
// Every top-level window with the identifier that is a `type`.
QWidgetList findWindows(int id, const QMetaObject &type = QWidget::staticMetaObject);

template<class T>
T *findControl(const QWidget *window, int id)
{
    return static_cast<T *>(findControl(window, id, T::staticMetaObject));
}

template<class T>
T *findWidget(int id)
{
    return static_cast<T *>(findWidget(id, T::staticMetaObject));
}

template<class T>
QList<T *> findWindows(int id)
{
    QList<T *> windows;
    for (QWidget *w : findWindows(id, T::staticMetaObject))
        windows << static_cast<T *>(w);
    return windows;
}
