// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"
#include "devicecommands.h"
#include "repeatscheduler.h"

#include <QDialog>
#include <QIcon>

#include <functional>

class CMsgLog;
class QPushButton;

// The main dialog: six command buttons on a light-grey page with OK and
// Cancel, and the log window beside it. Closing it ends the program.
// The dialog holds the layout and the window menu; the commands' logic is
// CDeviceCommands, and their timers and pauses run in CRepeatScheduler,
// which also decides when a close may go ahead.
class CpomvaleDlg : public QDialog, private CommandHost
{
    Q_OBJECT

public:
    enum ControlId {
        IDD = 102,
        IDC_WRITE_ONCE = 1000,
        IDC_READ_ONCE = 1001,
        IDC_WRITE_READ_MULTIPLE = 1002,
        IDC_WRITE_READ_ONCE = 1003,
        IDC_INIT = 1004,
        IDC_SCAN_OPEN_DEVICE = 1005
    };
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

    CDeviceCommands &Commands() { return m_commands; }
    CRepeatScheduler &Scheduler() { return m_scheduler; }

public slots:
    void OnOK();
    void OnCancel();
    void reject() override;
    // Ends the modal run; the window's timers end with it.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend void LogLine(CString strLine);

    static CMsgLog *CreateProgramLog();
    bool OnInitDialog();
    void ActivateOnceOwnedWindowsShown();
    QPushButton *addCommandButton(ControlId id, const char *caption, QRect geometry,
                                  void (CDeviceCommands::*handler)());
    void ConnectCommand(QPushButton *button, std::function<void()> command);

    // CommandHost
    void AppendToLog(CString line) override;
    void SetTimer(unsigned id, int periodMs) override;
    void KillTimer(unsigned id) override;
    void Pause(int ms) override;

    CMsgLog *m_pLog;
    QIcon m_hMainIcon;
    CDeviceCommands m_commands;
    CRepeatScheduler m_scheduler; // runs m_commands' ticks, so declared after it
    // The dialog initialises once, when first shown; showing it again after
    // a hide does not run the initialisation again.
    bool m_initialised = false;
    // The windows it owns that start-up waits for before activating it.
    QList<QObject *> m_windowsToWaitFor;
};

// The one main dialog, set while it initialises; LogLine's only way to the log.
extern CpomvaleDlg *g_pMainDlg;

// Hands one line, by value, to the main dialog's log.
void LogLine(CString strLine);
