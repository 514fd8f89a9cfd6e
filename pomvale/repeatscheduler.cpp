// SPDX-License-Identifier: MIT
#include "repeatscheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>

CRepeatScheduler::CRepeatScheduler(TickHandler onTick, QObject *parent)
    : QObject(parent)
    , m_onTick(std::move(onTick))
{
}

CRepeatScheduler::~CRepeatScheduler() = default;

void CRepeatScheduler::SetTimer(unsigned id, int periodMs)
{
    m_timers[id].start(periodMs, this); // a running timer starts its period anew
}

void CRepeatScheduler::KillTimer(unsigned id)
{
    if (auto it = m_timers.find(id); it != m_timers.end())
        it->second.stop();
}

void CRepeatScheduler::KillAllTimers()
{
    for (auto &entry : m_timers)
        entry.second.stop();
}

bool CRepeatScheduler::IsRunning(unsigned id) const
{
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second.isActive();
}

void CRepeatScheduler::Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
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
    for (const auto &[id, timer] : m_timers) {
        if (timer.timerId() != event->timerId())
            continue;
        if (!m_inTick) // rule 1
            RunTick(id);
        return;
    }
    QObject::timerEvent(event);
}

void CRepeatScheduler::RunTick(unsigned id)
{
    m_inTick = true;
    m_onTick(id);
    // Rule 2: the input held back during the tick is handled now, before
    // anything else is scheduled.
    QCoreApplication::processEvents();
    m_inTick = false;
    emit tickFinished(id);
    if (m_closeAfterTick) { // rule 3
        m_closeAfterTick = false;
        emit closeDue();
    }
}
