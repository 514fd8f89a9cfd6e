// SPDX-License-Identifier: MIT
// pomvale's bench session on a CP2112 of either silicon revision, with the
// driver's default backend, driven by the program's buttons as a user would:
// on the linux tests' bench of i2c-dev adapters that umockdev fakes, the
// bus behaving as hid-cp2112 makes it. Runs under umockdev's preload library
// (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#ifdef TARVIK_HAVE_UMOCKDEV

#include "benchsession.h"
#include "i2c_bench.h"
#include "logwindow.h"
#include "sessionlog.h"

#include <memory>

using namespace tarvik::testing;

class TestLinuxSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<I2cBench> m_bench;
    std::unique_ptr<CpomvaleDlg> m_dlg;

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoUmockdevBench())
            QSKIP(why);
    }

    void cleanup()
    {
        m_dlg.reset();
        m_bench.reset();
    }

    // Scan, Init, then the transfers, on a blank 24C02 behind a CP2112: the
    // log is the simulated bench's but for the board information, on
    // either revision; stderr has the fixed clock and, on revision 1, the
    // read's fallback.
    void benchSessionOnACp2112_data()
    {
        QTest::addColumn<int>("revision");
        QTest::addColumn<QByteArray>("fallback");
        QTest::newRow("revision 2") << 2 << QByteArray();
        QTest::newRow("revision 1")
            << 1
            << QByteArray("Tarvik_Driver: i2c-3: its kernel driver (cp2112) refuses a write-then-read in one "
                          "transfer (Operation not supported); reading with SMBus I2C-block reads of up to 32 "
                          "bytes from now on\n");
    }

    void benchSessionOnACp2112()
    {
        QFETCH(int, revision);
        QFETCH(QByteArray, fallback);
        m_bench = std::make_unique<I2cBench>(false);
        m_bench->addCp2112(3, "1-6", revision);
        // The default backend, as the desktop starts the program.
        startBench();
        qunsetenv("TARVIK_BACKEND");
        m_dlg = std::make_unique<CpomvaleDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));

        const QByteArray output = stderrOf([&] { pressBenchSession(*m_dlg); });
        QCOMPARE(output, "Tarvik_Driver: i2c-3: the bus clock is fixed by its kernel driver; 400000 Hz is not "
                         "set (the driver's own rate applies)\n"
                             + fallback);
        const QStringList expected = benchSessionLog({
            "Product Name:CP2112 HID USB-to-SMBus Bridge",
            "Firmware Version:V0.0.2",
            "Hardware Version:V0.0.0",
            "Serial Number (12 bytes):",
            "30 30 41 31 42 32 43 33 00 00 00 00",
            "DLL Version: " TARVIK_DRIVER_VERSION,
        });
        QCOMPARE(logLines(), expected);
    }
};

#else

// Built without umockdev: nothing to run the session on.
class TestLinuxSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoUmockdevBench()); }
    void tests() {}
};

#endif

QTEST_MAIN(TestLinuxSession)
#include "tst_linux_session.moc"
