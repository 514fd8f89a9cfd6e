// SPDX-License-Identifier: MIT
// The auto backend, the default, through the driver's operations, on one
// umockdev test bed with both kinds of real adapter the tests emulate: the
// linux tests' i2c-dev adapters (i2c_bench.h) and the ch341 tests' CH341As
// (ch341_bench.h). Runs under umockdev's preload library (ctest starts it
// through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_CH341)

#include "ch341/tests/ch341_bench.h"
#include "i2c_bench.h"

#include <memory>

#include <sys/stat.h>

using namespace tarvik::testing;
using namespace tarvik::ch341;

namespace {

// CH341As at places that the i2c-dev adapters' USB devices do not take.
const UsbIdentity kCh341First{"1-1", 1, 2, kProductId, 0x0304, {}, "A7"};
const UsbIdentity kCh341Second{"2-1", 2, 2, kProductId, 0x1004, "USB-I2C programmer", {}};

const QByteArray kFt260 = "FT260";
const QByteArray kTiny = "i2c-tiny-usb at bus 001 device 004";
const QByteArray kMcp = "MCP2221 USB-I2C/UART Combo";
const QByteArray kCh341 = "CH341A USB-I2C adapter (1a86:5512)";
const QByteArray kProgrammer = "USB-I2C programmer";
const QByteArray kSimulated = "Tarvik USB-I2C adapter (simulated)";

const QByteArray kNoneFound = "Tarvik_Driver: no real adapter found (looked for I2C adapters on USB (not on USB: "
                              "i2c-0, which TARVIK_I2C_BUSES can name); CH341A adapters (USB 1a86:5512); FT232H, "
                              "FT2232H and FT4232H adapters (USB 0403:6014, 0403:6010, 0403:6011)); using "
                              "the simulated bench, whose board information says \"(simulated)\"\n";

const QByteArray kNotOpen = "Tarvik_Driver: QXI_WriteI2C: adapter 0 is not open (call QXI_OpenDevice first)\n";

} // namespace

class TestTarvikAuto : public QObject
{
    Q_OBJECT

    std::unique_ptr<Bench> m_usb; // owns the test bed
    std::unique_ptr<I2cBench> m_i2c;

    // A test bed with the mainboard's SMBus, the i2c-dev adapters on USB if
    // asked for, and the given CH341As; the driver started afresh with
    // TARVIK_BACKEND as given (null: unset, as the desktop starts pomvale).
    void start(bool i2cOnUsb, std::initializer_list<UsbIdentity> ch341s, const QByteArray &backend = {})
    {
        m_i2c.reset();
        m_usb.reset();
        m_usb = std::make_unique<Bench>();
        m_i2c = std::make_unique<I2cBench>(m_usb->testbed(), i2cOnUsb);
        for (const UsbIdentity &id : ch341s)
            m_usb->addAdapter(id);
        startBench({{"TARVIK_BACKEND", backend}});
        if (backend.isNull())
            qunsetenv("TARVIK_BACKEND"); // read at the driver's first call
    }

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoCh341Bench())
            QSKIP(why);
    }

    void cleanup()
    {
        m_i2c.reset();
        m_usb.reset();
    }

    // The real adapters, i2c-dev buses on USB by number, then CH341As by
    // USB bus and port; TARVIK_I2C_BUSES still chooses the buses. Nothing
    // on stderr.
    void findsTheRealAdapters_data()
    {
        QTest::addColumn<bool>("i2cOnUsb");
        QTest::addColumn<bool>("ch341s");
        QTest::addColumn<QByteArray>("buses"); // null: not set
        QTest::addColumn<QByteArrayList>("products");
        QTest::newRow("both kinds") << true << true << QByteArray()
                                    << QByteArrayList{kFt260, kTiny, kMcp, kCh341, kProgrammer};
        QTest::newRow("i2c-dev only") << true << false << QByteArray() << QByteArrayList{kFt260, kTiny, kMcp};
        QTest::newRow("CH341As only") << false << true << QByteArray() << QByteArrayList{kCh341, kProgrammer};
        QTest::newRow("buses named") << true << true << QByteArray("12,5")
                                     << QByteArrayList{kTiny, kFt260, kCh341, kProgrammer};
    }

    void findsTheRealAdapters()
    {
        QFETCH(bool, i2cOnUsb);
        QFETCH(bool, ch341s);
        QFETCH(QByteArray, buses);
        QFETCH(QByteArrayList, products);
        if (ch341s)
            start(i2cOnUsb, {kCh341Second, kCh341First});
        else
            start(i2cOnUsb, {});
        if (!buses.isNull())
            qputenv("TARVIK_I2C_BUSES", buses);
        QByteArray diagnostics;
        QCOMPARE(scan(&diagnostics), products);
        QCOMPARE(diagnostics, QByteArray());
    }

    // With no real adapter present (the mainboard's SMBus and a CH341A in
    // serial mode are none), the simulated bench, said in one line at each
    // scan; the default, and TARVIK_BACKEND=auto, alike.
    void usesTheSimulationWhenNoneIsPresent_data()
    {
        QTest::addColumn<QByteArray>("backend");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("auto") << QByteArray("auto");
    }

    void usesTheSimulationWhenNoneIsPresent()
    {
        QFETCH(QByteArray, backend);
        start(false, {kSerialMode}, backend);
        for (int scans = 0; scans < 2; ++scans) {
            QByteArray diagnostics;
            QCOMPARE(scan(&diagnostics), QByteArrayList{kSimulated});
            QCOMPARE(diagnostics, kNoneFound);
        }
        QCOMPARE(stderrOf([] {
                     QVERIFY(openAndConfigure(0));
                     QVERIFY(writeChip(0, 0x00, pattern(8)));
                     QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
                 }),
                 QByteArray());
    }

    // A setting that several backends read is refused in one line.
    void refusesASharedSettingOnce()
    {
        start(true, {kCh341First});
        qputenv("TARVIK_PAGE_SIZE", "3");
        QByteArray diagnostics;
        QCOMPARE(scan(&diagnostics).size(), 4);
        QCOMPARE(diagnostics, QByteArray("Tarvik_Driver: TARVIK_PAGE_SIZE=\"3\" is not a power of two from 1 to 256; "
                                         "using 8\n"));
    }

    // A real adapter whose node the user may not open is counted, and
    // opening it fails with the reason and the udev rule: no simulation.
    void countsAnAdapterItCannotOpen_data()
    {
        QTest::addColumn<bool>("i2c");
        QTest::addColumn<QByteArray>("line");
        const QByteArray hint = "pomvale's package installs the udev rule 60-pomvale.rules, which gives the user "
                                "at the desktop access: is the package installed, and was the adapter plugged in "
                                "after that? Without a desktop seat, ";
        QTest::newRow("i2c-dev node")
            << true << "Tarvik_Driver: QXI_OpenDevice: adapter 0: cannot open /dev/i2c-5: Permission denied (" + hint;
        QTest::newRow("CH341A node")
            << false
            << "Tarvik_Driver: QXI_OpenDevice: adapter 0: cannot open the CH341A on bus 1 port 1 "
               "(/dev/bus/usb/001/002): Access denied (insufficient permissions) (LIBUSB_ERROR_ACCESS); "
                   + hint;
    }

    void countsAnAdapterItCannotOpen()
    {
        QFETCH(bool, i2c);
        QFETCH(QByteArray, line);
        start(i2c, {kCh341First});
        const QByteArray node = i2c ? m_i2c->real("/dev/i2c-5") : m_usb->real(Bench::node(kCh341First));
        QVERIFY(::chmod(node, 0) == 0);
        QByteArray diagnostics;
        QCOMPARE(scan(&diagnostics).first(), i2c ? kFt260 : kCh341);
        QCOMPARE(diagnostics, QByteArray());
        int32_t result = 0;
        const QList<QByteArray> lines =
            linesOf(stderrOf([&] { withoutPermissionOverride([&] { result = QXI_OpenDevice(1, 0, 0); }); }));
        QVERIFY(result != 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(line), lines[0].constData());
    }

    // Unplugged, an adapter fails its calls with the reason until the next
    // scan, which finds the remaining adapters; an index that then stands
    // for another adapter must be opened (and configured) anew.
    void scansAfterAnUnplug()
    {
        start(true, {kCh341First});
        QCOMPARE(scan(), (QByteArrayList{kFt260, kTiny, kMcp, kCh341}));
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        QVERIFY(stderrOf([] { QVERIFY(writeChip(0, 0x00, pattern(8))); }).isEmpty());

        m_i2c->unplug(5, true);
        QCOMPARE(linesOf(stderrOf([] { QVERIFY(!writeChip(0, 0x00, pattern(8))); })),
                 QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00: i2c-5 is gone "
                                   "(adapter unplugged?): No such device"});
        QCOMPARE(scan(), (QByteArrayList{kTiny, kMcp, kCh341}));
        QCOMPARE(stderrOf([] { QVERIFY(!writeChip(0, 0x00, pattern(8))); }), kNotOpen);
        QVERIFY(stderrOf([] { QVERIFY(openAndConfigure(0)); }).contains("i2c-12: the bus clock is fixed"));
        QVERIFY(writeChip(0, 0x10, pattern(8)));
        QCOMPARE(m_i2c->bus(12).cells().mid(0x10, 8).toHex(), pattern(8).toHex());

        m_i2c->unplug(12, true);
        m_i2c->unplug(100, true);
        QCOMPARE(scan(), QByteArrayList{kCh341});
        QCOMPARE(stderrOf([] {
                     QVERIFY(openAndConfigure(0));
                     QVERIFY(writeChip(0, 0x00, pattern(8)));
                     QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
                 }),
                 QByteArray());
    }

    // A CH341A plugged in after the start is found by a scan after that,
    // once libusb has seen it come (its hotplug thread takes the event);
    // unplugged, it is gone from the scans after.
    void scansAfterACh341IsPluggedInAndOut()
    {
        start(false, {});
        QCOMPARE(scan(), QByteArrayList{kSimulated});
        m_usb->addAdapter(kCh341First);
        const char *device = "/sys/devices/usb1/1-1";
        umockdev_testbed_uevent(m_usb->testbed(), device, "add");
        QTRY_COMPARE(scan(), QByteArrayList{kCh341});
        QCOMPARE(stderrOf([] {
                     QVERIFY(openAndConfigure(0));
                     QVERIFY(writeChip(0, 0x00, pattern(8)));
                 }),
                 QByteArray());

        umockdev_testbed_uevent(m_usb->testbed(), device, "remove");
        umockdev_testbed_remove_device(m_usb->testbed(), device);
        QTRY_COMPARE(scan(), QByteArrayList{kSimulated});
    }

    // The last real adapter unplugged, the next scan gives the simulated
    // bench; plugged in again, the scan after gives the adapter, which is
    // opened anew rather than taken for the simulated one at its index.
    void scansAfterAReplug()
    {
        start(true, {});
        QCOMPARE(scan(), (QByteArrayList{kFt260, kTiny, kMcp}));
        for (int bus : {5, 12, 100})
            m_i2c->unplug(bus, true);
        QByteArray diagnostics;
        QCOMPARE(scan(&diagnostics), QByteArrayList{kSimulated});
        QCOMPARE(diagnostics, kNoneFound);
        stderrOf([] { QVERIFY(openAndConfigure(0)); });

        m_i2c->unplug(5, false);
        QCOMPARE(scan(&diagnostics), QByteArrayList{kFt260});
        QCOMPARE(diagnostics, QByteArray());
        QCOMPARE(stderrOf([] { QVERIFY(!writeChip(0, 0x00, pattern(8))); }), kNotOpen);
        QCOMPARE(stderrOf([] {
                     QVERIFY(openAndConfigure(0));
                     QVERIFY(writeChip(0, 0x00, pattern(8)));
                     QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
                 }),
                 QByteArray());
        QCOMPARE(m_i2c->bus(5).cells().first(8).toHex(), pattern(8).toHex());
    }
};

#else

// Built without umockdev or libusb: nothing to run the bench on.
class TestTarvikAuto : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoCh341Bench()); }
    void tests() {}
};

#endif

QTEST_GUILESS_MAIN(TestTarvikAuto)
#include "tst_tarvik_auto.moc"
