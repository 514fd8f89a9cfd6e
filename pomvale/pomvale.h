// SPDX-License-Identifier: MIT
#pragma once

// The application: owns the QApplication and runs the start-up step, which
// shows the main dialog modally; when the dialog closes the program ends.
class CpomvaleApp
{
public:
    CpomvaleApp();
    CpomvaleApp(const CpomvaleApp &) = delete;
    CpomvaleApp &operator=(const CpomvaleApp &) = delete;

    // Creates the QApplication and runs InitInstance; the process's exit code.
    int Run(int argc, char **argv);

private:
    // The start-up step. Returns false: no further event loop follows the
    // main dialog's own.
    bool InitInstance();
};

extern CpomvaleApp theApp;
