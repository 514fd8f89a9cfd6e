// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <string>

// Whether the program can have a display, checked before and while the
// QApplication opens it, so that the user gets one line saying what is wrong
// instead of Qt's abort, which blames the installation.
class CDisplayCheck
{
public:
    // Before the QApplication exists: the line to print when the program
    // certainly has no display (on Linux neither DISPLAY nor WAYLAND_DISPLAY
    // is set and no platform is chosen with QT_QPA_PLATFORM or -platform),
    // or an empty string.
    static std::string MissingDisplay(int argc, char **argv);

    // While the object lives (around the QApplication's construction), Qt's
    // messages are held back. If Qt cannot open the display of DISPLAY or
    // WAYLAND_DISPLAY, one line says which and the process exits with 1. On
    // success the held messages are passed on when the object goes.
    CDisplayCheck(int argc, char **argv);
    ~CDisplayCheck();
    CDisplayCheck(const CDisplayCheck &) = delete;
    CDisplayCheck &operator=(const CDisplayCheck &) = delete;
};
