// SPDX-License-Identifier: MIT
// The ch341 backend through the driver's operations, on a bench that
// umockdev fakes for this process: CH341A adapters in sysfs with their
// /dev/bus/usb/BBB/DDD nodes, whose usbdevfs ioctls (the URBs libusb submits
// and reaps) an emulated chip answers: the I2C stream commands go to a model
// of the chip with a 24C02 behind it. Runs under umockdev's preload library
// (ctest starts it through umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_CH341)

#include "board_info_check.h"
#include "ch341/tests/ch341_bench.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace tarvik::testing;
using namespace tarvik::ch341;
using tarvik::Eeprom24C02;

namespace {

QByteArray contentsOf(EmulatedCh341 &adapter)
{
    return adapter.withChip([](Ch341Chip &chip) {
        const auto &cells = chip.eeprom().contents();
        return QByteArray(reinterpret_cast<const char *>(cells.data()), qsizetype(cells.size()));
    });
}

} // namespace

class TestTarvikCh341 : public QObject
{
    Q_OBJECT

    std::unique_ptr<Bench> m_bench;

    // A fresh bench with the usual adapters (unless told otherwise), and
    // the driver started afresh with TARVIK_BACKEND=ch341.
    Bench &start(bool withAdapters = true)
    {
        m_bench.reset();
        m_bench = std::make_unique<Bench>();
        if (withAdapters) {
            m_bench->addAdapter(kOnBus2);
            m_bench->addAdapter(kPort3);
            m_bench->addOtherDevice(kSerialMode);
            m_bench->addAdapter(kPort1);
        }
        startBench({{"TARVIK_BACKEND", "ch341"}});
        return *m_bench;
    }

    // The bench's adapter that the driver counts as index 0 (bus 1 port 1).
    EmulatedCh341 &first() { return m_bench->adapter(2); }

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoCh341Bench())
            QSKIP(why);
    }

    void cleanup() { m_bench.reset(); }

    // The 1a86:5512 devices by bus, then port; the serial-mode chip is not
    // one of them. Board information from the USB descriptors.
    void countsTheAdaptersAndTheirBoards()
    {
        start();
        int32_t count = -1;
        QCOMPARE(stderrOf([&] { count = QXI_CountDevices(1); }), QByteArray());
        QCOMPARE(count, 3);

        const ExpectedBoard expected[] = {
            {"CH341A USB-I2C adapter (1a86:5512)", "00030004", QByteArray("A7\0\0\0\0\0\0\0\0\0\0", 12)},
            {"USB-I2C programmer", "00030004", "CH341A123456"},
            {"CH341A USB-I2C adapter (1a86:5512)", "000a0004", QByteArray(12, '\0')},
        };
        for (int32_t i = 0; i < count; ++i) {
            compareBoardInfo(i, expected[i]);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The USB strings are the device's to choose: a control character in
    // them shows escaped, so it cannot break a line of the log or plant one.
    void escapesControlsInItsStrings()
    {
        start(false);
        m_bench->addAdapter({"1-1", 1, 2, kProductId, 0x0304, "USB-I2C\r\n=== RER_x ===\x1b[2J", "S\n1"});
        QCOMPARE(QXI_CountDevices(1), 1);
        QXI_BoardInfo info;
        std::memset(&info, 0x55, sizeof info);
        QCOMPARE(QXI_QueryBoardInfo(0, &info), 0);
        QCOMPARE(QByteArray(info.productName), QByteArray("USB-I2C\\r\\n=== RER_x ===\\x1b[2J"));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.serialNumber), 12),
                 QByteArray("S\\n1\0\0\0\0\0\0\0\0", 12));
    }

    void saysWhenThereIsNone()
    {
        start(false);
        m_bench->addOtherDevice(kSerialMode);
        int32_t count = -1;
        QCOMPARE(stderrOf([&] { count = QXI_CountDevices(1); }),
                 QByteArray("Tarvik_Driver: no CH341A adapter found (no USB device 1a86:5512; lsusb lists the "
                            "devices: one that shows 1a86:5523 is in serial mode)\n"));
        QCOMPARE(count, 0);
    }

    // n bytes written at m land at m to m + n - 1, wrapping from 0xFF to
    // 0x00, and read back alike, in as many reads as the chip's packets
    // need, split where the address wraps.
    void writesAndReadsBack_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("reads");
        QTest::newRow("pomvale's eight at 0") << 0x00 << 8 << 1;
        QTest::newRow("one, last cell") << 0xFF << 1 << 1;
        QTest::newRow("past 0xFF, split there") << 0xFB << 10 << 2;
        QTest::newRow("one packet's worth") << 0x10 << 29 << 1;
        QTest::newRow("one more") << 0x10 << 30 << 2;
        QTest::newRow("whole chip from 0x83") << 0x83 << 256 << 10; // 125 bytes to 0xFF, 131 from 0x00
    }

    void writesAndReadsBack()
    {
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(int, reads);
        start();
        QVERIFY(openAndConfigure(0));

        const QByteArray data = pattern(count);
        QByteArray expected(256, char(0xFF));
        for (int i = 0; i < count; ++i)
            expected[(address + i) % 256] = data[i];
        QCOMPARE(stderrOf([&] { QVERIFY(writeChip(0, address, data)); }), QByteArray());
        QCOMPARE(contentsOf(first()).toHex(), expected.toHex());

        const qsizetype before = first().log().size();
        QCOMPARE(readChip(0, address, count).toHex(), data.toHex());
        const QStringList log = first().log().mid(before);
        QCOMPARE(log.filter(QRegularExpression("^R")).size(), reads);
        QVERIFY2(log.filter(QRegularExpression("^[-?]")).isEmpty(), qPrintable(log.join(' ')));
    }

    // Each piece of a write stays inside one EEPROM page and one packet.
    void splitsAtPageBoundaries_data()
    {
        QTest::addColumn<QByteArray>("pageSize"); // null: not set
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("pages");
        QTest::newRow("8, mid-page") << QByteArray() << 0x05 << 20 << "W05:3 W08:8 W10:8 W18:1";
        QTest::newRow("8, wrapping") << QByteArray() << 0xFC << 8 << "WFC:4 W00:4";
        QTest::newRow("8, one page") << QByteArray() << 0x08 << 8 << "W08:8";
        QTest::newRow("4") << QByteArray("4") << 0x05 << 9 << "W05:3 W08:4 W0C:2";
        QTest::newRow("16: pieces of a packet's 8") << QByteArray("16") << 0x05 << 20 << "W05:3 W08:8 W10:8 W18:1";
    }

    void splitsAtPageBoundaries()
    {
        QFETCH(QByteArray, pageSize);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QString, pages);
        start();
        if (!pageSize.isNull())
            qputenv("TARVIK_PAGE_SIZE", pageSize);
        QVERIFY(openAndConfigure(0));
        const QByteArray data = pattern(count);
        QVERIFY(writeChip(0, address, data));
        QCOMPARE(pagesWritten(first().log()).join(' '), pages);
        QCOMPARE(readChip(0, address, count).toHex(), data.toHex());
    }

    // After each page the write waits until the chip answers again, so
    // the next page and the next call find it ready; a chip that never
    // does fails the write after the bounded wait, before the next page.
    void pollsForTheAcknowledge_data()
    {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("write cycle ends") << false;
        QTest::newRow("never ready") << true;
    }

    void pollsForTheAcknowledge()
    {
        QFETCH(bool, stuck);
        start();
        first().withChip([&](Ch341Chip &chip) { chip.stuckBusy = stuck; });
        QVERIFY(openAndConfigure(0));

        bool written = false;
        QElapsedTimer timer;
        timer.start();
        const QList<QByteArray> lines = linesOf(stderrOf([&] { written = writeChip(0, 0x00, pattern(16)); }));
        const QStringList log = first().log();
        if (stuck) {
            QVERIFY(!written);
            QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 0: device 0xA0 still busy "
                                              "25 ms after writing the page at 0x00"});
            QCOMPARE(pagesWritten(log), QStringList{"W00:8"});
            QVERIFY2(timer.elapsed() < 1000, "the wait is bounded");
            return;
        }
        QVERIFY(written);
        QCOMPARE(lines, QList<QByteArray>());
        QCOMPARE(pagesWritten(log), (QStringList{"W00:8", "W08:8"}));
        QVERIFY2(log.contains("-P"), qPrintable(log.join(' ')));  // it did wait
        QVERIFY(log.filter(QRegularExpression("^-W")).isEmpty()); // never into a busy chip
        QCOMPARE(readChip(0, 0x00, 16).toHex(), pattern(16).toHex());
    }

    // A missing acknowledge fails the call with one line, under either
    // reading of how the chip reports it: with a status byte (the device
    // at another address does not answer), or not at all (then no write or
    // read can be confirmed, and each fails after the USB timeout rather
    // than passing unchecked). Once the device answers, transfers work
    // without a new scan.
    void failsWithoutAnAcknowledge_data()
    {
        QTest::addColumn<int>("devAddr");
        QTest::addColumn<bool>("reportsAck");
        QTest::addColumn<QByteArray>("writeCause");
        QTest::addColumn<QByteArray>("readCause");
        auto noAck = [](const char *device) {
            return ": no acknowledge from device " + QByteArray(device)
                   + " (is the EEPROM connected, powered and at this address?)";
        };
        QTest::newRow("status byte, no device at 0xA2") << 0xA2 << true << noAck("0xA2") << noAck("0xA2");
        QTest::newRow("status byte, no device at 0xAE") << 0xAE << true << noAck("0xAE") << noAck("0xAE");
        const QByteArray failed = " on the CH341A on bus 1 port 1 failed: ";
        QTest::newRow("no acknowledge reported")
            << 0xA0 << false << failed + "reading the answer: no answer from the adapter within 300 ms"
            << failed + "the adapter answered 8 bytes instead of 11 (is it a CH341A in I2C mode?)";
    }

    void failsWithoutAnAcknowledge()
    {
        QFETCH(int, devAddr);
        QFETCH(bool, reportsAck);
        QFETCH(QByteArray, writeCause);
        QFETCH(QByteArray, readCause);
        start();
        QVERIFY(openAndConfigure(0));
        first().withChip([&](Ch341Chip &chip) {
            chip.ackReport = reportsAck ? Ch341Chip::AckReport::StatusByte : Ch341Chip::AckReport::None;
        });

        for (bool write : {true, false}) {
            bool failed = false;
            QElapsedTimer timer;
            timer.start();
            const QList<QByteArray> lines = linesOf(stderrOf([&] {
                failed = write ? !writeChip(0, 0x00, pattern(8), devAddr) : readChip(0, 0x00, 8, devAddr) == "(failed)";
            }));
            QVERIFY(failed);
            QVERIFY2(timer.elapsed() < 2000, "bounded by the USB timeout");
            QCOMPARE(lines.size(), 1);
            const QByteArray head = write ? "Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00"
                                          : "Tarvik_Driver: QXI_ReadI2C: adapter 0: reading 8 bytes at 0x00";
            QCOMPARE(lines[0], head + (write ? writeCause : readCause));
        }
        if (reportsAck) // else the EEPROM did take the data, unconfirmed
            QCOMPARE(contentsOf(first()), QByteArray(256, char(0xFF)));

        first().withChip([&](Ch341Chip &chip) {
            chip.ackReport = Ch341Chip::AckReport::StatusByte;
            chip.idle(Eeprom24C02::kWriteCycle); // of the write that went through unconfirmed
        });
        const QByteArray output = stderrOf([] {
            QVERIFY(writeChip(0, 0x00, pattern(8)));
            QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
        });
        QCOMPARE(output, QByteArray());
    }

    // A byte after the device address that the EEPROM does not acknowledge
    // fails the call with a line naming it, in a write's memory address or
    // any of its data bytes (the last one too) and in the memory address of
    // a read; nothing is written. The next call works.
    void failsWhenAByteIsRefused_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("refusedByte");
        QTest::addColumn<QByteArray>("what");
        QTest::newRow("write, memory address") << true << 0 << QByteArray("the memory address");
        QTest::newRow("write, first data byte") << true << 1 << QByteArray("data byte 0");
        QTest::newRow("write, last data byte") << true << 8 << QByteArray("data byte 7");
        QTest::newRow("read, memory address") << false << 0 << QByteArray("the memory address");
    }

    void failsWhenAByteIsRefused()
    {
        QFETCH(bool, write);
        QFETCH(int, refusedByte);
        QFETCH(QByteArray, what);
        start();
        QVERIFY(openAndConfigure(0));
        first().withChip([&](Ch341Chip &chip) { chip.refusedByte = refusedByte; });

        bool failed = false;
        const QList<QByteArray> lines = linesOf(
            stderrOf([&] { failed = write ? !writeChip(0, 0x00, pattern(8)) : readChip(0, 0x00, 8) == "(failed)"; }));
        QVERIFY(failed);
        const QByteArray head = write ? "Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00"
                                      : "Tarvik_Driver: QXI_ReadI2C: adapter 0: reading 8 bytes at 0x00";
        QCOMPARE(lines, QList<QByteArray>{head + ": device 0xA0 did not acknowledge " + what});
        QCOMPARE(contentsOf(first()), QByteArray(256, char(0xFF)));

        first().withChip([](Ch341Chip &chip) { chip.refusedByte = -1; });
        QCOMPARE(stderrOf([] {
                     QVERIFY(writeChip(0, 0x00, pattern(8)));
                     QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
                 }),
                 QByteArray());
    }

    // The chip model's EEPROM, as the real part, starts its write cycle
    // only at a stop after a data byte: data ended by a repeated start is
    // dropped, and the read that follows finds the chip ready.
    void modelDropsDataEndedByARepeatedStart()
    {
        Ch341Chip chip;
        const uint8_t packet[] = {kI2CStream, kStart, kOut, 0xA0, kOut, 0x10,  kOut,
                                  0x42,       kStart, kOut, 0xA1, kIn,  kStop, kEnd};
        chip.receive(packet);
        QCOMPARE(chip.log(), (std::vector<std::string>{"~W10:1", "R11:1"}));
        QCOMPARE(chip.eeprom().contents()[0x10], uint8_t(0xFF));
        QVERIFY(!chip.eeprom().busy());
    }

    // The chip model answers each command packet with a bulk IN packet of
    // its own, as the chip does, even when two came in one transfer.
    void modelAnswersEachPacketApart()
    {
        Ch341Chip chip;
        std::vector<uint8_t> transfer(2 * kPacketSize, kEnd);
        for (size_t at : {size_t(0), kPacketSize}) {
            const uint8_t probe[] = {kI2CStream, kStart, kOut, 0xA0, kStop, kEnd};
            std::copy(std::begin(probe), std::end(probe), transfer.begin() + ptrdiff_t(at));
        }
        chip.receive(transfer);
        QCOMPARE(chip.take(kPacketSize).size(), size_t(1));
        QCOMPARE(chip.take(kPacketSize).size(), size_t(1));
        QVERIFY(!chip.hasAnswer());
    }

    // An answer that comes after the timeout fails its call, and is
    // dropped rather than taken for the next call's.
    void dropsALateAnswer()
    {
        start();
        QVERIFY(openAndConfigure(0));
        first().answerLate(1);
        const QList<QByteArray> lines = linesOf(stderrOf([] { QVERIFY(!writeChip(0, 0x00, pattern(8))); }));
        QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 0: writing 8 bytes at 0x00 on the "
                                          "CH341A on bus 1 port 1 failed: reading the answer: no answer from the "
                                          "adapter within 300 ms"});
        first().withChip([](Ch341Chip &chip) { chip.idle(Eeprom24C02::kWriteCycle); });
        QCOMPARE(stderrOf([] { QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex()); }), QByteArray());
    }

    // A device that goes on sending after a failed call is not drained for
    // ever: the next call gives up after a bounded number of packets and
    // time, and says so; once it stops, calls work again.
    void boundsTheDrainOfADeviceThatKeepsSending()
    {
        start();
        QVERIFY(openAndConfigure(0));
        first().answerLate(1);
        stderrOf([] { QVERIFY(!writeChip(0, 0x00, pattern(8))); }); // leaves an answer to drain
        first().keepSending(true);

        QElapsedTimer timer;
        timer.start();
        const QList<QByteArray> lines = linesOf(stderrOf([] { QCOMPARE(readChip(0, 0x00, 8), "(failed)"); }));
        QVERIFY2(timer.elapsed() < 2000, "the drain is bounded");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression("^Tarvik_Driver: QXI_ReadI2C: adapter 0: reading 8 bytes at 0x00 on the CH341A "
                                    "on bus 1 port 1 failed: discarding a late answer: the adapter kept sending; "
                                    "gave up after [0-9]+ packets \\(at most 64 packets or 250 ms are "
                                    "discarded\\)$")
                     .match(QString::fromLatin1(lines[0]))
                     .hasMatch(),
                 lines[0].constData());

        first().keepSending(false);
        first().withChip([](Ch341Chip &chip) { chip.idle(Eeprom24C02::kWriteCycle); });
        QCOMPARE(stderrOf([] { QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex()); }), QByteArray());
    }

    // The chip's rate for 400 kHz, the nearest slower one otherwise (said
    // once), and its slowest below that.
    void setsTheClock_data()
    {
        QTest::addColumn<int>("clock");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QByteArray>("diagnostic");
        const QByteArray none;
        auto noted = [](const char *asked, const char *used) {
            return "Tarvik_Driver: CH341A on bus 1 port 1: the chip has no " + QByteArray(asked) + " Hz setting; using "
                   + used + " Hz (it offers 20, 100, 400 and 750 kHz)\n";
        };
        QTest::newRow("400 kHz") << 400000 << 2 << none;
        QTest::newRow("100 kHz") << 100000 << 1 << none;
        QTest::newRow("750 kHz") << 750000 << 3 << none;
        QTest::newRow("300 kHz") << 300000 << 1 << noted("300000", "100000");
        QTest::newRow("1 MHz") << 1000000 << 3 << noted("1000000", "750000");
        QTest::newRow("10 kHz") << 10000 << 0 << noted("10000", "20000");
    }

    void setsTheClock()
    {
        QFETCH(int, clock);
        QFETCH(int, speed);
        QFETCH(QByteArray, diagnostic);
        start();
        QCOMPARE(QXI_OpenDevice(1, 0, 0), 0);
        const QXI_I2CConfig config = configFor(uint32_t(clock));
        QCOMPARE(stderrOf([&] { QCOMPARE(QXI_ConfigureI2C(1, 0, 0, &config), 0); }), diagnostic);
        QCOMPARE(first().withChip([](Ch341Chip &chip) { return chip.speed(); }), speed);
        QCOMPARE(stderrOf([&] { QCOMPARE(QXI_ConfigureI2C(1, 0, 0, &config), 0); }), QByteArray());
    }

    // A failed open says what the user can do about it; a kernel driver
    // on the interface is detached, with a line saying so.
    void explainsAFailedOpen_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("line");
        const QByteArray head = "Tarvik_Driver: QXI_OpenDevice: adapter 0: cannot ";
        QTest::newRow("permission denied")
            << QByteArray("chmod")
            << head
                   + "open the CH341A on bus 1 port 1 (/dev/bus/usb/001/002): Access denied (insufficient "
                     "permissions) (LIBUSB_ERROR_ACCESS); pomvale's package installs the udev rule "
                     "60-pomvale.rules, which gives the user at the desktop access: is the package installed, "
                     "and was the adapter plugged in after that? Without a desktop seat, give the adapter to a "
                     "group with a rule such as SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1a86\", "
                     "ATTR{idProduct}==\"5512\", GROUP=\"plugdev\", MODE=\"0660\" and join that group; see "
                     "FILES in pomvale(1), or docs/adapters.md in pomvale's source";
        QTest::newRow("busy")
            << QByteArray("claimed")
            << head
                   + "claim interface 0 of the CH341A on bus 1 port 1 (/dev/bus/usb/001/002): Resource busy "
                     "(LIBUSB_ERROR_BUSY); another program is using the adapter (close it first)";
        QTest::newRow("kernel driver")
            << QByteArray("driver")
            << QByteArray("Tarvik_Driver: CH341A on bus 1 port 1: detaching the kernel driver \"i2c-ch341-usb\" "
                          "from interface 0 so that this library can drive the adapter");
    }

    void explainsAFailedOpen()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, line);
        Bench &bench = start();
        if (setup == "chmod")
            QVERIFY(::chmod(bench.real(Bench::node(kPort1)), 0) == 0);
        if (setup == "claimed")
            first().claimElsewhere(true);
        if (setup == "driver") {
            first().bindKernelDriver("i2c-ch341-usb");
            bench.linkDriver(kPort1, "i2c-ch341-usb");
        }

        int32_t result = -1;
        const QByteArray output = stderrOf([&] {
            auto open = [&] { result = QXI_OpenDevice(1, 0, 0); };
            if (setup == "chmod")
                withoutPermissionOverride(open);
            else
                open();
        });
        QCOMPARE(output, line + "\n");
        QCOMPARE(result == 0, setup == "driver");
        if (setup == "driver")
            QCOMPARE(first().kernelDriver(), QByteArray());
    }

    // Unplugged in the middle of a write: that call and every later one
    // fail with a line until the next scan; plugged in again and scanned,
    // the adapter works.
    void goesOnAfterAnUnplug()
    {
        start();
        QVERIFY(openAndConfigure(0));
        first().unplug(true, 3); // the speed, the first page and one poll go through

        const QList<QByteArray> lines = linesOf(stderrOf([] {
            QVERIFY(!writeChip(0, 0x00, pattern(16)));
            QCOMPARE(readChip(0, 0x00, 8), QByteArray("(failed)"));
            QVERIFY(!writeChip(0, 0x00, pattern(8)));
        }));
        const QByteArray gone = "the CH341A on bus 1 port 1 is gone (unplugged?); plug it in and scan again "
                                "(Scan Open Device)";
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith("Tarvik_Driver: QXI_WriteI2C: adapter 0: ") && lines[0].endsWith(": " + gone),
                 lines[0].constData());
        QCOMPARE(lines[1], "Tarvik_Driver: QXI_ReadI2C: adapter 0: " + gone);
        QCOMPARE(lines[2], "Tarvik_Driver: QXI_WriteI2C: adapter 0: " + gone);

        first().unplug(false);
        const QByteArray output = stderrOf([] {
            QCOMPARE(QXI_CountDevices(1), 3);
            QVERIFY(openAndConfigure(0));
            QVERIFY(writeChip(0, 0x00, pattern(8)));
            QCOMPARE(readChip(0, 0x00, 8).toHex(), pattern(8).toHex());
        });
        QCOMPARE(output, QByteArray());
    }
};

#else

// Built without umockdev or libusb: nothing to run the bench on.
class TestTarvikCh341 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoCh341Bench()); }
    void tests() {}
};

#endif

QTEST_GUILESS_MAIN(TestTarvikCh341)
#include "tst_tarvik_ch341.moc"
