// SPDX-License-Identifier: MIT
// pomvale's bench session with TARVIK_BACKEND=ch341, driven by its buttons
// as a user would: on an emulated CH341A with a 24C02 (the test bed of
// tst_tarvik_ch341), and with no adapter plugged in. Runs under umockdev's
// preload library (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_CH341)

#include "ch341/tests/ch341_bench.h"
#include "usb_session_fixture.h"

using namespace tarvik::ch341;
using namespace tarvik::testing;

class TestCh341Session : public QObject, UsbSessionFixture<Bench>
{
    Q_OBJECT

public:
    TestCh341Session() : UsbSessionFixture("ch341") {}

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoCh341Bench())
            QSKIP(why);
    }

    void init() { newBench(); }
    void cleanup() { closeAll(); }

    // No 1a86:5512 device: the scan logs "No device connect!" and stderr
    // says which device was looked for.
    void withoutAnAdapter()
    {
        m_bench->addOtherDevice(kSerialMode);
        scanWithoutAnAdapter("Tarvik_Driver: no CH341A adapter found (no USB device 1a86:5512; lsusb lists "
                             "the devices: one that shows 1a86:5523 is in serial mode)\n");
    }

    // Scan, Init, then the transfers, on a blank 24C02 behind a CH341A.
    void benchSession()
    {
        m_bench->addAdapter(kPort3);
        runBenchSession({
            "Product Name:USB-I2C programmer",
            "Firmware Version:V3.0.4",
            "Hardware Version:V0.0.0",
            "Serial Number (12 bytes):",
            "43 48 33 34 31 41 31 32 33 34 35 36",
            "DLL Version: " TARVIK_DRIVER_VERSION,
        });
        if (QTest::currentTestFailed())
            return;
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
