// SPDX-License-Identifier: MIT
// Spacing of repeat-mode batches with the program's own timing (1000 ms
// period, five pairs each followed by a 1000 ms pause) on the simulated
// adapter: prints the time from the end of one batch to the end of the next.
// About 5.05 s is a batch plus the message loop in between; a whole period
// more (6 s) means the tick that fell due during a batch waited for the timer.
//
//   bench_repeat [BATCHES]        (default 4; about 5 s each)

#include "pomvaledlg.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVIK_BACKEND", "sim");
    QApplication app(argc, argv);
    const int batches = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4;

    CpomvaleDlg dlg;
    dlg.show();
    dlg.Commands().OnScanOpenDevice();
    dlg.Commands().OnInitDevice();

    QElapsedTimer clock;
    std::vector<qint64> ends;
    QObject::connect(&dlg.Scheduler(), &CRepeatScheduler::tickFinished, &app, [&] {
        ends.push_back(clock.elapsed());
        if (int(ends.size()) == batches)
            app.quit();
    });
    clock.start();
    dlg.Commands().OnWriteReadMultiple();
    app.exec();
    dlg.Commands().OnReadOnce(); // stops the mode

    std::printf("repeat mode on the simulated adapter (%s), %d batches:\n", qPrintable(QGuiApplication::platformName()),
                batches);
    std::printf("  first batch ended at %.3f s (a period, then the batch)\n", double(ends[0]) / 1e3);
    for (size_t i = 1; i < ends.size(); ++i)
        std::printf("  batch %zu ended %.3f s after batch %zu (aim about 5.05, not 6)\n", i + 1,
                    double(ends[i] - ends[i - 1]) / 1e3, i);
    return 0;
}
