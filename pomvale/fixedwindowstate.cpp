// SPDX-License-Identifier: MIT
#include "fixedwindowstate.h"

#include "windowsystem.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {
constexpr Qt::WindowStates kNotNormal = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
// A compositor sends a window it does not show (a minimised one) no frame
// callbacks; Qt itself gives up waiting for one after 100 ms.
constexpr int kNoFrameTimeoutMs = 200;
} // namespace

void CFixedWindowState::Keep(QWidget &window)
{
    if (WindowSystem::isWayland())
        new CFixedWindowState(window);
}

CFixedWindowState::CFixedWindowState(QWidget &window) : QObject(&window), m_window(window)
{
    m_window.installEventFilter(this);
    m_noFrameTimeout.setSingleShot(true);
    m_noFrameTimeout.setInterval(kNoFrameTimeoutMs);
    connect(&m_noFrameTimeout, &QTimer::timeout, this, &CFixedWindowState::ReplaceWindow);
}

bool CFixedWindowState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.windowHandle() && event->type() == QEvent::UpdateRequest && m_replacing) {
        // Delivered once no frame is on its way; it would draw one.
        ReplaceWindow();
        return true;
    }
    if (watched != &m_window)
        return false;
    if (event->type() == QEvent::Show) {
        WatchWindowHandle();
    } else if (event->type() == QEvent::WindowStateChange) {
        // The compositor's state, acknowledged already: the window stops
        // drawing now, since its next frame would break the connection.
        ShowNormalAgain();
    }
    return false;
}

void CFixedWindowState::WatchWindowHandle()
{
    // A minimise request (from Qt's title bar) goes to the compositor at
    // once. xdg-shell has no minimised state to report back, and the next
    // state the compositor sends (one without the keyboard) reads as normal
    // again: the request is noted here, and the window shown again once the
    // click is handled.
    if (m_watchingHandle || !m_window.windowHandle())
        return;
    m_watchingHandle = true;
    m_window.windowHandle()->installEventFilter(this);
    connect(m_window.windowHandle(), &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state == Qt::WindowMinimized) {
            m_minimiseRequested = true;
            QMetaObject::invokeMethod(this, &CFixedWindowState::ShowNormalAgain, Qt::QueuedConnection);
        }
    });
}

void CFixedWindowState::ShowNormalAgain()
{
    // The widget hears of the compositor's states, its window handle also
    // of those Qt's title bar asked for.
    QWindow *handle = m_window.windowHandle();
    const bool notNormal = m_minimiseRequested || (m_window.windowState() & kNotNormal)
                           || (handle && (handle->windowStates() & kNotNormal));
    m_minimiseRequested = false;
    if (!notNormal || !m_window.isVisible())
        return;
    m_window.setWindowState(m_window.windowState() & ~kNotNormal);
    if (handle)
        handle->setWindowStates(handle->windowStates() & ~kNotNormal);
    if (m_replacing)
        return;
    // The window is replaced once no frame of it is on its way: Qt 6.4's
    // Wayland client destroys a frame's callback without a lock, on this
    // thread when the window is hidden and on its own thread when the frame
    // is done, and the two at once end the program. Qt delivers the window's
    // next update request only after that frame is done. Until then the
    // window draws nothing: any frame now would be of the wrong size.
    m_replacing = true;
    m_window.setUpdatesEnabled(false);
    m_noFrameTimeout.start();
    if (handle)
        handle->requestUpdate();
    else
        ReplaceWindow();
}

void CFixedWindowState::ReplaceWindow()
{
    if (!m_replacing)
        return;
    m_replacing = false;
    m_noFrameTimeout.stop();
    m_window.setUpdatesEnabled(true);
    if (!m_window.isVisible())
        return;
    // Hiding ends the window's surface on the compositor, with the state it
    // was given; showing makes a new one in the normal state. The widget,
    // its controls and its focus stay as they are.
    m_window.hide();
    m_window.show();
}
