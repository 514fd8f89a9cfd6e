// SPDX-License-Identifier: MIT
// The auto backend, the default, with FTDI chips on the bench: they come
// after the CH341As, whatever their place on USB, by bus, port and
// channel. On the umockdev test bed of the ch341 tests with emulated FTDI
// chips beside the CH341A (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_FT232H) && defined(TARVIK_HAVE_CH341)

#include "ch341/tests/ch341_bench.h"
#include "ft232h/tests/ft232h_bench.h"

#include <memory>

using namespace tarvik::testing;

class TestFt232hAuto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoFt232hBench())
            QSKIP(why);
    }

    // A CH341A on bus 2, an FT2232H and an FT232H on bus 1: the CH341A
    // first, then the FTDI channels; each one answers as its backend's.
    void countsTheFtdiChipsAfterTheCh341As()
    {
        tarvik::ch341::Bench bench;
        bench.addAdapter(tarvik::ch341::kOnBus2);
        bench.addEmulated<tarvik::mpsse::EmulatedFt232h>(tarvik::mpsse::kFt232h);
        bench.addEmulated<tarvik::mpsse::EmulatedFt232h>(tarvik::mpsse::kFt2232h);
        startBench();
        qunsetenv("TARVIK_BACKEND"); // auto, as the desktop starts pomvale

        QByteArray output;
        const QByteArrayList products = scan(&output);
        QCOMPARE(output, QByteArray());
        QCOMPARE(products, (QByteArrayList{"CH341A USB-I2C adapter (1a86:5512)",
                                           "FT2232H USB-I2C adapter (0403:6010) (channel A)",
                                           "FT2232H USB-I2C adapter (0403:6010) (channel B)", "Single RS232-HS"}));
        QCOMPARE(stderrOf([] {
                     QVERIFY(openAndConfigure(3));
                     QVERIFY(writeChip(3, 0x00, pattern(8)));
                     QCOMPARE(readChip(3, 0x00, 8).toHex(), pattern(8).toHex());
                 }),
                 QByteArray());
    }
};

#else

// Built without umockdev, libusb or libftdi1: nothing to run the bench on.
class TestFt232hAuto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoFt232hBench()); }
    void tests() {}
};

#endif

QTEST_GUILESS_MAIN(TestFt232hAuto)
#include "tst_ft232h_auto.moc"
