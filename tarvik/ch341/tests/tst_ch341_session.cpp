// SPDX-License-Identifier: MIT
// pomvale's bench session with TARVIK_BACKEND=ch341, driven by its buttons
// as a user would: on an emulated CH341A with a 24C02 (the test bed of
// tst_tarvik_ch341), and with no adapter plugged in. Runs under umockdev's
// preload library (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_CH341)

#include "benchsession.h"
#include "ch341/tests/ch341_bench.h"
#include "controls.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "sessionlog.h"

#include <QPushButton>

#include <memory>

using namespace tarvik::ch341;
using namespace tarvik::testing;

class TestCh341Session : public QObject
{
    Q_OBJECT

    std::unique_ptr<Bench> m_bench;
    std::unique_ptr<CpomvaleDlg> m_dlg;

    // The driver started afresh on the bench, and a new main dialog.
    void start()
    {
        startBench({{"TARVIK_BACKEND", "ch341"}});
        m_dlg = std::make_unique<CpomvaleDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    }

    void press(int id) { QTest::mouseClick(findControl<QPushButton>(m_dlg.get(), id), Qt::LeftButton); }

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoCh341Bench())
            QSKIP(why);
    }

    void init() { m_bench = std::make_unique<Bench>(); }

    void cleanup()
    {
        m_dlg.reset();
        m_bench.reset();
    }

    // No 1a86:5512 device: the scan logs "No device connect!" and stderr
    // says which device was looked for.
    void withoutAnAdapter()
    {
        m_bench->addOtherDevice(kSerialMode);
        start();
        const QByteArray output = stderrOf([&] { press(CpomvaleDlg::IDC_SCAN_OPEN_DEVICE); });
        QCOMPARE(logLines(), (QStringList{"dlgMain: 0x1", "No device connect!"}));
        QCOMPARE(output, QByteArray("Tarvik_Driver: no CH341A adapter found (no USB device 1a86:5512; lsusb lists "
                                    "the devices: one that shows 1a86:5523 is in serial mode)\n"));
    }

    // Scan, Init, then the transfers, on a blank 24C02 behind a CH341A.
    void benchSession()
    {
        m_bench->addAdapter(kPort3);
        start();
        const QByteArray output = stderrOf([&] { pressBenchSession(*m_dlg); });
        QCOMPARE(output, QByteArray());
        const QStringList expected = benchSessionLog({
            "Product Name:USB-I2C programmer",
            "Firmware Version:V3.0.4",
            "Hardware Version:V0.0.0",
            "Serial Number (12 bytes):",
            "43 48 33 34 31 41 31 32 33 34 35 36",
            "DLL Version: " TARVIK_DRIVER_VERSION,
        });
        QCOMPARE(logLines(), expected);
        QCOMPARE(m_bench->adapter(0).withChip([](Ch341Chip &chip) { return chip.speed(); }), 2); // 400 kHz
    }
};

#else

// Built without umockdev or libusb: nothing to run the session on.
class TestCh341Session : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoCh341Bench()); }
    void tests() {}
};

#endif

QTEST_MAIN(TestCh341Session)
#include "tst_ch341_session.moc"
