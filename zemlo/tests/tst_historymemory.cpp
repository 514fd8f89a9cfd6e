// SPDX-License-Identifier: MIT
// The history control's memory, from the process's resident size: a long
// line, layouts asked for without a paint, and what Clear gives back.
#include "historyedit.h"

#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <random>
#include <string>

namespace {

// Resident memory of this process, in kB.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

class TestHistoryMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void longLineIsLaidOutInPieces();
    void layoutsStayBoundedWithoutPaints();
    void clearGivesTheMemoryBack();
};

void TestHistoryMemory::initTestCase()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's allocator keeps freed memory and pads every block: no memory figures");
#endif
}

void TestHistoryMemory::longLineIsLaidOutInPieces()
{
    CHistoryEdit edit;
    edit.resize(300, 150);
    edit.AppendString("before");
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    std::string line;
    for (int i = 0; line.size() < 4'000'000; ++i)
        line += "Read Data: " + std::to_string(i) + " ";
    const qint64 bytes = qint64(line.size());
    const long before = residentKb();
    edit.AppendString(std::move(line));
    edit.AppendString("after");
    QTRY_VERIFY(edit.verticalScrollBar()->value() == edit.verticalScrollBar()->maximum());
    edit.viewport()->repaint();
    // Typing into it lays out only what is in view again.
    edit.setSelection(edit.Store().lineStart(1) + 5, edit.Store().lineStart(1) + 5);
    QTest::keyClicks(&edit, "x");
    edit.viewport()->repaint();
    const qint64 grown = (residentKb() - before) * 1024;
    QVERIFY2(grown < 3 * bytes, qPrintable(QString("%1 bytes for a line of %2").arg(grown).arg(bytes)));
}

void TestHistoryMemory::layoutsStayBoundedWithoutPaints()
{
    // Never shown, so never painted: a screen reader asking where each
    // character is must not lay out and keep every line.
    CHistoryEdit edit;
    edit.resize(300, 150);
    for (int i = 0; i < 30000; ++i)
        edit.AppendString("Read Data: " + std::to_string(i) + " 00 03 06 09 0C 0F 12 15");
    QCoreApplication::processEvents();
    const long before = residentKb();
    for (qint64 line = 0; line < edit.lineCount(); ++line)
        QVERIFY(edit.caretRectAt(edit.Store().lineStart(line) + 3).height() > 0);
    const long grownKb = residentKb() - before;
    QVERIFY2(grownKb < 16 * 1024, qPrintable(QString("%1 kB for the layouts").arg(grownKb)));
}

void TestHistoryMemory::clearGivesTheMemoryBack()
{
    CHistoryEdit edit;
    const long before = residentKb();
    // Random bytes (no CR or LF), which the store cannot pack: the log is
    // held as it is.
    std::minstd_rand random(7);
    std::string line(20, ' ');
    for (int i = 0; i < 1'000'000; ++i) {
        for (char &c : line)
            c = char(0x20 + random() % 0xE0);
        edit.AppendString(line);
    }
    QCoreApplication::processEvents();
    const long full = residentKb();
    const long logKb = long(edit.Store().size() / 1024);
    edit.SetLogText(CString());
    QCoreApplication::processEvents();
    const long cleared = residentKb();
    // Most of what the log held goes back to the system.
    QVERIFY2(full - cleared > logKb * 3 / 4, qPrintable(QString("%1 kB before, %2 kB full, %3 kB cleared, %4 kB of log")
                                                            .arg(before)
                                                            .arg(full)
                                                            .arg(cleared)
                                                            .arg(logKb)));
}

QTEST_MAIN(TestHistoryMemory)
#include "tst_historymemory.moc"
