// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"
#include "devicecommands.h"

#include <QBasicTimer>
#include <QDialog>
#include <QIcon>

#include <map>

class CMsgLog;
class QPushButton;

// The main dialog: six command buttons on a light-grey page with OK and
// Cancel, and the log window beside it. Closing it ends the program.
class CpomvaleDlg : public QDialog, private CommandHost
{
    Q_OBJECT

public:
    enum ControlId { IDD = 102, IDC_WRITE_ONCE = 1000, IDC_READ_ONCE = 1001,
                     IDC_WRITE_READ_MULTIPLE = 1002, IDC_WRITE_READ_ONCE = 1003,
                     IDC_INIT = 1004, IDC_SCAN_OPEN_DEVICE = 1005 };
    // System commands: the About entry, and closing the window.
    static constexpr unsigned IDM_ABOUTBOX = 0x10;
    static constexpr unsigned SC_CLOSE = 0xF060;
    // Results of the modal run.
    static constexpr int IDOK = 1, IDCANCEL = 2;

    explicit CpomvaleDlg(QWidget *parent = nullptr);
    ~CpomvaleDlg() override;

    // Runs the dialog until OK, Cancel or the close box ends it; the result
    // is IDOK or IDCANCEL.
    int exec() override;

    // A system command, from the window's menu: 0x10 to 0x1F open the About
    // box, everything else gets the default handling.
    void OnSysCommand(unsigned nID, intptr_t lParam);

    // Shortens the pause between the pairs of a batch, for tests.
    void SetPauseForTesting(int ms) { m_pauseOverrideMs = ms; }

    CDeviceCommands &Commands() { return m_commands; }

public slots:
    void OnOK();
    void OnCancel();
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend void LogLine(CString strLine);

    bool OnInitDialog();
    QPushButton *addCommandButton(ControlId id, const char *caption, QRect geometry);

    // CommandHost
    void LogLine(CString line) override;
    void SetTimer(unsigned id, int periodMs) override;
    void KillTimer(unsigned id) override;
    void Pause(int ms) override;

    CMsgLog *m_pLog;
    QIcon m_hMainIcon;
    CDeviceCommands m_commands;
    std::map<unsigned, QBasicTimer> m_timers;
    bool m_initialised = false;
    bool m_inTick = false;          // a timer tick, and so perhaps a batch, is running
    bool m_closeAfterTick = false;  // the window was closed during it
    int m_pauseOverrideMs = -1;
};

// The one main dialog, set while it initialises; LogLine's only way to the log.
extern CpomvaleDlg *g_pMainDlg;

// Hands one line, by value, to the main dialog's log.
void LogLine(CString strLine);
