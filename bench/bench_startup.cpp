// SPDX-License-Identifier: MIT
// Start-up time: from starting the process until the main dialog and the log
// window are on screen and the first line is in the log, next to a bare Qt
// program that shows two dialogs. Each start is a fresh process, so library
// loading counts; the clock is the system's monotonic one, read by the
// parent before it starts the child and by the child when it is done.
//
//   bench_startup [--runs N]      (default 20; offscreen, and xcb if DISPLAY is set)

#include "logwindow.h"
#include "pomvaledlg.h"

#include <QApplication>
#include <QDialog>
#include <QAbstractScrollArea>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

bool exposed(QWidget *w)
{
    return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

// Prints the time once `ready` holds, checked at every turn of the event loop.
int waitUntil(const std::function<bool()> &ready)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ready()) {
            std::printf("%.3f\n", nowMs());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll.start(0);
    return QCoreApplication::exec();
}

int runPomvale(int argc, char **argv)
{
    QApplication app(argc, argv);
    CpomvaleDlg dlg;
    dlg.show();
    return waitUntil([&] {
        QAbstractScrollArea *log = logHistory();
        return log && exposed(&dlg) && exposed(log->window()) && !logText().isEmpty();
    });
}

int runBare(int argc, char **argv)
{
    QApplication app(argc, argv);
    QDialog first, second(&first);
    first.show();
    second.show();
    return waitUntil([&] { return exposed(&first) && exposed(&second); });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> measure(const QString &program, const QString &mode, const QString &platform, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const double started = nowMs();
        child.start(program, {"--child", mode});
        child.waitForFinished(30000);
        const double done = child.readAllStandardOutput().trimmed().toDouble();
        if (done > 0)
            times.push_back(done - started);
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--child")
            return std::string(argv[i + 1]) == "pomvale" ? runPomvale(argc, argv) : runBare(argc, argv);
    }
    int runs = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    QStringList platforms{"offscreen"};
    if (qEnvironmentVariableIsSet("DISPLAY"))
        platforms << "xcb";
    std::printf("start-up, median of %d fresh processes (from start to both windows shown and, for pomvale, the first line logged)\n", runs);
    for (const QString &platform : platforms) {
        const auto pomvale = measure(app.applicationFilePath(), "pomvale", platform, runs);
        const auto bare = measure(app.applicationFilePath(), "bare", platform, runs);
        std::printf("  %-9s pomvale %7.1f ms   bare two-dialog Qt program %7.1f ms   (%zu/%zu runs)\n",
                    qPrintable(platform), median(pomvale), median(bare), pomvale.size(), bare.size());
    }
    return 0;
}
