// SPDX-License-Identifier: MIT
#include "controls.h"
#include "fakedriver.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "systeminput.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

// The repeat mode in the running dialog: batches keep the windows painting,
// never nest, and a command pressed during a batch stops the mode before
// another batch begins. The period and the pause are a few milliseconds, so
// a batch (five pairs, five pauses) lasts several periods, as it does in the
// program.
class TestRepeatMode : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandDuringBatchStopsBeforeNextBatch();
    void logPaintsDuringBatch();
    void closingDuringBatchWaitsForItsEnd();
    void accessiblePressDuringBatchWaitsForItsEnd_data();
    void accessiblePressDuringBatchWaitsForItsEnd();
    void batchesFollowOneAnother();
    void batchesGoOnUnderTheWindowMenu();
    void noBatchUnderTheWindowMenuWhileACloseWaits();

private:
    QPushButton *button(int id) const;
    // The mode is over: its timer stopped and no tick running, so no
    // further batch can begin.
    bool repeatModeStopped() const;
    std::unique_ptr<CpomvaleDlg> m_dlg;
};

namespace {
constexpr RepeatTiming kFast{5, 3}; // 5 ms period, 3 ms pauses: a batch lasts 15 ms or more

// A right click on the window, queued as the window system queues input: a
// batch holds it back, and the window menu opens when the batch ends.
void queueRightClick(QWidget *widget)
{
    QWindow *window = widget->windowHandle();
    const QPointF local(5, 5), global = widget->mapToGlobal(QPoint(5, 5));
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::RightButton, Qt::RightButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::NoButton, Qt::RightButton, QEvent::MouseButtonRelease);
}
}

QPushButton *TestRepeatMode::button(int id) const
{
    return findControl<QPushButton>(m_dlg.get(), id);
}

void TestRepeatMode::init()
{
    resetFakeDriver();
    m_dlg = std::make_unique<CpomvaleDlg>();
    m_dlg->Commands().SetTiming(kFast);
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
}

void TestRepeatMode::cleanup()
{
    m_dlg.reset();
}

bool TestRepeatMode::repeatModeStopped() const
{
    return !m_dlg->Scheduler().IsRunning(CDeviceCommands::kRepeatTimerId) && !m_dlg->Scheduler().InTick();
}

void TestRepeatMode::commandDuringBatchStopsBeforeNextBatch()
{
    QList<int> runCountAtWrite;
    fakeDriver().onWrite = [&] {
        runCountAtWrite << m_dlg->Commands().m_nRunCount;
        if (runCountAtWrite.size() == 8) // during the second batch
            queuedClick(button(CpomvaleDlg::IDC_WRITE_ONCE));
    };
    // Whether the mode still runs when a tick is over: the input held back
    // during the tick is handled inside it, so the second tick ends with the
    // mode already stopped, whenever the timer would tick next.
    QList<bool> runningAfterTick;
    connect(&m_dlg->Scheduler(), &CRepeatScheduler::tickFinished, this,
            [&] { runningAfterTick << m_dlg->Scheduler().IsRunning(CDeviceCommands::kRepeatTimerId); });
    QSignalSpy ticks(&m_dlg->Scheduler(), &CRepeatScheduler::tickFinished);
    QTest::mouseClick(button(CpomvaleDlg::IDC_WRITE_READ_MULTIPLE), Qt::LeftButton);

    // The first batch is followed by exactly one more (ticks that fell due
    // during it do not pile up), then by the command pressed meanwhile.
    QTRY_COMPARE(runCountAtWrite.size(), 11);
    QTRY_VERIFY(repeatModeStopped());
    QCOMPARE(runCountAtWrite, QList<int>({1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
    QCOMPARE(m_dlg->Commands().m_nRunCount, 2);
    QCOMPARE(ticks.size(), 2);
    QCOMPARE(runningAfterTick, QList<bool>({true, false}));

    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 1 + 2 * 20 + 2);
    QCOMPARE(lines.mid(1, 4),
             QStringList({"Write Data:", "00 01 02 03 04 05 06 07 ", "Read Data:", "00 01 02 03 04 05 06 07 "}));
    QCOMPARE(lines.mid(41), QStringList({"Write Data:", "00 03 06 09 0C 0F 12 15 "}));
}

void TestRepeatMode::logPaintsDuringBatch()
{
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    logHistory()->viewport()->installEventFilter(&counter);

    QList<int> paintsAtWrite; // in the first batch
    fakeDriver().onWrite = [&] {
        if (paintsAtWrite.size() < 5)
            paintsAtWrite << counter.paints;
    };
    QSignalSpy ticks(&m_dlg->Scheduler(), &CRepeatScheduler::tickFinished);
    m_dlg->Commands().OnWriteReadMultiple();
    QTRY_VERIFY(!ticks.isEmpty());
    m_dlg->Commands().OnWriteOnce(); // ends the repeat mode
    QTRY_VERIFY(repeatModeStopped());
    QCOMPARE(paintsAtWrite.size(), 5);

    // Between one pair and the next, the log was painted with the new lines.
    for (int pair = 1; pair < 5; ++pair)
        QVERIFY2(paintsAtWrite[pair] > paintsAtWrite[pair - 1], qPrintable(QString("pair %1").arg(pair)));
}

void TestRepeatMode::closingDuringBatchWaitsForItsEnd()
{
    int writes = 0;
    fakeDriver().onWrite = [&] {
        if (++writes == 2)
            m_dlg->close(); // the close box, during the first batch
    };
    m_dlg->Commands().OnWriteReadMultiple();
    QCOMPARE(m_dlg->exec(), int(CpomvaleDlg::IDCANCEL));
    QCOMPARE(writes, 5); // the batch ran to its end, and no other began
    QCOMPARE(fakeDriver().calls.size(), size_t(10));
}

void TestRepeatMode::accessiblePressDuringBatchWaitsForItsEnd_data()
{
    QTest::addColumn<int>("controlId"); // 0: the page's Cancel
    QTest::newRow("Write Once") << int(CpomvaleDlg::IDC_WRITE_ONCE);
    QTest::newRow("Cancel") << 0;
}

// A screen reader's "press" is no user input: it comes over D-Bus and clicks
// the button from a timer a moment later, so a pause lets it through. The
// command still waits for the batch, as a mouse click does. The pauses are
// long enough for that click to come in the middle of the batch.
void TestRepeatMode::accessiblePressDuringBatchWaitsForItsEnd()
{
    QFETCH(int, controlId);
    QWidget *target = controlId ? static_cast<QWidget *>(button(controlId))
                                : m_dlg->findChild<QPushButton *>(QStringLiteral("ButtonCancel"));
    QVERIFY(target);
    m_dlg->Commands().SetTiming({5, 60});
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
    QVERIFY(accessible && accessible->actionInterface());

    QList<bool> shownAtWrite;
    fakeDriver().onWrite = [&] {
        shownAtWrite << m_dlg->isVisible();
        if (shownAtWrite.size() == 1)
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    m_dlg->Commands().OnWriteReadMultiple();
    if (!controlId) {
        QCOMPARE(m_dlg->exec(), int(CpomvaleDlg::IDCANCEL));
        QCOMPARE(shownAtWrite, QList<bool>(5, true));    // the batch ran to its end, shown
        QCOMPARE(fakeDriver().calls.size(), size_t(10)); // and no other began
        return;
    }
    // The batch's twenty lines, then the command's two; no second batch.
    QTRY_COMPARE(logLines().size(), 1 + 20 + 2);
    QTRY_VERIFY(repeatModeStopped());
    QCOMPARE(shownAtWrite.size(), 5 + 1);
    const QStringList lines = logLines();
    QCOMPARE(lines.mid(17, 4),
             QStringList({"Write Data:", "00 01 02 03 04 05 06 07 ", "Read Data:", "00 01 02 03 04 05 06 07 "}));
    QCOMPARE(lines.mid(21), QStringList({"Write Data:", "00 03 06 09 0C 0F 12 15 "}));
}

void TestRepeatMode::batchesFollowOneAnother()
{
    // A batch (five 11 ms pauses) lasts longer than the 50 ms period, and
    // ends some way before the timer's next whole period: the tick that fell
    // due during it comes at once, not at that next period.
    constexpr int kPeriodMs = 50;
    m_dlg->Commands().SetTiming({kPeriodMs, 11});
    QElapsedTimer clock;
    QList<qint64> batchBegins, batchEnds;
    int writes = 0;
    fakeDriver().onWrite = [&] {
        if (writes++ % CDeviceCommands::kPairsPerBatch == 0)
            batchBegins << clock.elapsed();
    };
    connect(&m_dlg->Scheduler(), &CRepeatScheduler::tickFinished, this, [&] {
        batchEnds << clock.elapsed();
        if (batchEnds.size() == 3)
            m_dlg->Commands().OnReadOnce(); // stops the mode
    });
    clock.start();
    m_dlg->Commands().OnWriteReadMultiple();
    QTRY_COMPARE(batchEnds.size(), 3);
    QTRY_VERIFY(repeatModeStopped());
    QCOMPARE(m_dlg->Commands().m_nRunCount, 3);
    QCOMPARE(batchBegins.size(), 3);

    // A period after the press; a coarse timer may come up to 5 % early.
    QVERIFY2(batchBegins[0] >= kPeriodMs * 95 / 100 - 1,
             qPrintable(QString("first batch at %1 ms").arg(batchBegins[0])));
    for (int k = 1; k < 3; ++k) {
        const qint64 gap = batchBegins[k] - batchEnds[k - 1];
        QVERIFY2(gap >= 0 && gap < kPeriodMs / 2,
                 qPrintable(QString("batch %1 began %2 ms after batch %3 ended").arg(k + 1).arg(gap).arg(k)));
    }
}

void TestRepeatMode::batchesGoOnUnderTheWindowMenu()
{
    // A right click during a batch opens the window menu when the batch
    // ends; the repeat mode goes on under the open menu, as it does under any
    // other window of the program.
    int batchesUnderMenu = 0;
    bool menuClosed = false;
    QTimer fallback; // should the mode stand still, the menu still closes
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, this, [&] {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        menuClosed = true;
    });
    fakeDriver().onWrite = [&] {
        if (fakeDriver().calls.size() != 1)
            return;
        queueRightClick(m_dlg.get());
        fallback.start(5000);
    };
    connect(&m_dlg->Scheduler(), &CRepeatScheduler::tickFinished, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu && ++batchesUnderMenu == 2) {
            fallback.stop();
            menu->close();
            menuClosed = true;
        }
    });
    m_dlg->Commands().OnWriteReadMultiple();
    QTRY_VERIFY(menuClosed);
    m_dlg->Commands().OnReadOnce(); // ends the repeat mode
    QTRY_VERIFY(repeatModeStopped());
    QCOMPARE(batchesUnderMenu, 2);
}

void TestRepeatMode::noBatchUnderTheWindowMenuWhileACloseWaits()
{
    // The close box and a right click during the first batch: the window
    // menu opens when the batch ends, but no batch runs under it while the
    // close waits for that menu; once it is closed, so is the dialog. The
    // menu is closed after a few of the repeat timer's events have come
    // while it was open, each of which would otherwise have begun a batch.
    struct MenuCloser : QObject
    {
        int timerEventsUnderMenu = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            QWidget *popup = QApplication::activePopupWidget();
            if (event->type() == QEvent::Timer && popup && ++timerEventsUnderMenu == 3)
                popup->close();
            return false;
        }
    } closer;
    m_dlg->Scheduler().installEventFilter(&closer);
    int writes = 0;
    fakeDriver().onWrite = [&] {
        if (++writes != 1)
            return;
        systemClose(m_dlg.get());
        queueRightClick(m_dlg.get());
    };
    m_dlg->Commands().OnWriteReadMultiple();
    QCOMPARE(m_dlg->exec(), int(CpomvaleDlg::IDCANCEL));
    QCOMPARE(closer.timerEventsUnderMenu, 3); // the menu was open, and closed by the test
    QCOMPARE(writes, 5);
}

QTEST_MAIN(TestRepeatMode)
#include "tst_repeatmode.moc"
