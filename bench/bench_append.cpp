// SPDX-License-Identifier: MIT
// Appending to the log as it grows: time per append at the start and at the
// end of a long log, reading the whole text back, and memory per line next to
// a bare QPlainTextEdit holding the same lines.
//
//   bench_append [--lines N]      (default 1,000,000; offscreen platform)

#include "benchsupport.h"
#include "logtext.h"
#include "logwindow.h"
#include "msglog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextStream>

#include <cstdio>
#include <string>

namespace {

constexpr int kWindow = 10000; // appends measured at each end
constexpr int kBurst = 20;     // lines between two event-loop passes, as in the repeat mode

// Appends `lines` lines one at a time, with the event loop served between
// bursts, and prints the figures as "key value" lines.
int runChild(const QString &mode, int lines)
{
    QWidget owner;
    owner.resize(640, 400);
    owner.show();
    CMsgLog log;
    QPlainTextEdit bare;
    if (mode == "log") {
        log.Init(&owner);
    } else {
        bare.resize(300, 250);
        bare.show();
    }
    QCoreApplication::processEvents();
    const long rssBefore = procStatusKb("VmRSS");

    QElapsedTimer timer;
    qint64 firstNs = 0, lastNs = 0;
    for (int i = 0; i < lines; ++i) {
        const bool measured = i < kWindow || i >= lines - kWindow;
        if (measured)
            timer.start();
        if (mode == "log")
            log.Append(benchLine(i));
        else
            bare.appendPlainText(QString::fromStdString(benchLine(i)));
        if (i % kBurst == kBurst - 1)
            QCoreApplication::processEvents();
        if (measured)
            (i < kWindow ? firstNs : lastNs) += timer.nsecsElapsed();
    }
    QCoreApplication::processEvents();
    const long peakKb = procStatusKb("VmHWM");

    QTextStream out(stdout);
    out << "first_us " << double(firstNs) / kWindow / 1000.0 << "\n"
        << "last_us " << double(lastNs) / kWindow / 1000.0 << "\n"
        << "bytes_per_line " << double(peakKb - rssBefore) * 1024.0 / lines << "\n";
    if (mode == "log") {
        timer.start();
        const QByteArray text = logText();
        out << "read_ms " << double(timer.nsecsElapsed()) / 1e6 << "\n"
            << "read_bytes " << qulonglong(text.size()) << "\n";
    }
    return 0;
}

QMap<QString, double> runMode(const QString &program, const QString &mode, int lines)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {"--child", mode, "--lines", QString::number(lines)});
    child.waitForFinished(-1);
    return figuresOf(child.readAllStandardOutput());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    int lines = 1000000;
    if (const qsizetype at = args.indexOf("--lines"); at > 0 && at + 1 < args.size())
        lines = qMax(2 * kWindow, args[at + 1].toInt());
    if (const qsizetype at = args.indexOf("--child"); at > 0 && at + 1 < args.size())
        return runChild(args[at + 1], lines);

    // Each kind runs in a process of its own so that their memory peaks do
    // not mix.
    const auto log = runMode(app.applicationFilePath(), "log", lines);
    const auto bare = runMode(app.applicationFilePath(), "bare", lines);
    std::printf("%d appends of 24-character lines through CMsgLog::Append, offscreen, events every %d lines\n", lines,
                kBurst);
    std::printf("  mean per append, first %d: %8.2f us\n", kWindow, log["first_us"]);
    std::printf("  mean per append, last %d:  %8.2f us\n", kWindow, log["last_us"]);
    std::printf("  ratio last/first:           %8.2f  (aim < 1.3)\n", log["last_us"] / log["first_us"]);
    std::printf("  read whole text back:       %8.1f ms for %.0f bytes\n", log["read_ms"], log["read_bytes"]);
    std::printf("  peak memory per line:       %8.0f B\n", log["bytes_per_line"]);
    std::printf("bare QPlainTextEdit::appendPlainText, same lines\n");
    std::printf("  mean per append, first/last: %.2f / %.2f us\n", bare["first_us"], bare["last_us"]);
    std::printf("  peak memory per line:       %8.0f B\n", bare["bytes_per_line"]);
    std::printf("memory ratio log/bare:        %8.2f  (aim <= 2)\n", log["bytes_per_line"] / bare["bytes_per_line"]);
    return 0;
}
