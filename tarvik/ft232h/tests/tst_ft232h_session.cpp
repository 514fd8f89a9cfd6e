// SPDX-License-Identifier: MIT
// pomvale's bench session with TARVIK_BACKEND=ft232h, driven by its buttons
// as a user would: on an emulated FT232H with a 24C02 (the test bed of
// tst_tarvik_ft232h), and with no adapter plugged in. Runs under umockdev's
// preload library (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_FT232H)

#include "benchsession.h"
#include "ft232h/tests/ft232h_bench.h"
#include "controls.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "sessionlog.h"

#include <QPushButton>

#include <memory>

using namespace tarvik::mpsse;
using namespace tarvik::testing;

class TestFt232hSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<Bench> m_bench;
    std::unique_ptr<CpomvaleDlg> m_dlg;

    // The driver started afresh on the bench, and a new main dialog.
    void start()
    {
        startBench({{"TARVIK_BACKEND", "ft232h"}});
        m_dlg = std::make_unique<CpomvaleDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    }

    void press(int id) { QTest::mouseClick(findControl<QPushButton>(m_dlg.get(), id), Qt::LeftButton); }

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoFt232hBench())
            QSKIP(why);
    }

    void init() { m_bench = std::make_unique<Bench>(); }

    void cleanup()
    {
        m_dlg.reset();
        m_bench.reset();
    }

    // No FTDI chip with an MPSSE: the scan logs "No device connect!" and
    // stderr says which devices were looked for.
    void withoutAnAdapter()
    {
        m_bench->addOtherDevice(kFt232r);
        start();
        const QByteArray output = stderrOf([&] { press(CpomvaleDlg::IDC_SCAN_OPEN_DEVICE); });
        QCOMPARE(logLines(), (QStringList{"dlgMain: 0x1", "No device connect!"}));
        QCOMPARE(output, QByteArray("Tarvik_Driver: no FT232H, FT2232H or FT4232H found (no USB device 0403:6014, "
                                    "0403:6010 or 0403:6011; lsusb lists the devices)\n"));
    }

    // Scan, Init, then the transfers, on a blank 24C02 behind a FT232H.
    void benchSession()
    {
        m_bench->addAdapter(kFt232h);
        start();
        const QByteArray output = stderrOf([&] { pressBenchSession(*m_dlg); });
        QCOMPARE(output, QByteArray());
        const QStringList expected = benchSessionLog({
            "Product Name:Single RS232-HS",
            "Firmware Version:V9.0.0",
            "Hardware Version:V0.0.0",
            "Serial Number (12 bytes):",
            "46 54 39 58 4B 32 4C 51 00 00 00 00",
            "DLL Version: " TARVIK_DRIVER_VERSION,
        });
        QCOMPARE(logLines(), expected);
        QCOMPARE(m_bench->adapter(0).withChannel(0, [](EmulatedFt232h::Channel &c) { return c.engine.clockHz(); }),
                 400000u);
    }
};

#else

// Built without umockdev or libftdi1: nothing to run the session on.
class TestFt232hSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoFt232hBench()); }
    void tests() {}
};

#endif

QTEST_MAIN(TestFt232hSession)
#include "tst_ft232h_session.moc"
