// SPDX-License-Identifier: MIT
#include "repeatscheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <utility>

CRepeatScheduler::CRepeatScheduler(TickHandler onTick, QObject *parent) : QObject(parent), m_onTick(std::move(onTick))
{
}

CRepeatScheduler::~CRepeatScheduler() = default;

void CRepeatScheduler::SetTimer(unsigned id, int periodMs)
{
    Timer &t = m_timers[id];
    t.timer.start(periodMs, this); // a running timer starts its period anew
    t.periodMs = periodMs;
    t.sinceArmed.start();
    t.catchUpDue = false;
}

void CRepeatScheduler::KillTimer(unsigned id)
{
    if (auto it = m_timers.find(id); it != m_timers.end()) {
        it->second.timer.stop();
        it->second.catchUpDue = false;
    }
}

void CRepeatScheduler::KillAllTimers()
{
    for (auto &entry : m_timers)
        KillTimer(entry.first);
}

bool CRepeatScheduler::IsRunning(unsigned id) const
{
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second.timer.isActive();
}

void CRepeatScheduler::Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void CRepeatScheduler::RunCommand(std::function<void()> command)
{
    if (m_inHandler)
        m_commandsAfterHandler.push_back(std::move(command));
    else
        command();
}

bool CRepeatScheduler::DeferClose()
{
    if (!m_inTick)
        return false;
    m_closeAfterTick = true;
    return true;
}

void CRepeatScheduler::timerEvent(QTimerEvent *event)
{
    for (const auto &[id, t] : m_timers) {
        if (t.timer.timerId() != event->timerId())
            continue;
        if (TickMayRun()) // rule 1
            RunTick(id);
        return;
    }
    QObject::timerEvent(event);
}

bool CRepeatScheduler::TickMayRun() const
{
    // Rule 1, and the exception of rule 5, which a close waiting for the
    // tick ends: no batch begins once the close has been asked for.
    return !m_inTick
           || (!m_inHandler && !m_closeAfterTick && QThread::currentThread()->loopLevel() > m_heldInputLoopLevel);
}

void CRepeatScheduler::RunTick(unsigned id)
{
    Timer &t = m_timers[id]; // std::map: stays valid while others are added
    t.catchUpDue = false;    // this is the one tick
    t.sinceArmed.start();
    // Rule 5: this tick may run in a loop that the input held back during
    // another tick opened; that tick is over once the loop ends.
    const bool outerTick = std::exchange(m_inTick, true);
    const int outerLoopLevel = m_heldInputLoopLevel;
    m_inHandler = true;
    m_onTick(id);
    m_inHandler = false;
    // Rule 2: the commands that came during the tick, and then the input
    // held back meanwhile, are handled now, before anything else is
    // scheduled.
    for (const auto &command : std::exchange(m_commandsAfterHandler, {}))
        command();
    // Qt holds a timer's next event back until the handling of its last one
    // has returned, which this tick's has not: started anew, the timer can
    // tick in a loop that the input opens (rule 5).
    if (t.timer.isActive())
        t.timer.start(t.periodMs, this);
    m_heldInputLoopLevel = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents();
    m_heldInputLoopLevel = outerLoopLevel;
    m_inTick = outerTick;
    emit tickFinished(id);
    if (m_closeAfterTick && !m_inTick) { // rule 3
        m_closeAfterTick = false;
        emit closeDue();
        return;
    }
    // Rule 4: a tick fell due meanwhile if the timer still runs and a whole
    // period has passed since this tick began (or since the timer was
    // started anew during it).
    if (t.timer.isActive() && t.sinceArmed.elapsed() >= t.periodMs) {
        t.catchUpDue = true;
        QMetaObject::invokeMethod(
            this, [this, id] { DeliverCatchUp(id); }, Qt::QueuedConnection);
    }
}

void CRepeatScheduler::DeliverCatchUp(unsigned id)
{
    // Nothing if the timer was stopped or started anew meanwhile, or its own
    // tick came first.
    Timer &t = m_timers[id];
    if (!t.catchUpDue || !TickMayRun() || !t.timer.isActive())
        return;
    t.timer.start(t.periodMs, this); // the period starts anew from this tick
    RunTick(id);
}
