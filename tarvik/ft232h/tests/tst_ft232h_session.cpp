// SPDX-License-Identifier: MIT
// pomvale's bench session with TARVIK_BACKEND=ft232h, driven by its buttons
// as a user would: on an emulated FT232H with a 24C02 (the test bed of
// tst_tarvik_ft232h), and with no adapter plugged in. Runs under umockdev's
// preload library (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_FT232H)

#include "ft232h/tests/ft232h_bench.h"
#include "usb_session_fixture.h"

using namespace tarvik::mpsse;
using namespace tarvik::testing;

class TestFt232hSession : public QObject, UsbSessionFixture<Bench>
{
    Q_OBJECT

public:
    TestFt232hSession() : UsbSessionFixture("ft232h") {}

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoFt232hBench())
            QSKIP(why);
    }

    void init() { newBench(); }
    void cleanup() { closeAll(); }

    // No FTDI chip with an MPSSE: the scan logs "No device connect!" and
    // stderr says which devices were looked for.
    void withoutAnAdapter()
    {
        m_bench->addOtherDevice(kFt232r);
        scanWithoutAnAdapter("Tarvik_Driver: no FT232H, FT2232H or FT4232H found (no USB device 0403:6014, "
                             "0403:6010 or 0403:6011; lsusb lists the devices)\n");
    }

    // Scan, Init, then the transfers, on a blank 24C02 behind a FT232H.
    void benchSession()
    {
        m_bench->addAdapter(kFt232h);
        runBenchSession({
            "Product Name:Single RS232-HS",
            "Firmware Version:V9.0.0",
            "Hardware Version:V0.0.0",
            "Serial Number (12 bytes):",
            "46 54 39 58 4B 32 4C 51 00 00 00 00",
            "DLL Version: " TARVIK_DRIVER_VERSION,
        });
        if (QTest::currentTestFailed())
            return;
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
