// SPDX-License-Identifier: MIT
// The linux backend through the driver's operations, on a bench that
// umockdev fakes for this process: sysfs with the adapters and their USB
// devices, and /dev/i2c-N nodes whose ioctls an emulated bus answers, with a
// 24C02 at 0x50. Runs under umockdev's preload library (ctest starts it
// through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#ifdef TARVIK_HAVE_UMOCKDEV

#include "i2c_bench.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <memory>

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvik::testing;

namespace {

using Bench = I2cBench;

constexpr unsigned long kSmbusOnly = I2C_FUNC_SMBUS_I2C_BLOCK | I2C_FUNC_SMBUS_BYTE_DATA;

} // namespace

class TestTarvikLinux : public QObject
{
    Q_OBJECT

    std::unique_ptr<Bench> m_bench;

    // A fresh bench, and the driver started afresh with TARVIK_BACKEND=linux.
    Bench &start(bool withUsb = true)
    {
        m_bench.reset();
        m_bench = std::make_unique<Bench>(withUsb);
        startBench({{"TARVIK_BACKEND", "linux"}});
        return *m_bench;
    }

    // With TARVIK_I2C_BUSES as given (null: unset), a count says the
    // diagnostic (empty: nothing) and finds adapters of these products.
    static void countsAs(const QByteArray &buses, const QByteArrayList &products, const QByteArray &diagnostic)
    {
        if (!buses.isNull())
            qputenv("TARVIK_I2C_BUSES", buses);

        int32_t count = -1;
        const QByteArray output = stderrOf([&] { count = QXI_CountDevices(1); });
        QCOMPARE(output, diagnostic.isEmpty() ? QByteArray() : "Tarvik_Driver: " + diagnostic + "\n");
        QCOMPARE(count, int32_t(products.size()));
        QByteArrayList seen;
        stderrOf([&] {
            for (int32_t i = 0; i < count; ++i)
                seen << productOf(i);
        });
        QCOMPARE(seen, products);
    }

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoUmockdevBench())
            QSKIP(why);
    }

    void cleanup() { m_bench.reset(); }

    // Which adapters are counted, in which order, named how; and the one
    // line a refused TARVIK_I2C_BUSES prints.
    void countsTheAdapters_data()
    {
        QTest::addColumn<bool>("withUsb");
        QTest::addColumn<QByteArray>("buses"); // null: not set
        QTest::addColumn<QByteArrayList>("products");
        QTest::addColumn<QByteArray>("diagnostic");
        const QByteArray ft260 = "FT260";
        const QByteArray tiny = "i2c-tiny-usb at bus 001 device 004";
        const QByteArray smbus = "SMBus I801 adapter at efa0";
        const QByteArray mcp = "MCP2221 USB-I2C/UART Combo";
        QTest::newRow("USB ones, rising") << true << QByteArray() << QByteArrayList{ft260, tiny, mcp} << QByteArray();
        QTest::newRow("named, not on USB") << true << QByteArray("0") << QByteArrayList{smbus} << QByteArray();
        QTest::newRow("named, in their order")
            << true << QByteArray("12,0,5") << QByteArrayList{tiny, smbus, ft260} << QByteArray();
        QTest::newRow("named, blanks") << true << QByteArray(" 5 , 12 ") << QByteArrayList{ft260, tiny} << QByteArray();
        QTest::newRow("named, not there") << true << QByteArray("77") << QByteArrayList{"(failed)"} << QByteArray();
        const QByteArray refused = "TARVIK_I2C_BUSES=\"%1\" refused: %2 (give bus numbers such as 3,7); "
                                   "no adapters are reported";
        auto refusal = [&](const char *value, const char *why) {
            return QByteArray(refused).replace("%1", value).replace("%2", why);
        };
        QTest::newRow("twice") << true << QByteArray("5,5") << QByteArrayList{}
                               << refusal("5,5", "bus 5 is named twice");
        QTest::newRow("empty entry") << true << QByteArray("5,,12") << QByteArrayList{}
                                     << refusal("5,,12", "\"\" is not a bus number");
        QTest::newRow("trailing comma") << true << QByteArray("5,") << QByteArrayList{}
                                        << refusal("5,", "\"\" is not a bus number");
        QTest::newRow("device name") << true << QByteArray("i2c-5") << QByteArrayList{}
                                     << refusal("i2c-5", "\"i2c-5\" is not a bus number");
        QTest::newRow("negative") << true << QByteArray("-1") << QByteArrayList{}
                                  << refusal("-1", "\"-1\" is not a bus number");
        QTest::newRow("none on USB") << false << QByteArray() << QByteArrayList{}
                                     << QByteArray("no I2C adapter on USB found; not on USB: i2c-0 (name buses "
                                                   "with TARVIK_I2C_BUSES to use them)");
    }

    void countsTheAdapters()
    {
        QFETCH(bool, withUsb);
        QFETCH(QByteArray, buses);
        QFETCH(QByteArrayList, products);
        QFETCH(QByteArray, diagnostic);
        start(withUsb);
        countsAs(buses, products, diagnostic);
    }

    // A bus on a USB device that is no USB-to-I2C adapter, such as a TV
    // tuner's, whose own EEPROM answers at 0x50, is taken only when named.
    void takesATunersBusOnlyWhenNamed_data()
    {
        QTest::addColumn<QByteArray>("buses"); // null: not set
        QTest::addColumn<QByteArrayList>("products");
        QTest::addColumn<QByteArray>("diagnostic");
        QTest::newRow("unset") << QByteArray() << QByteArrayList{}
                               << QByteArray("no I2C adapter on USB found; not on USB: i2c-0; on USB but not a "
                                             "USB-to-I2C adapter: i2c-9 (em28xx) (name buses with TARVIK_I2C_BUSES "
                                             "to use them)");
        QTest::newRow("named") << QByteArray("9") << QByteArrayList{"USB 2861 Device"} << QByteArray();
    }

    void takesATunersBusOnlyWhenNamed()
    {
        QFETCH(QByteArray, buses);
        QFETCH(QByteArrayList, products);
        QFETCH(QByteArray, diagnostic);
        start(false).addTuner(9, "1-6");
        countsAs(buses, products, diagnostic);
    }

    // The board information from sysfs: bcdDevice JJMN as VJJ.M.N, the
    // serial's first 12 bytes, no hardware revision.
    void fillsTheBoardInformation_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<QByteArray>("serial");
        QTest::newRow("FT260, 0123") << 0 << QByteArray("00010203") << QByteArray("FT5XYZ\0\0\0\0\0\0", 12);
        QTest::newRow("i2c-tiny-usb, 1004") << 1 << QByteArray("000a0004") << QByteArray("0123456789AB");
        QTest::newRow("MCP2221, 0100, no serial") << 2 << QByteArray("00010000") << QByteArray(12, '\0');
    }

    void fillsTheBoardInformation()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, firmware);
        QFETCH(QByteArray, serial);
        start();

        QXI_BoardInfo info;
        std::memset(&info, 0x55, sizeof info);
        QCOMPARE(QXI_QueryBoardInfo(index, &info), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.firmwareVersion), 4).toHex(), firmware);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.hardwareVersion), 4).toHex(), QByteArray("00000000"));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.serialNumber), 12), serial);
        QCOMPARE(QByteArray(info.libraryVersion), QByteArray(TARVIK_DRIVER_VERSION));
    }

    // The USB strings are the device's to choose: a control character in
    // them shows escaped, so it cannot break a line of the log or plant one.
    void escapesControlsInUsbStrings()
    {
        Bench &bench = start();
        for (const auto &[attribute, value] : {std::pair{"product", QByteArray("FT260\r\n=== RER_x ===\x1b[2J\n")},
                                               std::pair{"serial", QByteArray("S\t1\n")}}) {
            QFile file(QString::fromLocal8Bit(bench.ft260Usb(attribute)));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(value), value.size());
        }
        QXI_BoardInfo info;
        QCOMPARE(QXI_QueryBoardInfo(0, &info), 0);
        QCOMPARE(QByteArray(info.productName), QByteArray("FT260\\r\\n=== RER_x ===\\x1b[2J"));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.serialNumber), 12),
                 QByteArray("S\\t1\0\0\0\0\0\0\0\0", 12));
    }

    // n bytes written at m land at m to m + n - 1, wrapping from 0xFF to
    // 0x00, over plain I2C and over SMBus I2C-block transfers alike, and
    // read back in one piece.
    void writesAndReadsBack_data()
    {
        QTest::addColumn<bool>("smbus");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        for (bool smbus : {false, true}) {
            const char *kind = smbus ? "SMBus: " : "I2C: ";
            QTest::addRow("%spomvale's eight at 0", kind) << smbus << 0x00 << 8;
            QTest::addRow("%sone, last cell", kind) << smbus << 0xFF << 1;
            QTest::addRow("%spast 0xFF", kind) << smbus << 0xFB << 10;
            QTest::addRow("%swhole chip from 0x83", kind) << smbus << 0x83 << 256;
        }
    }

    void writesAndReadsBack()
    {
        QFETCH(bool, smbus);
        QFETCH(int, address);
        QFETCH(int, count);
        Bench &bench = start();
        if (smbus)
            bench.bus(5).funcs = kSmbusOnly;
        QVERIFY(openAndConfigure(0));

        const QByteArray data = pattern(count);
        QByteArray expected(256, char(0xFF));
        for (int i = 0; i < count; ++i)
            expected[(address + i) % 256] = data[i];
        QVERIFY(writeChip(0, address, data));
        QCOMPARE(bench.bus(5).cells().toHex(), expected.toHex());
        QCOMPARE(readChip(0, address, count).toHex(), data.toHex());
    }

    // Each page goes as one transfer; TARVIK_PAGE_SIZE sets the page, and
    // SMBus blocks of 32 bytes split bigger pages.
    void splitsAtPageBoundaries_data()
    {
        QTest::addColumn<QByteArray>("pageSize"); // null: not set
        QTest::addColumn<bool>("smbus");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QByteArray>("diagnostic");
        QTest::newRow("8, mid-page") << QByteArray() << false << 0x05 << 20 << "W05:3 W08:8 W10:8 W18:1"
                                     << QByteArray();
        QTest::newRow("8, wrapping") << QByteArray() << false << 0xFC << 8 << "WFC:4 W00:4" << QByteArray();
        QTest::newRow("8, one page") << QByteArray() << false << 0x08 << 8 << "W08:8" << QByteArray();
        QTest::newRow("16") << QByteArray("16") << false << 0x05 << 20 << "W05:11 W10:9" << QByteArray();
        QTest::newRow("1") << QByteArray("1") << false << 0x10 << 3 << "W10:1 W11:1 W12:1" << QByteArray();
        QTest::newRow("256, wrapping") << QByteArray("256") << false << 0xF0 << 32 << "WF0:16 W00:16" << QByteArray();
        QTest::newRow("8 over SMBus") << QByteArray() << true << 0x05 << 20 << "W05:3 W08:8 W10:8 W18:1"
                                      << QByteArray();
        QTest::newRow("64 over SMBus") << QByteArray("64") << true << 0x05 << 100 << "W05:27 W20:32 W40:32 W60:9"
                                       << QByteArray();
        const QByteArray refused = "TARVIK_PAGE_SIZE=\"%1\" is not a power of two from 1 to 256; using 8";
        for (const char *value : {"0", "3", "512", "eight", "-8"})
            QTest::addRow("refused %s", value) << QByteArray(value) << false << 0x05 << 20 << "W05:3 W08:8 W10:8 W18:1"
                                               << QByteArray(refused).replace("%1", value);
    }

    void splitsAtPageBoundaries()
    {
        QFETCH(QByteArray, pageSize);
        QFETCH(bool, smbus);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QString, pages);
        QFETCH(QByteArray, diagnostic);
        Bench &bench = start();
        if (!pageSize.isNull())
            qputenv("TARVIK_PAGE_SIZE", pageSize);
        EmulatedBus &bus = bench.bus(5);
        if (smbus)
            bus.funcs = kSmbusOnly;
        bus.pageSize = diagnostic.isEmpty() && !pageSize.isNull() ? pageSize.toUInt() : 8;

        const QByteArray output = stderrOf([] { QCOMPARE(QXI_CountDevices(1), 3); });
        QCOMPARE(output, diagnostic.isEmpty() ? QByteArray() : "Tarvik_Driver: " + diagnostic + "\n");
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        const QByteArray data = pattern(count);
        QVERIFY(writeChip(0, address, data));
        QCOMPARE(pagesWritten(bus.log()).join(' '), pages);
        QCOMPARE(readChip(0, address, count).toHex(), data.toHex());
    }

    // After each page the write waits until the chip answers again, so the
    // next page and the next call find it ready; a chip that never does
    // fails the write after the bounded wait, before the next page.
    void pollsForTheAcknowledge_data()
    {
        QTest::addColumn<bool>("smbus");
        QTest::addColumn<bool>("stuck");
        QTest::addColumn<int>("noAckErrno"); // how the busy chip's silence is reported
        QTest::newRow("I2C") << false << false << ENXIO;
        QTest::newRow("SMBus") << true << false << ENXIO;
        QTest::newRow("I2C, never ready") << false << true << ENXIO;
        QTest::newRow("SMBus, never ready") << true << true << ENXIO;
        // As i2c-stub and some adapter drivers report an address that does not answer.
        QTest::newRow("I2C, busy as ENODEV") << false << false << ENODEV;
        QTest::newRow("SMBus, busy as ENODEV") << true << false << ENODEV;
        QTest::newRow("I2C, never ready, ENODEV") << false << true << ENODEV;
    }

    void pollsForTheAcknowledge()
    {
        QFETCH(bool, smbus);
        QFETCH(bool, stuck);
        QFETCH(int, noAckErrno);
        Bench &bench = start();
        EmulatedBus &bus = bench.bus(5);
        // A bridge driver whose own code the library does not know, so that
        // any of the usual ones counts as a missing acknowledge.
        bench.linkDriver(5, "dln2-i2c", "platform");
        if (smbus)
            bus.funcs = kSmbusOnly;
        bus.stuckBusy = stuck;
        bus.noAckErrno = noAckErrno;
        stderrOf([] { QVERIFY(openAndConfigure(0)); });

        bool written = false;
        const QList<QByteArray> lines = linesOf(stderrOf([&] { written = writeChip(0, 0x00, pattern(16)); }));
        if (stuck) {
            QVERIFY(!written);
            QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 0: device 0xA0 (0x50 on i2c-5) "
                                              "still busy 25 ms after writing the page at 0x00"});
            QCOMPARE(pagesWritten(bus.log()), QStringList{"W00:8"});
            return;
        }
        QVERIFY(written);
        QCOMPARE(lines, QList<QByteArray>());
        QVERIFY(!bus.busy());
        QCOMPARE(pagesWritten(bus.log()), (QStringList{"W00:8", "W08:8"}));
        QVERIFY(!bus.log().filter(QRegularExpression("^-")).isEmpty());         // it did wait
        QVERIFY(bus.log().filter(QRegularExpression("^-W..:[1-9]")).isEmpty()); // never into a busy chip
        QCOMPARE(readChip(0, 0x00, 16).toHex(), pattern(16).toHex());
    }

    // A missing acknowledge, however the adapter's driver reports it, or
    // another failed transfer, fails the call with one line; once the chip
    // answers again, transfers work without a new scan.
    void failsATransferAndGoesOn_data()
    {
        QTest::addColumn<int>("devAddr");
        QTest::addColumn<bool>("chipPresent");
        QTest::addColumn<int>("noAckErrno");
        QTest::addColumn<int>("failErrno");
        QTest::addColumn<QByteArray>("cause");
        const QByteArray noAck = "no acknowledge from device %1: %2 (is the EEPROM connected, powered and at "
                                 "this address?)";
        auto missing = [&](const char *device, int error) {
            return QByteArray(noAck).replace("%1", device).replace("%2", std::strerror(error));
        };
        QTest::newRow("absent chip, ENXIO") << 0xA0 << false << ENXIO << 0 << missing("0xA0 (0x50 on i2c-5)", ENXIO);
        QTest::newRow("absent chip, EREMOTEIO")
            << 0xA0 << false << EREMOTEIO << 0 << missing("0xA0 (0x50 on i2c-5)", EREMOTEIO);
        QTest::newRow("other address, ETIMEDOUT")
            << 0xA2 << true << ETIMEDOUT << 0 << missing("0xA2 (0x51 on i2c-5)", ETIMEDOUT);
        QTest::newRow("other address, EIO") << 0xAE << true << EIO << 0 << missing("0xAE (0x57 on i2c-5)", EIO);
        // Some adapter drivers (i2c-stub is one) report an absent address
        // with ENODEV; the bus is still there, so it is the device that did
        // not answer, and the bus is kept.
        QTest::newRow("absent chip, ENODEV, bus still there")
            << 0xA0 << false << ENODEV << 0 << missing("0xA0 (0x50 on i2c-5)", ENODEV);
        QTest::newRow("other address, ENODEV, bus still there")
            << 0xA2 << true << ENODEV << 0 << missing("0xA2 (0x51 on i2c-5)", ENODEV);
        QTest::newRow("other failure") << 0xA0 << true << ENXIO << EAGAIN
                                       << QByteArray("on i2c-5 failed: ") + std::strerror(EAGAIN);
    }

    void failsATransferAndGoesOn()
    {
        QFETCH(int, devAddr);
        QFETCH(bool, chipPresent);
        QFETCH(int, noAckErrno);
        QFETCH(int, failErrno);
        QFETCH(QByteArray, cause);
        Bench &bench = start();
        EmulatedBus &bus = bench.bus(5);
        bench.linkDriver(5, "dln2-i2c", "platform"); // as in pollsForTheAcknowledge
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        bus.chipPresent = chipPresent;
        bus.noAckErrno = noAckErrno;
        bus.failErrno = failErrno;

        for (bool write : {true, false}) {
            int32_t result = 0;
            const QList<QByteArray> lines = linesOf(stderrOf([&] {
                result = write ? !writeChip(0, 0x00, pattern(8), devAddr) : readChip(0, 0x00, 8, devAddr) == "(failed)";
            }));
            QVERIFY(result);
            QCOMPARE(lines.size(), 1);
            const QByteArray head = write ? "Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00"
                                          : "Tarvik_Driver: QXI_ReadI2C: adapter 0: reading 8 bytes at 0x00";
            QVERIFY2(lines[0].startsWith(head) && lines[0].endsWith(cause), lines[0].constData());
        }

        bus.chipPresent = true;
        bus.failErrno = 0;
        const QByteArray output = stderrOf([] {
            QVERIFY(writeChip(0, 0x00, pattern(8)));
            QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
        });
        QCOMPARE(output, QByteArray());
    }

    // An adapter unplugged between two transfers fails them, each with
    // its line; plugged in again, it is opened anew by the next transfer,
    // also when it comes back under the same number before the library saw
    // its node go (the old file descriptor stays dead, as in the kernel).
    void goesOnAfterAnUnplug_data()
    {
        QTest::addColumn<bool>("nodeGoes");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("node removed")
            << true
            << QByteArrayList{
                   "Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00: i2c-5 is gone (adapter "
                   "unplugged?): No such device",
                   "Tarvik_Driver: QXI_ReadI2C: adapter 0: cannot open /dev/i2c-5: No such file or directory (is "
                   "the i2c-dev module loaded? sudo modprobe i2c-dev)"};
        // The bus's entry and node stay: the library cannot tell this from
        // a device that does not answer, and says so.
        QTest::newRow("back under the same number")
            << false
            << QByteArrayList{
                   "Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00: no acknowledge from device 0xA0 "
                   "(0x50 on i2c-5): No such device (is the EEPROM connected, powered and at this address?)",
                   "Tarvik_Driver: QXI_ReadI2C: adapter 0: cannot read the capabilities of /dev/i2c-5 (I2C_FUNCS): "
                   "No such device"};
    }

    void goesOnAfterAnUnplug()
    {
        QFETCH(bool, nodeGoes);
        QFETCH(QByteArrayList, lines);
        Bench &bench = start();
        EmulatedBus &bus = bench.bus(5);
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        bus.unplug(true);
        if (nodeGoes)
            bench.removeNode(5);

        QCOMPARE(linesOf(stderrOf([] {
                     QVERIFY(!writeChip(0, 0x00, pattern(8)));
                     QCOMPARE(readChip(0, 0x00, 8), QByteArray("(failed)"));
                 })),
                 lines);

        bus.unplug(false);
        if (nodeGoes)
            bench.restoreNode(5);
        const QByteArray output = stderrOf([] {
            QVERIFY(writeChip(0, 0x00, pattern(8)));
            QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
        });
        QCOMPARE(output, QByteArray());
    }

    // A read never runs past 0xFF inside one transfer: the address wraps to
    // 0x00 with a new one, as writes do at their page boundaries, so a chip
    // that would go on into a next block is never asked to; over SMBus each
    // piece is one block of at most 32 bytes. The bytes are the same on a
    // 24C02.
    void readsInPiecesWithinTheChip_data()
    {
        QTest::addColumn<bool>("smbus");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("reads");
        QTest::newRow("I2C, pomvale's eight") << false << 0x00 << 8 << "R00:8";
        QTest::newRow("I2C, up to 0xFF") << false << 0xF8 << 8 << "RF8:8";
        QTest::newRow("I2C, across 0xFF") << false << 0xFB << 10 << "RFB:5 R00:5";
        QTest::newRow("I2C, last and first") << false << 0xFF << 2 << "RFF:1 R00:1";
        QTest::newRow("I2C, whole chip from 0x83") << false << 0x83 << 256 << "R83:125 R00:131";
        QTest::newRow("SMBus, two blocks") << true << 0x10 << 40 << "R10:32 R30:8";
        QTest::newRow("SMBus, across 0xFF") << true << 0xFB << 10 << "RFB:5 R00:5";
        QTest::newRow("SMBus, block across 0xFF") << true << 0xF0 << 40 << "RF0:16 R00:24";
        QTest::newRow("SMBus, whole chip from 0x83")
            << true << 0x83 << 256 << "R83:32 RA3:32 RC3:32 RE3:29 R00:32 R20:32 R40:32 R60:32 R80:3";
    }

    void readsInPiecesWithinTheChip()
    {
        QFETCH(bool, smbus);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QString, reads);
        Bench &bench = start();
        EmulatedBus &bus = bench.bus(5);
        if (smbus)
            bus.funcs = kSmbusOnly;
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        const QByteArray data = pattern(count);
        QVERIFY(writeChip(0, address, data));

        const qsizetype before = bus.log().size();
        QCOMPARE(readChip(0, address, count).toHex(), data.toHex());
        QCOMPARE(bus.log().mid(before).join(' '), reads);
    }

    // An SMBus block read whose reply holds fewer bytes than asked fails
    // with a line that says so; the chip did answer.
    void reportsAShortBlock_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("4 of 8")
            << 4 << 8
            << QByteArray("reading 8 bytes at 0x00: device 0xA0 (0x50 on i2c-5) answered with 4 bytes instead of 8");
        QTest::newRow("none of 8")
            << 0 << 8
            << QByteArray("reading 8 bytes at 0x00: device 0xA0 (0x50 on i2c-5) answered with 0 bytes instead of 8");
        QTest::newRow("16 of a 32-byte block")
            << 16 << 40
            << QByteArray("reading 32 bytes at 0x00: device 0xA0 (0x50 on i2c-5) answered with 16 bytes instead "
                          "of 32");
    }

    void reportsAShortBlock()
    {
        QFETCH(int, limit);
        QFETCH(int, count);
        QFETCH(QByteArray, line);
        Bench &bench = start();
        EmulatedBus &bus = bench.bus(5);
        bus.funcs = kSmbusOnly;
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        bus.smbusReplyLimit = uint8_t(limit);

        const QList<QByteArray> lines = linesOf(stderrOf([&] { QCOMPARE(readChip(0, 0x00, count), "(failed)"); }));
        QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: QXI_ReadI2C: adapter 0: " + line
                                          + " (the adapter's SMBus block read came back short)"});
        bus.smbusReplyLimit = I2C_SMBUS_BLOCK_MAX;
        QCOMPARE(stderrOf([&] { QCOMPARE(readChip(0, 0x00, count).size(), count); }), QByteArray());
    }

    // Configuring needs plain I2C or SMBus I2C-block reads and writes; the
    // clock is set where the adapter lets it be set, and said once to be
    // fixed where not.
    void configuresTheChannel_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qulonglong>("funcs");
        QTest::addColumn<QByteArray>("diagnostic");
        QTest::addColumn<QByteArray>("clock"); // the FT260's afterwards
        const QByteArray fixed = "Tarvik_Driver: i2c-12: the bus clock is fixed by its kernel driver; "
                                 "400000 Hz is not set (the driver's own rate applies)\n";
        QTest::newRow("FT260: clock set") << 0 << qulonglong(I2C_FUNC_I2C) << QByteArray() << QByteArray("400\n");
        QTest::newRow("FT260 over SMBus") << 0 << qulonglong(kSmbusOnly) << QByteArray() << QByteArray("400\n");
        QTest::newRow("i2c-tiny-usb: clock fixed") << 1 << qulonglong(I2C_FUNC_I2C) << fixed << QByteArray("100\n");
        QTest::newRow("block reads only")
            << 0 << qulonglong(I2C_FUNC_SMBUS_READ_I2C_BLOCK)
            << QByteArray("Tarvik_Driver: QXI_ConfigureI2C: adapter 0: i2c-5 offers neither plain I2C "
                          "transfers nor SMBus I2C-block reads and writes (I2C_FUNCS 0x04000000)\n")
            << QByteArray("100\n");
        QTest::newRow("byte data only")
            << 1 << qulonglong(I2C_FUNC_SMBUS_BYTE_DATA)
            << QByteArray("Tarvik_Driver: QXI_ConfigureI2C: adapter 1: i2c-12 offers neither plain I2C "
                          "transfers nor SMBus I2C-block reads and writes (I2C_FUNCS 0x00180000)\n")
            << QByteArray("100\n");
    }

    void configuresTheChannel()
    {
        QFETCH(int, index);
        QFETCH(qulonglong, funcs);
        QFETCH(QByteArray, diagnostic);
        QFETCH(QByteArray, clock);
        Bench &bench = start();
        bench.bus(index == 0 ? 5 : 12).funcs = funcs;
        QCOMPARE(QXI_OpenDevice(1, index, 0), 0);

        const QXI_I2CConfig config = configFor(400000);
        int32_t result = -1;
        QCOMPARE(stderrOf([&] { result = QXI_ConfigureI2C(1, index, 0, &config); }), diagnostic);
        const bool configured = !diagnostic.contains("QXI_ConfigureI2C");
        QCOMPARE(result == 0, configured);
        QFile file(QString::fromLocal8Bit(bench.ft260Clock()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), clock);
        if (configured) // said once only
            QCOMPARE(stderrOf([&] { QCOMPARE(QXI_ConfigureI2C(1, index, 0, &config), 0); }), QByteArray());
    }

    // Each kernel driver has its own errno for a missing acknowledge, and
    // the same errno means something else with another driver: only the
    // driver's own is called a missing acknowledge.
    void tellsAMissingAcknowledgeByTheDriver_data()
    {
        QTest::addColumn<QByteArray>("driver");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("noAcknowledge");
        QTest::newRow("cp2112, ETIMEDOUT") << QByteArray("cp2112") << ETIMEDOUT << true;
        QTest::newRow("cp2112, EIO") << QByteArray("cp2112") << EIO << false;
        QTest::newRow("ft260, EIO") << QByteArray("ft260") << EIO << true;
        QTest::newRow("ft260, ETIMEDOUT") << QByteArray("ft260") << ETIMEDOUT << false;
        QTest::newRow("mcp2221, ENXIO") << QByteArray("mcp2221") << ENXIO << true;
        QTest::newRow("mcp2221, EIO") << QByteArray("mcp2221") << EIO << false;
        QTest::newRow("mcp2221, ETIMEDOUT") << QByteArray("mcp2221") << ETIMEDOUT << false;
        QTest::newRow("i2c-tiny-usb, ENXIO") << QByteArray("i2c-tiny-usb") << ENXIO << true;
        QTest::newRow("i2c-tiny-usb, EIO") << QByteArray("i2c-tiny-usb") << EIO << false;
        QTest::newRow("i2c-diolan-u2c, ENXIO") << QByteArray("i2c-diolan-u2c") << ENXIO << true;
        QTest::newRow("i2c-diolan-u2c, ETIMEDOUT") << QByteArray("i2c-diolan-u2c") << ETIMEDOUT << false;
    }

    void tellsAMissingAcknowledgeByTheDriver()
    {
        QFETCH(QByteArray, driver);
        QFETCH(int, error);
        QFETCH(bool, noAcknowledge);
        Bench &bench = start();
        bench.linkDriver(5, driver);
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        EmulatedBus &bus = bench.bus(5);
        bus.chipPresent = false;
        bus.noAckErrno = error;

        const QList<QByteArray> lines = linesOf(stderrOf([] { QCOMPARE(readChip(0, 0x00, 8), "(failed)"); }));
        const QByteArray head = "Tarvik_Driver: QXI_ReadI2C: adapter 0: reading 8 bytes at 0x00";
        const QByteArray reason = std::strerror(error);
        QCOMPARE(lines,
                 QList<QByteArray>{noAcknowledge ? head + ": no acknowledge from device 0xA0 (0x50 on i2c-5): " + reason
                                                       + " (is the EEPROM connected, powered and at this "
                                                         "address?)"
                                                 : head + " on i2c-5 failed: " + reason});
    }

    // A CP2112's driver gives up on a read that outlasts its status polls
    // (about a hundred bytes at 100 kHz), and on the chip's revision 1
    // refuses every write-then-read in one transfer. Reads fall back, once
    // for the bus, to 32-byte pieces or to SMBus I2C-block reads, say so
    // once, and get the bytes; the next read goes in that form at once.
    void readsDespiteACp2112sLimits_data()
    {
        QTest::addColumn<int>("revision");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first"); // the bus's log of the first read
        QTest::addColumn<QString>("again"); // and of the next one
        QTest::addColumn<QByteArray>("line");
        const QString whole = "R00:32 R20:32 R40:32 R60:32 R80:32 RA0:32 RC0:32 RE0:32";
        const QString from90 = "R90:32 RB0:32 RD0:32 RF0:16 R00:32 R20:32 R40:32 R60:32 R80:16";
        const QByteArray timedOut = "Tarvik_Driver: i2c-3: a read of %1 bytes timed out in its kernel driver "
                                    "(cp2112); reading in pieces of at most 32 bytes from now on\n";
        const QByteArray refused = "Tarvik_Driver: i2c-3: its kernel driver (cp2112) refuses a write-then-read "
                                   "in one transfer (Operation not supported); reading with SMBus I2C-block "
                                   "reads of up to 32 bytes from now on\n";
        QTest::newRow("revision 2, pomvale's eight") << 2 << 0x00 << 8 << "R00:8"
                                                     << "R00:8" << QByteArray();
        QTest::newRow("revision 2, a hundred") << 2 << 0x00 << 100 << "R00:100"
                                               << "R00:100" << QByteArray();
        QTest::newRow("revision 2, all 256 at 0")
            << 2 << 0x00 << 256 << "~R00:256 " + whole << whole << QByteArray(timedOut).replace("%1", "256");
        QTest::newRow("revision 2, 256 at 0x90") << 2 << 0x90 << 256 << "~R90:112 R90:32 " + from90.mid(7) << from90
                                                 << QByteArray(timedOut).replace("%1", "112");
        QTest::newRow("revision 1, pomvale's eight") << 1 << 0x00 << 8 << "R00:8"
                                                     << "R00:8" << refused;
        QTest::newRow("revision 1, all 256 at 0") << 1 << 0x00 << 256 << whole << whole << refused;
        QTest::newRow("revision 1, 256 at 0x90") << 1 << 0x90 << 256 << from90 << from90 << refused;
    }

    void readsDespiteACp2112sLimits()
    {
        QFETCH(int, revision);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, again);
        QFETCH(QByteArray, line);
        m_bench.reset();
        m_bench = std::make_unique<Bench>(false);
        EmulatedBus &bus = m_bench->addCp2112(3, "1-6", revision);
        startBench({{"TARVIK_BACKEND", "linux"}});
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        const QByteArray data = pattern(count);
        QVERIFY(writeChip(0, address, data));

        qsizetype before = bus.log().size();
        QByteArray read;
        QCOMPARE(stderrOf([&] { read = readChip(0, address, count); }), line);
        QCOMPARE(read.toHex(), data.toHex());
        QCOMPARE(bus.log().mid(before).join(' '), first);

        before = bus.log().size();
        QCOMPARE(stderrOf([&] { read = readChip(0, address, count); }), QByteArray());
        QCOMPARE(read.toHex(), data.toHex());
        QCOMPARE(bus.log().mid(before).join(' '), again);
    }

    // While a kernel driver (at24) holds the chip's address, i2c-dev refuses
    // to choose it for SMBus transfers, and the failure says how to free it;
    // also where SMBus reads are only the fallback of a CP2112 revision 1,
    // whose writes (plain I2C transfers, which the kernel does not refuse)
    // still go through.
    void explainsAChipClaimedByAKernelDriver_data()
    {
        QTest::addColumn<bool>("cp2112");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QList<QByteArray>>("readLines");
        const QByteArray claimed = "device 0xA0 (0x50 on i2c-3) is claimed by a kernel driver; unbind it first (see "
                                   "/sys/bus/i2c/devices/3-0050/driver)";
        const QByteArray read = "Tarvik_Driver: QXI_ReadI2C: adapter 0: " + claimed;
        QTest::newRow("SMBus adapter") << false << false << QList<QByteArray>{read};
        QTest::newRow("CP2112 revision 1, SMBus reads as the fallback")
            << true << true
            << QList<QByteArray>{"Tarvik_Driver: i2c-3: its kernel driver (cp2112) refuses a write-then-read in one "
                                 "transfer (Operation not supported); reading with SMBus I2C-block reads of up to 32 "
                                 "bytes from now on",
                                 read};
    }

    void explainsAChipClaimedByAKernelDriver()
    {
        QFETCH(bool, cp2112);
        QFETCH(bool, writes);
        QFETCH(QList<QByteArray>, readLines);
        m_bench.reset();
        m_bench = std::make_unique<Bench>(false);
        EmulatedBus &bus = m_bench->addCp2112(3, "1-6", 1);
        if (!cp2112)
            bus.funcs = kSmbusOnly;
        startBench({{"TARVIK_BACKEND", "linux"}});
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        bus.claimedByDriver = true;

        bool written = false;
        const QList<QByteArray> writeLines = linesOf(stderrOf([&] { written = writeChip(0, 0x00, pattern(8)); }));
        QCOMPARE(written, writes);
        if (!writes)
            QCOMPARE(writeLines,
                     QList<QByteArray>{QByteArray(readLines.last()).replace("QXI_ReadI2C", "QXI_WriteI2C")});
        QCOMPARE(linesOf(stderrOf([] { QCOMPARE(readChip(0, 0x00, 8), "(failed)"); })), readLines);

        bus.claimedByDriver = false; // unbound: the next transfers work
        QCOMPARE(stderrOf([] {
                     QVERIFY(writeChip(0, 0x00, pattern(8)));
                     QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
                 }),
                 QByteArray());
    }

    // A long read that times out because no chip answers fails as a
    // missing acknowledge, and the smaller pieces are not kept for the bus.
    void keepsNoFallbackThatDidNotHelp()
    {
        m_bench.reset();
        m_bench = std::make_unique<Bench>(false);
        EmulatedBus &bus = m_bench->addCp2112(3, "1-6", 2);
        startBench({{"TARVIK_BACKEND", "linux"}});
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        bus.chipPresent = false;
        QCOMPARE(linesOf(stderrOf([] { QCOMPARE(readChip(0, 0x00, 256), "(failed)"); })),
                 QList<QByteArray>{"Tarvik_Driver: QXI_ReadI2C: adapter 0: reading 32 bytes at 0x00: no acknowledge "
                                   "from device 0xA0 (0x50 on i2c-3): Connection timed out (is the EEPROM connected, "
                                   "powered and at this address?)"});
        bus.chipPresent = true;
        const qsizetype before = bus.log().size();
        QCOMPARE(linesOf(stderrOf([] { QCOMPARE(readChip(0, 0x00, 100).size(), 100); })), QList<QByteArray>());
        QCOMPARE(bus.log().mid(before), QStringList{"R00:100"});
    }

    // Before its first acknowledge poll a write waits as long as a 24C02's
    // write cycle lasts, so that a chip within its datasheet answers the
    // first poll: no unanswered polls, which hid-ft260 would log each.
    void waitsForTheWriteCycleBeforePolling()
    {
        Bench &bench = start();
        EmulatedBus &bus = bench.bus(5);
        bus.writeCycleTime = std::chrono::microseconds(4500);
        stderrOf([] { QVERIFY(openAndConfigure(0)); });
        QVERIFY(writeChip(0, 0x00, pattern(64)));
        QCOMPARE(pagesWritten(bus.log()).size(), 8);
        QCOMPARE(bus.log().filter(QRegularExpression("^-")), QStringList());
        QCOMPARE(readChip(0, 0x00, 64).toHex(), pattern(64).toHex());
    }

    // A failed open says what the user can do about it.
    void explainsAFailedOpen_data()
    {
        QTest::addColumn<QByteArray>("buses");
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no node") << QByteArray() << QByteArray("remove")
                                 << QByteArray("cannot open /dev/i2c-5: No such file or directory (is the i2c-dev "
                                               "module loaded? sudo modprobe i2c-dev)");
        QTest::newRow("refused") << QByteArray() << QByteArray("chmod")
                                 << QByteArray("cannot open /dev/i2c-5: Permission denied (pomvale's package "
                                               "installs the udev rule 60-pomvale.rules, which gives the user at "
                                               "the desktop access: is the package installed, and was the adapter "
                                               "plugged in after that? Without a desktop seat, give the USB buses' "
                                               "nodes to the group i2c with a rule of your own and join that "
                                               "group; see FILES in pomvale(1), or docs/adapters.md in "
                                               "pomvale's source)");
        QTest::newRow("refused, not an adapter's bus")
            << QByteArray("0") << QByteArray("chmod")
            << QByteArray("cannot open /dev/i2c-0: Permission denied (i2c-0 is not a USB-to-I2C adapter's bus, "
                          "which alone pomvale's udev rule gives the user; give its node to a group with a rule of "
                          "your own and join that group; see FILES in pomvale(1))");
        QTest::newRow("no such bus") << QByteArray("77") << QByteArray()
                                     << QByteArray("cannot open /dev/i2c-77: No such file or directory (there is "
                                                   "no I2C bus 77; i2cdetect -l lists the buses)");
    }

    void explainsAFailedOpen()
    {
        QFETCH(QByteArray, buses);
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, line);
        Bench &bench = start();
        if (!buses.isNull())
            qputenv("TARVIK_I2C_BUSES", buses);
        if (setup == "remove")
            bench.removeNode(5);
        const QByteArray node = bench.real("/dev/i2c-" + (buses.isNull() ? QByteArray("5") : buses));
        if (setup == "chmod")
            QVERIFY(::chmod(node, 0) == 0);

        int32_t result = 0;
        const QByteArray output = stderrOf([&] {
            auto open = [&] { result = QXI_OpenDevice(1, 0, 0); };
            if (setup == "chmod")
                withoutPermissionOverride(open);
            else
                open();
        });
        QVERIFY(result != 0);
        QCOMPARE(output, "Tarvik_Driver: QXI_OpenDevice: adapter 0: " + line + "\n");
    }
};

#else

// Built without umockdev: nothing to run the bench on.
class TestTarvikLinux : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoUmockdevBench()); }
    void tests() {}
};

#endif

QTEST_GUILESS_MAIN(TestTarvikLinux)
#include "tst_tarvik_linux.moc"
