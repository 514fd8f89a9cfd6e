// SPDX-License-Identifier: MIT
// Start-up time: from starting the process until the main dialog and the log
// window are on screen and the first line is in the log, next to a bare Qt
// program that shows two dialogs. Each start is a fresh process, so library
// loading counts; the clock is the system's monotonic one, read by the
// parent before it starts the child and by the child at each step.
//
// Where the time goes, step by step (medians): the process's start and its
// libraries' loading up to main(), the QApplication, the main dialog's
// construction, show() (for pomvale: the dialog's initialisation, which
// creates and shows the log window and logs the first line), and the event
// loop's turns until both windows are exposed.
//
//   bench_startup [--runs N]      (default 20; offscreen, xcb if DISPLAY is set,
//                                  wayland if WAYLAND_DISPLAY is set)

#include "fontpreload.h"
#include "logwindow.h"
#include "pomvaledlg.h"

#include <QApplication>
#include <QDialog>
#include <QAbstractScrollArea>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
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

// The steps a child marks; the last one is "both windows shown".
constexpr std::array<const char *, 5> kSteps{"process start and libraries, to main()", "QApplication",
                                             "main dialog constructed", "show() (log window, first line)",
                                             "event loop until exposed"};

// The times the child has marked, printed on one line when it is done.
std::vector<double> g_marks;

void mark()
{
    g_marks.push_back(nowMs());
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
            mark();
            for (double at : g_marks)
                std::printf("%.3f ", at);
            std::printf("\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll.start(0);
    return QCoreApplication::exec();
}

// The program's start-up as CpomvaleApp::Run does it, with a mark after each step.
int runPomvale(int argc, char **argv)
{
    CFontPreload fonts;
    QApplication app(argc, argv);
    mark();
    fonts.wait();
    CpomvaleDlg dlg;
    mark();
    dlg.show();
    mark();
    return waitUntil([&] {
        QAbstractScrollArea *log = logHistory();
        return log && exposed(&dlg) && exposed(log->window()) && !logText().isEmpty();
    });
}

// `withText`: one push button in each dialog, so that the fonts are loaded
// as for any window that shows text.
int runBare(int argc, char **argv, bool withText)
{
    QApplication app(argc, argv);
    mark();
    QDialog first, second(&first);
    if (withText) {
        new QPushButton(QStringLiteral("Write Once"), &first);
        new QPushButton(QStringLiteral("Clear"), &second);
    }
    mark();
    first.show();
    second.show();
    mark();
    return waitUntil([&] { return exposed(&first) && exposed(&second); });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One fresh process of `mode`: appends the time of each step (the first
// from the parent's start) to `steps`.
void startOnce(const QString &program, const QString &mode, const QString &platform,
               std::vector<std::vector<double>> &steps)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platform);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    const double started = nowMs();
    child.start(program, {"--child", mode});
    child.waitForFinished(30000);
    const QList<QByteArray> marks = child.readAllStandardOutput().simplified().split(' ');
    if (marks.size() != qsizetype(kSteps.size()))
        return;
    double before = started;
    for (std::size_t step = 0; step < kSteps.size(); ++step) {
        const double at = marks[qsizetype(step)].toDouble();
        steps[step].push_back(at - before);
        before = at;
    }
}

double total(const std::vector<std::vector<double>> &steps)
{
    // The median of the whole, not the sum of the steps' medians.
    std::vector<double> sums(steps.front().size(), 0.0);
    for (const auto &step : steps)
        for (std::size_t run = 0; run < step.size(); ++run)
            sums[run] += step[run];
    return median(sums);
}

} // namespace

int main(int argc, char **argv)
{
    mark(); // main() entered: libraries loaded, static objects built
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--child")
            return std::string(argv[i + 1]) == "pomvale" ? runPomvale(argc, argv)
                                                         : runBare(argc, argv, std::string(argv[i + 1]) == "text");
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
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        platforms << "wayland";
    std::printf("start-up, median of %d fresh processes (from start to both windows shown and, for pomvale, the first "
                "line logged)\n",
                runs);
    for (const QString &platform : platforms) {
        // The three in turn, so that a change in the machine's load meets
        // all of them alike.
        std::vector<std::vector<double>> pomvale(kSteps.size()), bare(kSteps.size()), text(kSteps.size());
        for (int run = 0; run < runs; ++run) {
            startOnce(app.applicationFilePath(), "pomvale", platform, pomvale);
            startOnce(app.applicationFilePath(), "bare", platform, bare);
            startOnce(app.applicationFilePath(), "text", platform, text);
        }
        const double pomvaleMs = total(pomvale), bareMs = total(bare), textMs = total(text);
        std::printf("  %-9s pomvale %7.1f ms   bare two-dialog Qt program %7.1f ms   %.2fx (target <= 1.3x)   "
                    "(%zu/%zu runs)\n",
                    qPrintable(platform), pomvaleMs, bareMs, bareMs > 0 ? pomvaleMs / bareMs : 0.0,
                    pomvale.front().size(), bare.front().size());
        std::printf("  %-9s the same with a push button in each dialog %7.1f ms   %.2fx\n", "", textMs,
                    bareMs > 0 ? textMs / bareMs : 0.0);
        std::printf("    %-40s %9s %9s %9s\n", "where the time goes (median ms)", "pomvale", "bare", "buttons");
        for (std::size_t step = 0; step < kSteps.size(); ++step)
            std::printf("    %-40s %9.2f %9.2f %9.2f\n", kSteps[step], median(pomvale[step]), median(bare[step]),
                        median(text[step]));
    }
    return 0;
}
