// SPDX-License-Identifier: MIT
// Painting during a repeat-mode batch: one batch (five write-and-read pairs,
// each followed by its one-second pause) on the simulated adapter, while a
// timer asks the log to repaint every 10 ms, as a desktop does when another
// window moves over it. Prints the longest gap between two paints of the log
// during the batch; a thread that froze for each pause would show 1000 ms.
//
//   bench_batch                   (offscreen, or xcb when run with DISPLAY set and QT_QPA_PLATFORM=xcb)

#include "logwindow.h"
#include "pomvaledlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

struct PaintRecorder : QObject
{
    QElapsedTimer clock;
    std::vector<qint64> paints; // ns since the batch began
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && clock.isValid())
            paints.push_back(clock.nsecsElapsed());
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVIK_BACKEND", "sim");
    QApplication app(argc, argv);
    CpomvaleDlg dlg;
    dlg.show();
    QAbstractScrollArea *log = nullptr;
    while (!(log = logHistory()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    dlg.Commands().OnScanOpenDevice();
    dlg.Commands().OnInitDevice();

    PaintRecorder recorder;
    log->viewport()->installEventFilter(&recorder);
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, log->viewport(), qOverload<>(&QWidget::update));
    repaint.start(10);

    QElapsedTimer batch;
    batch.start();
    recorder.clock.start();
    dlg.Commands().OnTimer(CDeviceCommands::kRepeatTimerId); // one tick: one batch
    const qint64 batchNs = batch.nsecsElapsed();
    repaint.stop();

    qint64 longest = recorder.paints.empty() ? batchNs : recorder.paints.front();
    for (size_t i = 1; i < recorder.paints.size(); ++i)
        longest = std::max(longest, recorder.paints[i] - recorder.paints[i - 1]);
    if (!recorder.paints.empty())
        longest = std::max(longest, batchNs - recorder.paints.back());
    std::printf("one batch on the simulated adapter (%s): %.0f ms, %zu paints of the log\n",
                qPrintable(QGuiApplication::platformName()), double(batchNs) / 1e6, recorder.paints.size());
    std::printf("  longest gap between two paints: %.1f ms (aim well under 100; a frozen thread gives 1000)\n",
                double(longest) / 1e6);
    return 0;
}
