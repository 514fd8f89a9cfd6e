// SPDX-License-Identifier: MIT
#include "controls.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "sessionlog.h"

#include <QApplication>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QTest>

// The program's logic against the stand-in driver's simulated adapter, driven
// by its buttons as a user would.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void benchSession();
};

void TestEndToEnd::benchSession()
{
    CpomvaleDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    const auto press = [&](int id) { QTest::mouseClick(findControl<QPushButton>(&dlg, id), Qt::LeftButton); };
    press(CpomvaleDlg::IDC_SCAN_OPEN_DEVICE);
    press(CpomvaleDlg::IDC_INIT);
    press(CpomvaleDlg::IDC_READ_ONCE);        // a blank EEPROM
    press(CpomvaleDlg::IDC_WRITE_READ_ONCE);
    press(CpomvaleDlg::IDC_READ_ONCE);        // keeps what was written

    const QStringList expected = benchSessionLog({
        "Product Name:Tarvik USB-I2C adapter (simulated)",
        "Firmware Version:V1.0.3",
        "Hardware Version:V2.1.0",
        "Serial Number (12 bytes):",
        "53 49 4D 30 30 30 30 30 30 30 31 00",
        "DLL Version: 1.0.0",
    });
    QCOMPARE(logLines(), expected);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
