// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QObject>

class QSocketNotifier;

// Ends the program on SIGHUP (its terminal closed), SIGINT (Ctrl+C there) or
// SIGTERM as the close box does: the windows are closed, so that the start-up
// step returns and the program exits normally. Killed, it would skip the
// driver library's exit work, leaving an FTDI channel in MPSSE mode, driving
// SCL, and without its ttyUSB node until the adapter is plugged in again.
// The close waits for a running batch as the close box does; a second signal
// meanwhile ends the program at once. A signal that was ignored when the
// program started (nohup) stays ignored.
class CQuitOnSignal : public QObject
{
    Q_OBJECT

public:
    explicit CQuitOnSignal(QObject *parent = nullptr);
    ~CQuitOnSignal() override;

    // The signal that asked the program to end; 0 if none did.
    int Received() const { return m_nSignal; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void OnSignal();
    void CloseWindows();

    QSocketNotifier *m_pNotifier = nullptr;
    int m_nSignal = 0;
    QBasicTimer m_retry; // until every window is closed
};
