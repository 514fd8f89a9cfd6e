// SPDX-License-Identifier: MIT
#pragma once
// Input as the window system delivers it: to a window, through Qt's own
// handling of modality and of held-back user input, rather than sent straight
// to a widget as QTest does. Needs Qt's private headers.

#include <QWidget>
#include <qpa/qwindowsysteminterface.h>

// A left click at the centre of `target`. Queued, it waits like real input
// while user input is held back; synchronous, it is handled at once.
template<class Delivery = QWindowSystemInterface::SynchronousDelivery>
void systemClick(QWidget *target)
{
    QWindow *window = target->window()->windowHandle();
    const QPointF local = target->mapTo(target->window(), target->rect().center());
    const QPointF global = target->mapToGlobal(target->rect().center());
    QWindowSystemInterface::handleMouseEvent<Delivery>(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                       QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<Delivery>(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                       QEvent::MouseButtonRelease);
}

inline void queuedClick(QWidget *target)
{
    systemClick<QWindowSystemInterface::AsynchronousDelivery>(target);
}

// Typed text, to the window's focus widget.
inline void systemType(QWidget *window, const QString &text)
{
    QWindow *handle = window->window()->windowHandle();
    for (QChar c : text) {
        const int key = c.toUpper().unicode();
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
            handle, QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
            handle, QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    }
}

// One notch of the mouse wheel over `target`, up (positive) or down.
inline void systemWheel(QWidget *target, int notches)
{
    QWindow *window = target->window()->windowHandle();
    const QPointF local = target->mapTo(target->window(), target->rect().center());
    const QPointF global = target->mapToGlobal(target->rect().center());
    QWindowSystemInterface::handleWheelEvent(window, local, global, QPoint(), QPoint(0, 120 * notches));
    QWindowSystemInterface::flushWindowSystemEvents(); // this one has no synchronous form
}

// The window system's close request (the close box).
inline void systemClose(QWidget *window)
{
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->window()->windowHandle());
}
