// SPDX-License-Identifier: MIT
#pragma once
// pomvale's session on one adapter, by its buttons as a user presses them:
// the one whose log sessionlog.h gives. Header-only, for the tests that link
// the program's dialog.

#include "controls.h"
#include "pomvaledlg.h"

#include <QPushButton>
#include <QTest>

inline void pressBenchSession(CpomvaleDlg &dlg)
{
    const auto press = [&](int id) { QTest::mouseClick(findControl<QPushButton>(&dlg, id), Qt::LeftButton); };
    press(CpomvaleDlg::IDC_SCAN_OPEN_DEVICE);
    press(CpomvaleDlg::IDC_INIT);
    press(CpomvaleDlg::IDC_READ_ONCE); // a blank EEPROM
    press(CpomvaleDlg::IDC_WRITE_READ_ONCE);
    press(CpomvaleDlg::IDC_READ_ONCE); // keeps what was written
}
