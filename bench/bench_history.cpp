// SPDX-License-Identifier: MIT
// The history control against today's targets, beside the QPlainTextEdit it
// replaced, doing the same work on logs of 24-byte lines:
//   memory per line, a 20-line burst (appends, the queued scroll and the
//   paint they cause, in CPU time), one paint of the text, a Save click next to LogFile::Save alone on the same bytes,
//   Ctrl+A and Ctrl+C of everything (also under X11 when $DISPLAY is set, where
//   they publish the primary selection and the clipboard), Clear, and a typed
//   character at the top, in the middle and at the end.
// Then the new control with one very long line in view (--long-line MB, 0 to
// leave it out): its first paint, memory, and a typed character, a Backspace
// and an append while it is shown.
//
//   bench_history [--lines N,N,...] [--controls new,old] [--text counter|repeat|random]
//                 [--long-line MB]
//     (default 1000000,5000000, both controls, numbered lines and a 50 MB
//      line; run it under xvfb-run for the X11 figures)
//
// The text: "counter" numbers every line ("Read Data: 000000000042 "),
// "repeat" is the repeat mode's own four lines again and again (the log of a
// run left going for days: try --lines 40000000 --controls new), "random"
// is 24 random bytes a line, which no compression shrinks.
//
// Each control and size runs in a process of its own, so that memory figures
// do not mix. Both are filled with the event loop served every 1000 lines
// (bursts of 20 with a paint each would take minutes for the old control);
// the new control through AppendString line by line, the old one line by
// line up to 1M lines and beyond that in chunks of 1000 lines per insert,
// which leaves out the layouts it keeps for lines once shown: its memory
// figure is then a lower bound.

#include "benchsupport.h"
#include "controls.h"
#include "historyedit.h"
#include "logstore.h"
#include "legacyhistoryedit.h"
#include "logfile.h"
#include "logtext.h"
#include "msglogdlg.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBurst = 20;
constexpr int kRepeats = 30;

// Resets the peak resident size, so that VmHWM then shows the peak of what
// follows.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU time of this process: unlike the wall clock, not stretched by waiting
// for the disk.
double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Both saves get the same start: no earlier file of the name to replace
// (dropping its cached pages would be counted to the second save).
void removeSavedFiles()
{
    QDir here(QDir::currentPath());
    for (const QString &name : here.entryList(QDir::Files))
        here.remove(name);
}

// CPU time of the GUI thread alone: Qt hands large fills to a thread pool,
// whose threads count to the process but do not hold up the event loop.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The text a log is filled with; see the usage above.
enum class Text { Counter, Repeat, Random };

Text textNamed(const QString &name)
{
    return name == "repeat" ? Text::Repeat : name == "random" ? Text::Random : Text::Counter;
}

Text g_text = Text::Counter;

std::string textLine(qint64 i)
{
    switch (g_text) {
    case Text::Repeat:
        return repeatModeLine(i);
    case Text::Random: {
        // splitmix64 of the line number: the same bytes in every run.
        std::string line(24, '\0');
        quint64 state = quint64(i) * 3;
        for (std::size_t at = 0; at < line.size(); at += 8) {
            quint64 z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            std::memcpy(line.data() + at, &z, 8);
        }
        return line;
    }
    case Text::Counter:
        break;
    }
    return benchLine(i);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void key(QWidget *target, Qt::Key code, Qt::KeyboardModifiers modifiers, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// What the benchmark does with a control, the same for both.
struct Subject
{
    virtual ~Subject() = default;
    virtual QAbstractScrollArea *widget() = 0;
    virtual void append(const std::string &line) = 0;
    virtual void fillChunk(qint64 first, qint64 count) = 0;
    virtual qint64 positionOfLine(qint64 line) = 0;
    virtual void placeCaret(qint64 pos) = 0;
    virtual void saveClick() = 0;
    virtual std::string bytes() = 0;
    virtual void clear() = 0;
    virtual bool fillsLineByLine(qint64 lines) = 0;
    // Bytes left until the store starts a new block (and seals one), or -1.
    virtual qint64 bytesToBlockEnd() { return -1; }
};

struct NewControl : Subject
{
    CMsgLogDlg dialog;
    CHistoryEdit &edit = dialog.m_edit;
    NewControl() { dialog.show(); }
    QAbstractScrollArea *widget() override { return &edit; }
    void append(const std::string &line) override { edit.AppendString(line); }
    void fillChunk(qint64 first, qint64 count) override
    {
        for (qint64 i = first; i < first + count; ++i)
            edit.AppendString(textLine(i));
    }
    qint64 positionOfLine(qint64 line) override { return edit.Store().lineStart(line); }
    void placeCaret(qint64 pos) override { edit.setSelection(pos, pos); }
    void saveClick() override { findControl<QPushButton>(&dialog, CMsgLogDlg::IDC_SAVE)->click(); }
    std::string bytes() override { return edit.GetLogText(); }
    void clear() override { dialog.OnClear(); }
    bool fillsLineByLine(qint64) override { return true; }
    qint64 bytesToBlockEnd() override
    {
        const qint64 block = qint64(LogStore::kBlockBytes);
        return block - edit.Store().size() % block;
    }
};

struct OldControl : Subject
{
    LegacyHistoryEdit edit;
    OldControl()
    {
        // The size the log window gives its history control.
        CMsgLogDlg sizing;
        edit.resize(sizing.m_edit.size());
        edit.show();
    }
    QAbstractScrollArea *widget() override { return &edit; }
    void append(const std::string &line) override { edit.AppendString(line); }
    void fillChunk(qint64 first, qint64 count) override
    {
        // Each line shown as AppendString shows it: a CR or LF in a random
        // line must not start a block of its own.
        QString text;
        for (qint64 i = first; i < first + count; ++i)
            text += (i ? "\n" : "") + LogText::toDisplay(textLine(i));
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    qint64 positionOfLine(qint64 line) override { return edit.document()->findBlockByNumber(int(line)).position(); }
    void placeCaret(qint64 pos) override
    {
        QTextCursor cursor(edit.document());
        cursor.setPosition(int(pos));
        edit.setTextCursor(cursor);
    }
    void saveClick() override { edit.SaveClick(); }
    std::string bytes() override { return edit.GetLogText(); }
    void clear() override { edit.SetLogText({}); }
    bool fillsLineByLine(qint64 lines) override { return lines <= 1000000; }
};

int runChild(const QString &control, qint64 lines, bool clipboardOnly)
{
    QTemporaryDir saveDir;
    QDir::setCurrent(saveDir.path());
    const long rssStart = procStatusKb("VmRSS");
    std::unique_ptr<Subject> subject;
    if (control == "new")
        subject = std::make_unique<NewControl>();
    else
        subject = std::make_unique<OldControl>();
    QAbstractScrollArea *widget = subject->widget();
    widget->window()->activateWindow();
    widget->setFocus();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTextStream out(stdout);

    const long rssBefore = procStatusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const bool lineByLine = subject->fillsLineByLine(lines);
    for (qint64 i = 0; i < lines;) {
        const qint64 count = std::min<qint64>(1000, lines - i);
        if (lineByLine) {
            for (qint64 j = i; j < i + count; ++j)
                subject->append(textLine(j));
        } else {
            subject->fillChunk(i, count);
        }
        i += count;
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    out << "fill_s " << msSince(timer) / 1000 << "\n"
        << "fill_lines " << (lineByLine ? 1 : 0) << "\n"
        << "bytes_per_line " << double(procStatusKb("VmRSS") - rssBefore) * 1024.0 / double(lines) << "\n"
        << "total_mb " << double(procStatusKb("VmRSS") - rssBefore) / 1024 << "\n"
        << "base_mb " << double(rssBefore - rssStart) / 1024 << "\n";
    out.flush();

    if (!clipboardOnly) {
        // A burst: 20 appends and what the event loop then does for them
        // (the queued scroll, the paint at the window's next frame). Counted
        // in CPU time, which leaves out the wait for that frame.
        // Only a paint while a burst waits ends that wait: a paint from the
        // appends before a burst, or the time-out of an earlier one, must not
        // end the next burst before its own paint.
        struct PaintWatch : QObject
        {
            QEventLoop loop;
            QTimer timeout;
            bool waiting = false;
            PaintWatch()
            {
                timeout.setSingleShot(true);
                connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit); // in case nothing paints
            }
            void waitForPaint()
            {
                waiting = true;
                timeout.start(500);
                loop.exec();
                timeout.stop();
                waiting = false;
            }
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (waiting && event->type() == QEvent::Paint) {
                    waiting = false;
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                }
                return false;
            }
        } watch;
        widget->viewport()->installEventFilter(&watch);
        std::vector<double> bursts, burstsGui, appends;
        qint64 next = lines;
        const auto burst = [&] {
            const double cpu = cpuMs(), gui = threadCpuMs();
            timer.start();
            for (int i = 0; i < kBurst; ++i)
                subject->append(textLine(next++));
            appends.push_back(msSince(timer));
            watch.waitForPaint();
            bursts.push_back(cpuMs() - cpu);
            burstsGui.push_back(threadCpuMs() - gui);
        };
        for (int r = 0; r < kRepeats; ++r)
            burst();
        out << "burst_appends_ms " << median(appends) << "\n"
            << "burst_ms " << median(bursts) << "\n"
            << "burst_gui_ms " << median(burstsGui) << "\n";
        // The worst case: bursts that fill a block, so that the store starts
        // a new one and seals an older one on the way.
        if (subject->bytesToBlockEnd() >= 0) {
            std::vector<double> sealing, sealingCpu;
            for (int r = 0; r < 5; ++r) {
                while (subject->bytesToBlockEnd() > 26 * kBurst / 2)
                    subject->append(textLine(next++));
                QCoreApplication::processEvents();
                burst();
                sealing.push_back(appends.back());
                sealingCpu.push_back(bursts.back());
            }
            out << "burst_sealing_ms " << *std::max_element(sealing.begin(), sealing.end()) << "\n"
                << "burst_sealing_cpu_ms " << *std::max_element(sealingCpu.begin(), sealingCpu.end()) << "\n";
        }
        widget->viewport()->removeEventFilter(&watch);

        std::vector<double> paints;
        for (int r = 0; r < kRepeats; ++r) {
            timer.start();
            widget->viewport()->repaint();
            paints.push_back(msSince(timer));
        }
        out << "paint_ms " << median(paints) << "\n";
        // A jump to any line: the view's first line set by its scroll bar,
        // anywhere in the log, then one paint (which unpacks what it shows).
        std::vector<double> jumps;
        QScrollBar *vertical = widget->verticalScrollBar();
        for (int r = 0; r < kRepeats; ++r) {
            vertical->setValue(int(qint64(vertical->maximum()) * ((r * 7919) % kRepeats) / kRepeats));
            timer.start();
            widget->viewport()->repaint();
            jumps.push_back(msSince(timer));
        }
        vertical->setValue(vertical->maximum());
        out << "jump_paint_ms " << median(jumps) << "\n"
            << "jump_paint_max_ms " << *std::max_element(jumps.begin(), jumps.end()) << "\n";
        out.flush();

        // Saving: the click (read out + save + confirmation line) against
        // LogFile::Save alone on a copy of the same bytes. Best of three each.
        const std::string copy = subject->bytes();
        const QByteArrayView copyView(copy.data(), qsizetype(copy.size()));
        double alone = 1e18, click = 1e18, aloneCpu = 1e18, clickCpu = 1e18;
        long clickPeakKb = 0;
        for (int r = 0; r < 3; ++r) {
            removeSavedFiles();
            double cpu = cpuMs();
            timer.start();
            LogFile::Save(copyView, std::time(nullptr));
            alone = std::min(alone, msSince(timer));
            aloneCpu = std::min(aloneCpu, cpuMs() - cpu);
            const long rss = procStatusKb("VmRSS");
            resetPeak();
            removeSavedFiles();
            cpu = cpuMs();
            timer.start();
            subject->saveClick();
            click = std::min(click, msSince(timer));
            clickCpu = std::min(clickCpu, cpuMs() - cpu);
            clickPeakKb = std::max(clickPeakKb, procStatusKb("VmHWM") - rss);
        }
        out << "save_alone_ms " << alone << "\n"
            << "save_click_ms " << click << "\n"
            << "save_alone_cpu_ms " << aloneCpu << "\n"
            << "save_click_cpu_ms " << clickCpu << "\n"
            << "save_click_extra_mb " << double(clickPeakKb) / 1024 << "\n";
        out.flush();

        // A typed character at the top, in the middle and at the end.
        const qint64 total =
            widget->property("lineCount").isValid() ? widget->property("lineCount").toLongLong() : lines;
        const std::pair<const char *, qint64> places[] = {
            {"typed_top_ms", 0}, {"typed_middle_ms", total / 2}, {"typed_end_ms", total - 1}};
        for (const auto &[name, line] : places) {
            std::vector<double> typed;
            for (int r = 0; r < 5; ++r) {
                subject->placeCaret(subject->positionOfLine(line) + 3);
                QCoreApplication::processEvents();
                timer.start();
                key(widget, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                QCoreApplication::processEvents();
                typed.push_back(msSince(timer));
            }
            out << name << " " << median(typed) << "\n";
        }
        out.flush();
    }

    // Select all and copy, as the keys do it. The clipboard's text is then
    // read back in this process, as a paste would make it.
    long rss = procStatusKb("VmRSS");
    resetPeak();
    timer.start();
    key(widget, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    out << "select_all_ms " << msSince(timer) << "\n"
        << "select_all_extra_mb " << double(procStatusKb("VmHWM") - rss) / 1024 << "\n";
    out.flush();
    rss = procStatusKb("VmRSS");
    resetPeak();
    timer.start();
    key(widget, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::processEvents();
    out << "copy_ms " << msSince(timer) << "\n";
    // Reading back tens of millions of lines would make gigabytes of text.
    const bool readBack = lines <= 10000000;
    timer.start();
    const qsizetype copied = readBack ? QGuiApplication::clipboard()->text().size() : 0;
    if (readBack)
        out << "copy_read_ms " << msSince(timer) << "\n";
    out << "copy_chars " << copied << "\n"
        << "copy_extra_mb " << double(procStatusKb("VmHWM") - rss) / 1024 << "\n";
    out.flush();
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->clear(QClipboard::Selection);

    if (!clipboardOnly) {
        timer.start();
        subject->clear();
        QCoreApplication::processEvents();
        out << "clear_ms " << msSince(timer) << "\n";
    }
    return 0;
}

// One line of `megabytes` MB after a screenful of short lines, shown in the
// log window; then typing into it, deleting from it and appending after it
// while it stays in view. Each edit is timed with the paint it causes.
int runLongLineChild(qint64 megabytes)
{
    QTemporaryDir saveDir;
    QDir::setCurrent(saveDir.path());
    NewControl subject;
    QAbstractScrollArea *widget = subject.widget();
    widget->window()->activateWindow();
    widget->setFocus();
    for (int i = 0; i < 20; ++i)
        subject.append(benchLine(i));
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTextStream out(stdout);

    // Memory is counted from before the line exists: the peak holds the
    // caller's line too, the figure after it only what the log keeps.
    const long rssBefore = procStatusKb("VmRSS");
    resetPeak();
    const qint64 lineBytes = megabytes * 1024 * 1024;
    std::string line;
    line.reserve(std::size_t(lineBytes));
    for (qint64 i = 0; qint64(line.size()) < lineBytes; ++i)
        line += benchLine(i);
    line.resize(std::size_t(lineBytes));
    QElapsedTimer timer;
    timer.start();
    // Handed over as CMsgLog::Append hands its line by value: moved, not copied.
    subject.edit.AppendString(std::move(line));
    line = std::string();
    QCoreApplication::processEvents();
    widget->viewport()->repaint();
    out << "long_first_paint_ms " << msSince(timer) << "\n"
        << "long_peak_per_byte " << double(procStatusKb("VmHWM") - rssBefore) * 1024.0 / double(lineBytes) << "\n";
    out.flush();

    // The caret a little into the long line, which then stays in view.
    const qint64 longLine = subject.edit.lineCount() - 1;
    const auto timed = [&](const std::function<void()> &edit) {
        std::vector<double> times;
        for (int r = 0; r < 5; ++r) {
            QCoreApplication::processEvents();
            timer.start();
            edit();
            QCoreApplication::processEvents();
            widget->viewport()->repaint();
            times.push_back(msSince(timer));
        }
        return median(times);
    };
    subject.placeCaret(subject.positionOfLine(longLine) + 3);
    out << "long_typed_ms " << timed([&] { key(widget, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")); }) << "\n";
    out.flush();
    out << "long_backspace_ms " << timed([&] { key(widget, Qt::Key_Backspace, Qt::NoModifier); }) << "\n";
    out.flush();
    qint64 next = 20;
    out << "long_append_ms " << timed([&] { subject.append(benchLine(next++)); }) << "\n";
    out << "long_rss_per_byte " << double(procStatusKb("VmRSS") - rssBefore) * 1024.0 / double(lineBytes) << "\n";
    out.flush();
    return 0;
}

QMap<QString, double> runChild(const QString &program, const QString &control, qint64 lines, const QString &platform,
                               const QString &text)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platform);
    child.setProcessEnvironment(env);
    QStringList args{"--child", control, "--lines", QString::number(lines), "--text", text};
    if (platform == "xcb")
        args << "--clipboard-only";
    child.start(program, args);
    child.waitForFinished(-1);
    QMap<QString, double> figures = figuresOf(child.readAllStandardOutput());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        figures["failed"] = 1;
    return figures;
}

void printRow(const char *what, const QMap<QString, double> &oldF, const QMap<QString, double> &newF,
              const QString &key, const char *format, const char *target)
{
    const auto cell = [&](const QMap<QString, double> &f) {
        if (!f.contains(key))
            return std::string("          -");
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, format, f.value(key));
        return std::string(buffer);
    };
    std::string ratio = "";
    if (oldF.contains(key) && newF.contains(key) && newF.value(key) > 0) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%9.1fx", oldF.value(key) / newF.value(key));
        ratio = buffer;
    } else {
        ratio = "          ";
    }
    std::printf("  %-40s %s %s %s   %s\n", what, cell(oldF).c_str(), cell(newF).c_str(), ratio.c_str(), target);
}

} // namespace

int main(int argc, char **argv)
{
    const bool child =
        std::find_if(argv, argv + argc, [](const char *a) { return std::string(a) == "--child"; }) != argv + argc;
    if (!child)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char *name, const QString &fallback) {
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    if (!child) {
        // A mistyped option would otherwise start the whole run (minutes with
        // the old control).
        const QStringList valued{"--lines", "--controls", "--text", "--long-line"};
        for (qsizetype i = 1; i < args.size(); i += 2) {
            if (!valued.contains(args[i]) || i + 1 == args.size()) {
                std::fprintf(stderr, "usage: bench_history [--lines N,N,...] [--controls new,old] "
                                     "[--text counter|repeat|random] [--long-line MB]\n");
                return 2;
            }
        }
    }
    const QString text = option("--text", "counter");
    g_text = textNamed(text);
    if (child && args.contains("--long-line-child"))
        return runLongLineChild(option("--long-line", "50").toLongLong());
    if (child)
        return runChild(option("--child", "new"), option("--lines", "1000000").toLongLong(),
                        args.contains("--clipboard-only"));

    const QStringList sizes = option("--lines", "1000000,5000000").split(u',');
    const QStringList controls = option("--controls", "old,new").split(u',');
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    for (const QString &size : sizes) {
        const qint64 lines = size.toLongLong();
        QMap<QString, double> figures[2], clipboard[2];
        for (int c = 0; c < 2; ++c) {
            const QString name = c == 0 ? "old" : "new";
            if (!controls.contains(name))
                continue;
            figures[c] = runChild(app.applicationFilePath(), name, lines, "offscreen", text);
            if (x11)
                clipboard[c] = runChild(app.applicationFilePath(), name, lines, "xcb", text);
        }
        const char *const textNames[] = {"numbered lines of 24 bytes", "the repeat mode's text",
                                         "random lines of 24 bytes"};
        std::printf("\n%lld lines, %s (CR LF between them)%s\n", static_cast<long long>(lines), textNames[int(g_text)],
                    figures[0].value("fill_lines", 1) ? "" : "; old control filled in chunks of 1000 lines");
        std::printf("  %-40s %11s %11s %10s   %s\n", "", "QPlainText", "CHistory", "old/new", "target (new)");
        printRow("fill (s)", figures[0], figures[1], "fill_s", "%11.1f", "");
        const char *const memoryTargets[] = {"<= 36", "<= 2 (40M lines in <= 80 MB)", "<= 30"};
        printRow("memory per line (B)", figures[0], figures[1], "bytes_per_line", "%11.2f", memoryTargets[int(g_text)]);
        printRow("  memory of all lines (MB)", figures[0], figures[1], "total_mb", "%11.1f", "");
        printRow("20 appends of a burst (ms)", figures[0], figures[1], "burst_appends_ms", "%11.3f", "");
        printRow("20-line burst + its paint, CPU (ms)", figures[0], figures[1], "burst_ms", "%11.3f", "<= 0.5");
        printRow("  of it the GUI thread (ms)", figures[0], figures[1], "burst_gui_ms", "%11.3f", "");
        printRow("20 appends that seal a block, worst (ms)", figures[0], figures[1], "burst_sealing_ms", "%11.3f",
                 "<= 0.5");
        printRow("  the same + its paint, CPU (ms)", figures[0], figures[1], "burst_sealing_cpu_ms", "%11.3f", "");
        printRow("paint (ms)", figures[0], figures[1], "paint_ms", "%11.3f", "<= 1");
        printRow("paint after a jump, median (ms)", figures[0], figures[1], "jump_paint_ms", "%11.3f", "<= 1");
        printRow("paint after a jump, worst (ms)", figures[0], figures[1], "jump_paint_max_ms", "%11.3f", "<= 1");
        printRow("LogFile::Save alone (ms)", figures[0], figures[1], "save_alone_ms", "%11.1f", "");
        printRow("Save click (ms)", figures[0], figures[1], "save_click_ms", "%11.1f", "<= 1.1x Save alone");
        printRow("LogFile::Save alone, CPU (ms)", figures[0], figures[1], "save_alone_cpu_ms", "%11.1f", "");
        printRow("Save click, CPU (ms)", figures[0], figures[1], "save_click_cpu_ms", "%11.1f", "<= 1.1x Save alone");
        printRow("Save click, extra memory (MB)", figures[0], figures[1], "save_click_extra_mb", "%11.1f", "");
        printRow("typed character, top (ms)", figures[0], figures[1], "typed_top_ms", "%11.3f", "<= 16");
        printRow("typed character, middle (ms)", figures[0], figures[1], "typed_middle_ms", "%11.3f", "<= 16");
        printRow("typed character, end (ms)", figures[0], figures[1], "typed_end_ms", "%11.3f", "<= 16");
        printRow("Ctrl+A, offscreen (ms)", figures[0], figures[1], "select_all_ms", "%11.3f", "");
        printRow("Ctrl+C, offscreen (ms)", figures[0], figures[1], "copy_ms", "%11.1f", "");
        printRow("  + reading the text (ms)", figures[0], figures[1], "copy_read_ms", "%11.1f", "");
        printRow("Clear (ms)", figures[0], figures[1], "clear_ms", "%11.1f", "<= 50 at 5M");
        if (x11) {
            printRow("Ctrl+A, X11 (ms)", clipboard[0], clipboard[1], "select_all_ms", "%11.3f", "<= 5");
            printRow("Ctrl+A, X11, extra memory (MB)", clipboard[0], clipboard[1], "select_all_extra_mb", "%11.1f", "");
            printRow("Ctrl+C, X11 (ms)", clipboard[0], clipboard[1], "copy_ms", "%11.1f", "");
            printRow("  + reading the text (ms)", clipboard[0], clipboard[1], "copy_read_ms", "%11.1f",
                     "<= 2000 at 5M, with the key");
            printRow("Ctrl+C, X11, extra memory (MB)", clipboard[0], clipboard[1], "copy_extra_mb", "%11.1f", "");
        } else {
            std::printf("  (no $DISPLAY: run under xvfb-run for the X11 clipboard figures)\n");
        }
        for (int c = 0; c < 2; ++c) {
            if (figures[c].contains("failed") || clipboard[c].contains("failed"))
                std::printf("  the %s control's run did not finish\n", c == 0 ? "old" : "new");
        }
        std::fflush(stdout);
    }

    const qint64 megabytes = option("--long-line", "50").toLongLong();
    if (megabytes > 0 && controls.contains("new")) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(),
                    {"--child", "new", "--long-line-child", "--long-line", QString::number(megabytes)});
        child.waitForFinished(-1);
        const QMap<QString, double> figures = figuresOf(child.readAllStandardOutput());
        const QMap<QString, double> none;
        std::printf("\none %lld MB line in view (new control only)\n", static_cast<long long>(megabytes));
        std::printf("  %-40s %11s %11s %10s   %s\n", "", "", "CHistory", "", "target");
        printRow("first paint after its append (ms)", none, figures, "long_first_paint_ms", "%11.1f", "");
        printRow("peak memory per byte, with the line", none, figures, "long_peak_per_byte", "%11.2f", "");
        printRow("typed character in it (ms)", none, figures, "long_typed_ms", "%11.3f", "<= 16");
        printRow("Backspace in it (ms)", none, figures, "long_backspace_ms", "%11.3f", "");
        printRow("append + paint while in view (ms)", none, figures, "long_append_ms", "%11.3f", "<= 1");
        printRow("memory per byte of the line (after)", none, figures, "long_rss_per_byte", "%11.2f", "<= 2");
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            std::printf("  the long-line run did not finish\n");
        std::fflush(stdout);
    }
    return 0;
}
