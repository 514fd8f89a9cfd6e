// SPDX-License-Identifier: MIT
#include "benchsession.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "sessionlog.h"

#include <QApplication>
#include <QAbstractScrollArea>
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
    pressBenchSession(dlg);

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
