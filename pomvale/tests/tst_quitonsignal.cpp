// SPDX-License-Identifier: MIT
#include "logwindow.h"
#include "pomvale.h"
#include "pomvaledlg.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>

// The program asked to end by a signal (Ctrl+C in its terminal, the terminal
// closed, SIGTERM) ends as when its main dialog is closed: its windows close
// and its start-up returns, so that the program exits normally and the driver
// library's exit work runs (an FTDI channel is given back to ftdi_sio), also
// with a box open over the main dialog. The
// check runs inside the program's own start-up (CpomvaleApp::Run).
class TestQuitOnSignal : public QObject
{
    Q_OBJECT

private slots:
    void closesEveryWindowAndReturns();
};

namespace {

int g_result = -1;

void startChecks()
{
    qputenv("TARVIK_BACKEND", "sim");
    qputenv("TARVIK_SIM_FAULTS", "");
    qputenv("TARVIK_SIM_EEPROM", "");
    QTimer::singleShot(0, [] {
        TestQuitOnSignal test;
        // Without Qt Test's own handler of SIGTERM, which prints a stack trace.
        g_result = QTest::qExec(&test, QStringList{QCoreApplication::arguments().value(0), "-nocrashhandler"});
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startChecks)

void TestQuitOnSignal::closesEveryWindowAndReturns()
{
    QVERIFY(g_pMainDlg);
    QTRY_VERIFY(logHistory() && logHistory()->isVisible());
    QVERIFY(g_pMainDlg->isVisible());
    // With the About box open over the main dialog, which holds the
    // dialog's close: the box closes too.
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    g_pMainDlg->OnSysCommand(CpomvaleDlg::IDM_ABOUTBOX, 0);
    QTRY_VERIFY(!g_pMainDlg->isVisible());
    QVERIFY(!logHistory()->window()->isVisible());
    // A second signal, of any of the three, ends the program at once.
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action = {};
        QCOMPARE(::sigaction(signal, nullptr, &action), 0);
        QVERIFY2(action.sa_handler == SIG_DFL, strsignal(signal));
    }
}

int main(int argc, char **argv)
{
    for (const int signal : {SIGHUP, SIGINT, SIGTERM})
        std::signal(signal, SIG_DFL); // as a shell starts the program
    const int status = theApp.Run(argc, argv);
    if (status != 128 + SIGTERM) {
        std::fprintf(stderr, "FAIL: the start-up returned %d, not %d\n", status, 128 + SIGTERM);
        return 1;
    }
    return g_result < 0 ? 1 : g_result;
}

#include "tst_quitonsignal.moc"
