// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <map>
#include <vector>

// Runs the commands' window timers and pauses on the GUI thread's event loop.
//
// A tick runs inside its timer's event. A repeat-mode tick is a batch of
// write-and-read pairs, each followed by a pause that keeps the event loop
// turning, so the windows keep painting while the batch holds the thread.
// These rules keep that safe:
//  1. Ticks never nest inside a batch. A timer event that comes while a
//     tick runs (from a pause's nested loop) is dropped; Qt's timer simply
//     comes again. Only rule 5 lets one tick run inside another.
//  2. Commands wait for the tick. Pauses handle no user input; what was
//     held back is handled at the end of the tick, inside it, so a command
//     pressed during a batch stops the repeat mode before another tick can
//     begin. A command can also come by a route that is not user input (an
//     accessibility client's "press" action arrives over D-Bus, and clicks
//     the button from a timer): it is handed to RunCommand, which keeps it
//     for the same moment, just before the held-back input.
//  3. Closing waits for the tick. A close asked for while a tick runs is
//     remembered (DeferClose) and closeDue() is emitted once the tick is
//     over; closing in the middle of a batch would destroy what it runs on.
//  4. Ticks that fell due during a tick do not pile up: at most one follows
//     it, as soon as the held-back input has been handled (so a command
//     pressed during a batch has stopped the mode first, and one that
//     started the timer anew has its period counted from the press), and
//     the period starts anew from that tick. Batches of the repeat mode thus follow one
//     another with the event loop served in between. (Qt's timer would
//     otherwise come a whole period after the batch, since it keeps
//     re-arming itself in the pauses' nested loops.)
//  5. Held-back input that opens a loop of its own (the window menu, the
//     About box, a context menu of the log) has ended the batch: ticks that
//     come in that loop run, so the repeat mode goes on while it is open,
//     unless a close waits (rule 3): then they are dropped.
class CRepeatScheduler : public QObject
{
    Q_OBJECT

public:
    using TickHandler = std::function<void(unsigned id)>;

    explicit CRepeatScheduler(TickHandler onTick, QObject *parent = nullptr);
    ~CRepeatScheduler() override;

    // Starts timer `id` with the period, or starts a running one anew, so
    // that its next tick comes one period from now.
    void SetTimer(unsigned id, int periodMs);
    // Stops timer `id`; nothing happens if it is not running.
    void KillTimer(unsigned id);
    // Stops every timer, as destroying the window they belong to does.
    void KillAllTimers();
    bool IsRunning(unsigned id) const;

    // Waits `ms` with the event loop turning but no user input handled.
    void Pause(int ms);

    // Runs a command now, or, while a tick's handler runs, once the handler
    // has returned (rule 2). Commands kept that way run in the order they
    // came.
    void RunCommand(std::function<void()> command);

    // True while a tick runs, including the handling of the input held
    // back during it.
    bool InTick() const { return m_inTick; }

    // Asks to close. Returns true if a tick runs: the close must wait, and
    // closeDue() follows when the tick is over. Returns false when closing
    // may go ahead now.
    bool DeferClose();

signals:
    // A tick, with the input held back during it, is over.
    void tickFinished(unsigned id);
    // A close deferred during a tick may now be carried out.
    void closeDue();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Timer
    {
        QBasicTimer timer;
        int periodMs = 0;
        QElapsedTimer sinceArmed; // since it was last started or its last tick began
        bool catchUpDue = false;  // rule 4: the tick after a long one is on its way
    };

    bool TickMayRun() const;
    void RunTick(unsigned id);
    void DeliverCatchUp(unsigned id);

    TickHandler m_onTick;
    std::map<unsigned, Timer> m_timers;
    bool m_inTick = false;                                     // rule 1 and 2: a tick runs
    bool m_inHandler = false;                                  // rule 2: the tick's handler runs
    std::vector<std::function<void()>> m_commandsAfterHandler; // rule 2
    bool m_closeAfterTick = false;                             // rule 3: a close waits for the tick
    int m_heldInputLoopLevel = 0; // rule 5: the loop level at which the held-back input is handled
};
