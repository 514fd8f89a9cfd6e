// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

// Keeps a fixed-size top-level window (the main dialog, the About box) in
// its normal state on Wayland, where it would otherwise be lost.
//
// The title bar that Qt draws there offers maximise and minimise on every
// window, and a compositor may maximise any window (a shortcut, a double
// click on the title). A window that has acknowledged a maximised state
// must from then on be exactly the size the compositor gave it, which a
// fixed-size window never is: the compositor ends the connection at the
// window's next frame, and the program with it. A minimised window, on a
// compositor without a task bar, never comes back.
//
// Whenever such a window is reported maximised, full screen or minimised,
// it draws nothing more and is shown again as a new window in its normal
// state. Elsewhere (X11, offscreen) nothing is watched: a window manager
// there keeps a fixed-size window at its size.
class CFixedWindowState : public QObject
{
    Q_OBJECT

public:
    // Watches `window`, a top-level window of fixed size, for its lifetime.
    static void Keep(QWidget &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit CFixedWindowState(QWidget &window);
    void WatchWindowHandle();
    void ShowNormalAgain();
    void ReplaceWindow();

    QWidget &m_window;
    bool m_watchingHandle = false;
    bool m_minimiseRequested = false;
    // Set from the moment the window stops drawing until it is replaced.
    bool m_replacing = false;
    QTimer m_noFrameTimeout;
};
