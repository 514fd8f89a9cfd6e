// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"

#include <cstdint>

// What the commands need from the window they run in.
class CommandHost
{
public:
    virtual ~CommandHost() = default;

    // Hands one line to the log (the program's relay LogLine does it).
    virtual void AppendToLog(CString line) = 0;
    // Starts the window timer `id` with the period, or restarts it.
    virtual void SetTimer(unsigned id, int periodMs) = 0;
    // Stops the window timer `id`; nothing happens if it is not running.
    virtual void KillTimer(unsigned id) = 0;
    // The pause after each write-and-read pair of a batch.
    virtual void Pause(int ms) = 0;
};

// The repeat mode's timing. The program keeps the defaults; a test sets a few
// milliseconds to run batches quickly.
struct RepeatTiming
{
    int periodMs = 1000;         // the repeat timer's period
    int pauseAfterPairMs = 1000; // the pause after each pair of a batch
};

// The eight bytes of every transfer.
extern uint8_t g_WriteBuf[8];
extern uint8_t g_ReadBuf[8];

// The main dialog's commands: scanning and initialising the adapter, the
// EEPROM transfers and the repeat mode. Plain logic over the driver's
// operations; every result is a line handed to the host's log. Needs no Qt.
class CDeviceCommands
{
public:
    static constexpr unsigned kRepeatTimerId = 1001;
    static constexpr int kPairsPerBatch = 5;

    explicit CDeviceCommands(CommandHost &host, RepeatTiming timing = {});

    void SetTiming(RepeatTiming timing) { m_timing = timing; }
    RepeatTiming Timing() const { return m_timing; }

    void OnScanOpenDevice();
    void OnInitDevice();
    void OnWriteOnce();
    void OnReadOnce();
    void OnWriteReadOnce();
    void OnWriteReadMultiple();
    void OnTimer(unsigned nIDEvent);
    void RunWriteReadBatch(int count);

    // Formats one line printf-style into m_strLine and logs a copy of it.
    void LogFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));

    CString m_strLine;       // a line is formatted here, then logged
    int32_t m_nRunCount = 0; // repeat-mode ticks so far; never reset
    uint32_t m_nTimerId = 0; // the repeat timer's identifier once it has ticked

private:
    void StopRepeatTimer();
    void LogBytes(const uint8_t *bytes);
    // Byte i of g_WriteBuf becomes step * i.
    void FillWriteBuf(int step);
    void WriteStep();
    void ReadStep();

    CommandHost &m_host;
    RepeatTiming m_timing;
};
