// SPDX-License-Identifier: MIT
#include "repeatscheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The scheduler on its own, with no window: ticks never nest, a close waits
// for the tick, and one tick follows a long one at once, unless the timer was
// stopped or started anew during it.
class TestRepeatScheduler : public QObject
{
    Q_OBJECT

private slots:
    void ticksNeverNest();
    void closeWaitsForTheTick();
    void commandsWaitForTheHandler();
    void afterALongTick_data();
    void afterALongTick();
};

namespace {
constexpr unsigned kId = 1001;
constexpr int kPeriodMs = 20;
constexpr int kLongTickMs = 3 * kPeriodMs;
} // namespace

void TestRepeatScheduler::ticksNeverNest()
{
    int depth = 0, deepest = 0, ticks = 0;
    CRepeatScheduler *self = nullptr;
    CRepeatScheduler scheduler([&](unsigned) {
        deepest = std::max(deepest, ++depth);
        self->Pause(kLongTickMs); // the timer falls due again meanwhile
        --depth;
        if (++ticks == 3)
            self->KillTimer(kId);
    });
    self = &scheduler;
    QSignalSpy finished(&scheduler, &CRepeatScheduler::tickFinished);
    scheduler.SetTimer(kId, kPeriodMs);
    QTRY_COMPARE(finished.size(), 3);
    QCOMPARE(deepest, 1);
    QCOMPARE(ticks, 3);
    QCOMPARE(finished.first().first().toUInt(), kId);
}

void TestRepeatScheduler::closeWaitsForTheTick()
{
    QStringList order;
    CRepeatScheduler *self = nullptr;
    CRepeatScheduler scheduler([&](unsigned) {
        order << (self->DeferClose() ? "close deferred" : "close now");
        self->KillTimer(kId);
    });
    self = &scheduler;
    connect(&scheduler, &CRepeatScheduler::tickFinished, this, [&] { order << "tick finished"; });
    connect(&scheduler, &CRepeatScheduler::closeDue, this, [&] { order << "close due"; });
    QVERIFY(!scheduler.DeferClose()); // no tick runs: closing goes ahead
    scheduler.SetTimer(kId, kPeriodMs);
    QTRY_VERIFY(order.contains("close due"));
    QCOMPARE(order, QStringList({"close deferred", "tick finished", "close due"}));
    QVERIFY(!scheduler.DeferClose());
}

// A command that comes while the tick's handler runs, also from a pause's
// event loop, runs once the handler has returned, in the order they came,
// before the tick is over; at any other time it runs at once.
void TestRepeatScheduler::commandsWaitForTheHandler()
{
    QStringList order;
    CRepeatScheduler *self = nullptr;
    CRepeatScheduler scheduler([&](unsigned) {
        order << "handler begins";
        self->RunCommand([&] { order << "command 1"; });
        QTimer::singleShot(0, self, [&] { self->RunCommand([&] { order << "command 2, from the pause"; }); });
        self->Pause(5);
        self->RunCommand([&] {
            order << "command 3";
            self->KillTimer(kId);
        });
        order << "handler ends";
    });
    self = &scheduler;
    connect(&scheduler, &CRepeatScheduler::tickFinished, this, [&] { order << "tick finished"; });
    scheduler.RunCommand([&] { order << "command before"; });
    scheduler.SetTimer(kId, kPeriodMs);
    QTRY_VERIFY(order.contains("tick finished"));
    scheduler.RunCommand([&] { order << "command after"; });
    QCOMPARE(order, QStringList({"command before", "handler begins", "handler ends", "command 1",
                                 "command 2, from the pause", "command 3", "tick finished", "command after"}));
}

void TestRepeatScheduler::afterALongTick_data()
{
    QTest::addColumn<QString>("atItsEnd"); // what the long first tick does last
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("stops the timer") << "stop";
    QTest::newRow("starts the timer anew") << "restart";
}

void TestRepeatScheduler::afterALongTick()
{
    QFETCH(QString, atItsEnd);
    QElapsedTimer clock;
    QList<qint64> begins, ends;
    qint64 restartedAt = -1;
    CRepeatScheduler *self = nullptr;
    CRepeatScheduler scheduler([&](unsigned) {
        begins << clock.elapsed();
        if (begins.size() > 1) {
            self->KillTimer(kId); // the second tick ends the run
            return;
        }
        self->Pause(kLongTickMs);
        if (atItsEnd == "stop") {
            self->KillTimer(kId);
        } else if (atItsEnd == "restart") {
            self->SetTimer(kId, kPeriodMs);
            restartedAt = clock.elapsed();
        }
    });
    self = &scheduler;
    connect(&scheduler, &CRepeatScheduler::tickFinished, this, [&] { ends << clock.elapsed(); });
    clock.start();
    scheduler.SetTimer(kId, kPeriodMs);
    QTRY_COMPARE(ends.size(), 1);

    if (atItsEnd == "stop") {
        // Whatever was posted for after the tick has run: no second tick.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(begins.size(), 1);
        QVERIFY(!scheduler.IsRunning(kId));
        return;
    }
    QTRY_COMPARE(begins.size(), 2);
    if (atItsEnd == "nothing") {
        QVERIFY2(begins[1] - ends[0] < kPeriodMs / 2,
                 qPrintable(QString("second tick %1 ms after the first ended").arg(begins[1] - ends[0])));
    } else {
        // A coarse timer may come up to 5 % early.
        QVERIFY2(begins[1] - restartedAt >= kPeriodMs * 95 / 100 - 1,
                 qPrintable(QString("second tick %1 ms after the restart").arg(begins[1] - restartedAt)));
    }
}

QTEST_GUILESS_MAIN(TestRepeatScheduler)
#include "tst_repeatscheduler.moc"
