// SPDX-License-Identifier: MIT
#include "repeatscheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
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
        if (!m_inTick) // rule 1
            RunTick(id);
        return;
    }
    QObject::timerEvent(event);
}

void CRepeatScheduler::RunTick(unsigned id)
{
    Timer &t = m_timers[id]; // std::map: stays valid while others are added
    t.catchUpDue = false;    // this is the one tick
    t.sinceArmed.start();
    m_inTick = true;
    m_inHandler = true;
    m_onTick(id);
    m_inHandler = false;
    // Rule 2: the commands that came during the tick, and then the input
    // held back meanwhile, are handled now, before anything else is
    // scheduled.
    for (const auto &command : std::exchange(m_commandsAfterHandler, {}))
        command();
    QCoreApplication::processEvents();
    m_inTick = false;
    emit tickFinished(id);
    if (m_closeAfterTick) { // rule 3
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
    if (!t.catchUpDue || m_inTick || !t.timer.isActive())
        return;
    t.timer.start(t.periodMs, this); // the period starts anew from this tick
    RunTick(id);
}
