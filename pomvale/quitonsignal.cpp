// SPDX-License-Identifier: MIT
#include "quitonsignal.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QWidget>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};
// How often the windows that are still open are asked again to close.
constexpr int kRetryMs = 100;

// The handler only tells the GUI thread, through this pipe.
int g_pipe[2] = {-1, -1};

extern "C" void onEndSignal(int signal);

// The default action back for each of the signals still handled here; with
// sigaction() only, so that the handler may call it.
void giveDefaultsBack()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (const int each : kSignals) {
        struct sigaction current = {};
        if (::sigaction(each, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == onEndSignal)
            ::sigaction(each, &byDefault, nullptr);
    }
}

extern "C" void onEndSignal(int signal)
{
    const int saved = errno;
    // Once one has come, the next of any of them takes the default action: a
    // second Ctrl+C, or a SIGTERM after a SIGHUP, ends a program whose close
    // still waits for a batch.
    giveDefaultsBack();
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CQuitOnSignal::CQuitOnSignal(QObject *parent) : QObject(parent)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default: the program is killed
    m_pNotifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CQuitOnSignal::OnSignal);

    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && !(current.sa_flags & SA_SIGINFO))
            ::sigaction(signal, &action, nullptr);
    }
}

CQuitOnSignal::~CQuitOnSignal()
{
    if (!m_pNotifier)
        return;
    giveDefaultsBack();
    ::close(g_pipe[1]);
    ::close(g_pipe[0]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CQuitOnSignal::OnSignal()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (!m_nSignal)
            m_nSignal = byte;
    }
    CloseWindows();
    if (!m_retry.isActive())
        m_retry.start(kRetryMs, this);
}

void CQuitOnSignal::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_retry.timerId())
        CloseWindows();
    else
        QObject::timerEvent(event);
}

// A box open over the main dialog (the About box, a menu) holds the dialog's
// close until its own loop has ended, so the windows with an owner close
// first and the main dialog, if it is still open, at a later try. A running
// batch holds the main dialog's close too, which then follows the batch.
void CQuitOnSignal::CloseWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *window : QApplication::topLevelWidgets())
        windows.append(window);
    for (const bool owned : {true, false}) {
        for (const QPointer<QWidget> &window : windows) {
            if (window && window->isVisible() && (window->parentWidget() != nullptr) == owned)
                window->close();
        }
    }
    for (const QPointer<QWidget> &window : windows) {
        if (window && window->isVisible())
            return;
    }
    m_retry.stop();
}
