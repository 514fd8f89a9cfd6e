// SPDX-License-Identifier: MIT
// The ft232h backend through the driver's operations, on a bench that
// umockdev fakes for this process: FTDI chips in sysfs with their
// /dev/bus/usb/BBB/DDD nodes, whose usbdevfs ioctls (the URBs libusb
// submits and reaps for libftdi) an emulated chip answers: the MPSSE
// commands go to a model of the engine, whose pins drive an I2C bus with a
// 24C02. Runs under umockdev's preload library (ctest starts it through
// umockdev-wrapper).

#include "tarvik_testing.h"

#include <QTest>

#if defined(TARVIK_HAVE_UMOCKDEV) && defined(TARVIK_HAVE_FT232H)

#include "board_info_check.h"
#include "ft232h/tests/ft232h_bench.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <memory>

#include <sys/stat.h>

using namespace tarvik::testing;
using namespace tarvik::mpsse;
using tarvik::Eeprom24C02;

namespace {

QByteArray contentsOf(EmulatedFt232h &chip, int channel = 0)
{
    return chip.withChannel(channel, [](EmulatedFt232h::Channel &c) {
        const auto &cells = c.bus.eeprom().contents();
        return QByteArray(reinterpret_cast<const char *>(cells.data()), qsizetype(cells.size()));
    });
}

// Entries of a bus log that show a fault of the master or a transaction
// not acknowledged.
QStringList faultsIn(const QStringList &log)
{
    return log.filter(QRegularExpression("^[-?!]"));
}

} // namespace

class TestTarvikFt232h : public QObject
{
    Q_OBJECT

    std::unique_ptr<Bench> m_bench;

    // A fresh bench with the usual chips (unless told otherwise), and the
    // driver started afresh with TARVIK_BACKEND=ft232h.
    Bench &start(bool withChips = true)
    {
        m_bench.reset();
        m_bench = std::make_unique<Bench>();
        if (withChips) {
            m_bench->addAdapter(kFt4232h);
            m_bench->addAdapter(kFt232h);
            m_bench->addOtherDevice(kFt232r);
            m_bench->addAdapter(kFt2232h);
            m_bench->addOtherDevice(kFt2232d);
        }
        startBench({{"TARVIK_BACKEND", "ft232h"}});
        return *m_bench;
    }

    // The FT232H, which the driver counts as index 2.
    static constexpr int kFt232hIndex = 2;
    EmulatedFt232h &ft232h() { return m_bench->adapter(1); }

private slots:
    void initTestCase()
    {
        if (const char *why = whyNoFt232hBench())
            QSKIP(why);
    }

    void cleanup() { m_bench.reset(); }

    // The MPSSE channels by bus, then port, then channel; the chips
    // without an MPSSE are not among them. Board information from the USB
    // descriptors, control bytes of the strings escaped.
    void countsTheAdaptersAndTheirBoards()
    {
        start();
        int32_t count = -1;
        QCOMPARE(stderrOf([&] { count = QXI_CountDevices(1); }), QByteArray());
        QCOMPARE(count, 5);

        const QByteArray none(12, '\0');
        const ExpectedBoard expected[] = {
            {"FT2232H USB-I2C adapter (0403:6010) (channel A)", "00070000", none},
            {"FT2232H USB-I2C adapter (0403:6010) (channel B)", "00070000", none},
            {"Single RS232-HS", "00090000", QByteArray("FT9XK2LQ\0\0\0\0", 12)},
            {"Quad RS232-HS (channel A)", "00080000", QByteArray("FT\\x01Q7\0\0\0", 12)},
            {"Quad RS232-HS (channel B)", "00080000", QByteArray("FT\\x01Q7\0\0\0", 12)},
        };
        for (int32_t i = 0; i < count; ++i) {
            compareBoardInfo(i, expected[i]);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // An older chip under one of the product IDs is named, since lsusb
    // shows its ID.
    void saysWhenThereIsNone_data()
    {
        QTest::addColumn<bool>("withFt2232d");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("an FT232R") << false
                                   << QByteArray("Tarvik_Driver: no FT232H, FT2232H or FT4232H found (no USB device "
                                                 "0403:6014, 0403:6010 or 0403:6011; lsusb lists the devices)\n");
        QTest::newRow("an FT2232D too")
            << true
            << QByteArray("Tarvik_Driver: no FT232H, FT2232H or FT4232H found (0403:6010 on bus 1 port 4 has "
                          "bcdDevice 0x0500: an older chip such as the FT2232D, which this library does not drive; "
                          "lsusb lists the devices)\n");
    }

    void saysWhenThereIsNone()
    {
        QFETCH(bool, withFt2232d);
        QFETCH(QByteArray, line);
        start(false);
        m_bench->addOtherDevice(kFt232r);
        if (withFt2232d)
            m_bench->addOtherDevice(kFt2232d);
        int32_t count = -1;
        QCOMPARE(stderrOf([&] { count = QXI_CountDevices(1); }), line);
        QCOMPARE(count, 0);
    }

    // n bytes written at m land at m to m + n - 1, wrapping from 0xFF to
    // 0x00, and read back alike, in pieces of at most 64 bytes split where
    // the address wraps; each read is one USB transfer of commands. The
    // bus sees no fault of the master: SDA released whenever the EEPROM
    // drives it, the last byte of each read not acknowledged (else the
    // EEPROM would hold SDA at the stop), nothing left for the latency
    // timer to send.
    void writesAndReadsBack_data()
    {
        QTest::addColumn<int>("adapter");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("reads");
        QTest::newRow("pomvale's eight at 0") << kFt232hIndex << 0x00 << 8 << 1;
        QTest::newRow("one, last cell") << kFt232hIndex << 0xFF << 1 << 1;
        QTest::newRow("past 0xFF, split there") << kFt232hIndex << 0xFB << 10 << 2;
        QTest::newRow("one piece's worth") << kFt232hIndex << 0x10 << 64 << 1;
        QTest::newRow("one more") << kFt232hIndex << 0x10 << 65 << 2;
        QTest::newRow("whole chip from 0x83") << kFt232hIndex << 0x83 << 256 << 5; // 125 to 0xFF, 131 from 0x00
        QTest::newRow("FT2232H channel B") << 1 << 0x00 << 8 << 1;
        QTest::newRow("FT4232H channel A") << 3 << 0x40 << 16 << 1;
    }

    void writesAndReadsBack()
    {
        QFETCH(int, adapter);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(int, reads);
        start();
        QVERIFY(openAndConfigure(adapter));
        // Bench adapters in the order added, and the channel.
        EmulatedFt232h &chip = m_bench->adapter(adapter == 1 ? 2 : adapter == 3 ? 0 : 1);
        const int channel = adapter == 1 ? 1 : 0;

        const QByteArray data = pattern(count);
        QByteArray expected(256, char(0xFF));
        for (int i = 0; i < count; ++i)
            expected[(address + i) % 256] = data[i];
        QCOMPARE(stderrOf([&] { QVERIFY(writeChip(adapter, address, data)); }), QByteArray());
        QCOMPARE(contentsOf(chip, channel).toHex(), expected.toHex());

        const qsizetype before = chip.log(channel).size();
        const int transfers = chip.withChannel(channel, [](EmulatedFt232h::Channel &c) { return c.transfers; });
        QCOMPARE(readChip(adapter, address, count).toHex(), data.toHex());
        const QStringList log = chip.log(channel).mid(before);
        QCOMPARE(log.filter(QRegularExpression("^R")).size(), reads);
        QCOMPARE(chip.withChannel(channel, [](EmulatedFt232h::Channel &c) { return c.transfers; }) - transfers, reads);
        QCOMPARE(faultsIn(log), QStringList());
        QCOMPARE(faultsIn(chip.log(channel)).filter(QRegularExpression("^[?!]")), QStringList());
        QCOMPARE(chip.withChannel(channel, [](EmulatedFt232h::Channel &c) { return c.engine.lateFlushes(); }), 0);
        // The other channel of a dual chip is left alone.
        if (adapter == 1)
            QCOMPARE(contentsOf(chip, 0), QByteArray(256, char(0xFF)));
    }

    // Each piece of a write stays inside one EEPROM page.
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
        QVERIFY(openAndConfigure(kFt232hIndex));
        const QByteArray data = pattern(count);
        QVERIFY(writeChip(kFt232hIndex, address, data));
        QCOMPARE(pagesWritten(ft232h().log()).join(' '), pages);
        QCOMPARE(readChip(kFt232hIndex, address, count).toHex(), data.toHex());
    }

    // After each page the write waits until the chip answers again; a chip
    // that never does fails the write after the bounded wait, before the
    // next page.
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
        ft232h().withChannel(0, [&](EmulatedFt232h::Channel &c) { c.bus.stuckBusy = stuck; });
        QVERIFY(openAndConfigure(kFt232hIndex));

        bool written = false;
        QElapsedTimer timer;
        timer.start();
        const QList<QByteArray> lines =
            linesOf(stderrOf([&] { written = writeChip(kFt232hIndex, 0x00, pattern(16)); }));
        const QStringList log = ft232h().log();
        if (stuck) {
            QVERIFY(!written);
            QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 2: device 0xA0 still busy "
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
        QCOMPARE(readChip(kFt232hIndex, 0x00, 16).toHex(), pattern(16).toHex());
    }

    // A missing acknowledge fails the call with one line that names the
    // byte: the address of a device that is not there, or a data byte the
    // EEPROM refused in the middle of a write. Once the device answers,
    // transfers work without a new scan.
    void failsWithoutAnAcknowledge_data()
    {
        QTest::addColumn<int>("devAddr");
        QTest::addColumn<int>("refusedByte"); // after the address: 0 the memory address; -1: none
        QTest::addColumn<QByteArray>("writeCause");
        QTest::addColumn<QByteArray>("readCause"); // empty: the read works
        auto noAck = [](const char *device) {
            return ": no acknowledge from device " + QByteArray(device)
                   + " (is the EEPROM connected, powered and at this address?)";
        };
        QTest::newRow("no device at 0xA2") << 0xA2 << -1 << noAck("0xA2") << noAck("0xA2");
        QTest::newRow("no device at 0xAE") << 0xAE << -1 << noAck("0xAE") << noAck("0xAE");
        QTest::newRow("data byte 3 refused")
            << 0xA0 << 4 << QByteArray(": device 0xA0 did not acknowledge data byte 3") << QByteArray();
        QTest::newRow("memory address refused")
            << 0xA0 << 0 << QByteArray(": device 0xA0 did not acknowledge the memory address")
            << QByteArray(": device 0xA0 did not acknowledge the memory address");
    }

    void failsWithoutAnAcknowledge()
    {
        QFETCH(int, devAddr);
        QFETCH(int, refusedByte);
        QFETCH(QByteArray, writeCause);
        QFETCH(QByteArray, readCause);
        start();
        QVERIFY(openAndConfigure(kFt232hIndex));
        ft232h().withChannel(0, [&](EmulatedFt232h::Channel &c) { c.bus.refusedByte = refusedByte; });

        for (bool write : {true, false}) {
            if (!write && readCause.isEmpty())
                continue;
            bool failed = false;
            const QList<QByteArray> lines = linesOf(stderrOf([&] {
                failed = write ? !writeChip(kFt232hIndex, 0x00, pattern(8), devAddr)
                               : readChip(kFt232hIndex, 0x00, 8, devAddr) == "(failed)";
            }));
            QVERIFY(failed);
            QCOMPARE(lines.size(), 1);
            const QByteArray head = write ? "Tarvik_Driver: QXI_WriteI2C: adapter 2: writing 8 bytes at 0x00"
                                          : "Tarvik_Driver: QXI_ReadI2C: adapter 2: reading 8 bytes at 0x00";
            QCOMPARE(lines[0], head + (write ? writeCause : readCause));
        }
        QCOMPARE(contentsOf(ft232h()), QByteArray(256, char(0xFF)));

        ft232h().withChannel(0, [](EmulatedFt232h::Channel &c) { c.bus.refusedByte = -1; });
        const QByteArray output = stderrOf([] {
            QVERIFY(writeChip(kFt232hIndex, 0x00, pattern(8)));
            QCOMPARE(readChip(kFt232hIndex, 0x00, 8).toHex(), pattern(8).toHex());
        });
        QCOMPARE(output, QByteArray());
    }

    // An answer that comes after the timeout fails its call, and is
    // dropped rather than taken for the next call's: whether libusb gave up
    // on the transfer, or the chip sent modem status alone until the
    // backend gave up.
    void dropsALateAnswer_data()
    {
        QTest::addColumn<bool>("statusOnly");
        QTest::newRow("transfer timed out") << false;
        QTest::newRow("modem status alone") << true;
    }

    void dropsALateAnswer()
    {
        QFETCH(bool, statusOnly);
        start();
        QVERIFY(openAndConfigure(kFt232hIndex));
        if (statusOnly)
            ft232h().withChannel(0, [](EmulatedFt232h::Channel &c) { c.engine.holdsAnswers = true; });
        else
            ft232h().answerLate(1);
        QElapsedTimer timer;
        timer.start();
        const QList<QByteArray> lines = linesOf(stderrOf([] { QVERIFY(!writeChip(kFt232hIndex, 0x00, pattern(8))); }));
        QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 2: writing 8 bytes at 0x00 on the "
                                          "FT232H on bus 1 port 3 failed: reading the answer: no answer from the "
                                          "adapter within 300 ms"});
        QVERIFY2(timer.elapsed() < 2000, "bounded by the USB timeout");
        ft232h().withChannel(0, [](EmulatedFt232h::Channel &c) {
            c.engine.holdsAnswers = false;
            c.bus.idle(Eeprom24C02::kWriteCycle);
        });
        QCOMPARE(stderrOf([] { QCOMPARE(readChip(kFt232hIndex, 0x00, 8).toHex(), pattern(8).toHex()); }), QByteArray());
    }

    // A chip that goes on sending after a failed call is not drained for
    // ever: the next call gives up after a bounded number of packets and
    // time, and says so; once it stops, calls work again.
    void boundsTheDrainOfAChipThatKeepsSending()
    {
        start();
        QVERIFY(openAndConfigure(kFt232hIndex));
        ft232h().answerLate(1);
        stderrOf([] { QVERIFY(!writeChip(kFt232hIndex, 0x00, pattern(8))); }); // leaves an answer to drain
        ft232h().keepSending(true);

        QElapsedTimer timer;
        timer.start();
        const QList<QByteArray> lines =
            linesOf(stderrOf([] { QCOMPARE(readChip(kFt232hIndex, 0x00, 8), "(failed)"); }));
        QVERIFY2(timer.elapsed() < 2000, "the drain is bounded");
        QCOMPARE(lines.size(), 1);
        // As many packets as came in 250 ms, 64 at the most.
        QVERIFY2(QRegularExpression("^Tarvik_Driver: QXI_ReadI2C: adapter 2: reading 8 bytes at 0x00 on the FT232H "
                                    "on bus 1 port 3 failed: discarding a late answer: the adapter kept sending; "
                                    "gave up after [0-9]+ packets \\(at most 64 packets or 250 ms are "
                                    "discarded\\)$")
                     .match(QString::fromLatin1(lines[0]))
                     .hasMatch(),
                 lines[0].constData());

        ft232h().keepSending(false);
        ft232h().withChannel(0, [](EmulatedFt232h::Channel &c) { c.bus.idle(Eeprom24C02::kWriteCycle); });
        QCOMPARE(stderrOf([] { QCOMPARE(readChip(kFt232hIndex, 0x00, 8).toHex(), pattern(8).toHex()); }), QByteArray());
    }

    // The divisor for the rate asked for, three-phase clocking on, the
    // nearest slower rate where there is no exact one (said once).
    void setsTheClock_data()
    {
        QTest::addColumn<int>("clock");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QByteArray>("diagnostic");
        const QByteArray none;
        auto noted = [](const char *asked, const char *used) {
            return "Tarvik_Driver: FT232H on bus 1 port 3: the chip has no " + QByteArray(asked) + " Hz setting; using "
                   + used + " Hz (it offers 20 MHz divided by 1 to 65536)\n";
        };
        QTest::newRow("400 kHz") << 400000 << 400000 << none;
        QTest::newRow("100 kHz") << 100000 << 100000 << none;
        QTest::newRow("1 MHz") << 1000000 << 1000000 << none;
        QTest::newRow("1 kHz") << 1000 << 1000 << none;
        QTest::newRow("300 kHz") << 300000 << 298507 << noted("300000", "298507");
        QTest::newRow("999 kHz") << 999000 << 952380 << noted("999000", "952380");
    }

    void setsTheClock()
    {
        QFETCH(int, clock);
        QFETCH(int, rate);
        QFETCH(QByteArray, diagnostic);
        start();
        QCOMPARE(QXI_OpenDevice(1, kFt232hIndex, 0), 0);
        const QXI_I2CConfig config = configFor(uint32_t(clock));
        QCOMPARE(stderrOf([&] { QCOMPARE(QXI_ConfigureI2C(1, kFt232hIndex, 0, &config), 0); }), diagnostic);
        QCOMPARE(ft232h().withChannel(0, [](EmulatedFt232h::Channel &c) { return int(c.engine.clockHz()); }), rate);
        QVERIFY(ft232h().withChannel(0, [](EmulatedFt232h::Channel &c) { return c.engine.threePhase(); }));
        QCOMPARE(stderrOf([&] { QCOMPARE(QXI_ConfigureI2C(1, kFt232hIndex, 0, &config), 0); }), QByteArray());
    }

    // A failed open says what the user can do about it; ftdi_sio on the
    // channel's interface is detached with a line, and given back when the
    // adapter is let go, interface by interface.
    void explainsAFailedOpen_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<int>("adapter");
        QTest::addColumn<QByteArray>("line");
        const QByteArray head = "Tarvik_Driver: QXI_OpenDevice: adapter 2: cannot ";
        QTest::newRow("permission denied")
            << QByteArray("chmod") << kFt232hIndex
            << head
                   + "open the FT232H on bus 1 port 3 (/dev/bus/usb/001/004): Access denied (insufficient "
                     "permissions) (LIBUSB_ERROR_ACCESS); pomvale's package installs the udev rule "
                     "60-pomvale.rules, which gives the user at the desktop access: is the package installed, "
                     "and was the adapter plugged in after that? Without a desktop seat, give the adapter to a "
                     "group with a rule such as SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", "
                     "ATTR{idProduct}==\"6014\", GROUP=\"plugdev\", MODE=\"0660\" and join that group; see "
                     "FILES in pomvale(1), or docs/adapters.md in pomvale's source";
        QTest::newRow("busy")
            << QByteArray("claimed") << kFt232hIndex
            << head
                   + "claim interface 0 of the FT232H on bus 1 port 3 (/dev/bus/usb/001/004): Resource busy "
                     "(LIBUSB_ERROR_BUSY); another program is using the adapter (close it first)";
        QTest::newRow("ftdi_sio")
            << QByteArray("driver") << kFt232hIndex
            << QByteArray("Tarvik_Driver: FT232H on bus 1 port 3: detaching the kernel driver \"ftdi_sio\" "
                          "from interface 0 so that this library can drive the adapter");
        QTest::newRow("ftdi_sio, channel B")
            << QByteArray("driver") << 1
            << QByteArray("Tarvik_Driver: FT2232H channel B on bus 1 port 1: detaching the kernel driver "
                          "\"ftdi_sio\" from interface 1 so that this library can drive the adapter");
    }

    void explainsAFailedOpen()
    {
        QFETCH(QByteArray, setup);
        QFETCH(int, adapter);
        QFETCH(QByteArray, line);
        Bench &bench = start();
        EmulatedFt232h &chip = adapter == kFt232hIndex ? ft232h() : m_bench->adapter(2);
        const UsbIdentity &id = chip.identity();
        if (setup == "chmod")
            QVERIFY(::chmod(bench.real(Bench::node(id)), 0) == 0);
        if (setup == "claimed")
            chip.claimElsewhere(true);
        if (setup == "driver") {
            for (int interface = 0; interface < EmulatedFt232h::interfacesOf(id); ++interface) {
                chip.bindKernelDriver("ftdi_sio", interface);
                bench.linkDriver(id, "ftdi_sio", interface);
            }
        }

        int32_t result = -1;
        const QByteArray output = stderrOf([&] {
            auto open = [&] { result = QXI_OpenDevice(1, adapter, 0); };
            if (setup == "chmod")
                withoutPermissionOverride(open);
            else
                open();
        });
        QCOMPARE(output, line + "\n");
        QCOMPARE(result == 0, setup == "driver");
        if (setup != "driver")
            return;
        const int interface = adapter == 1 ? 1 : 0;
        QCOMPARE(chip.kernelDriver(interface), QByteArray());
        if (interface == 1)
            QCOMPARE(chip.kernelDriver(0), QByteArray("ftdi_sio")); // channel A stays a serial port
        // Let go, the channel is a serial port again.
        QCOMPARE(stderrOf([] { tarvik::resetForTests(); }), QByteArray());
        QCOMPARE(chip.kernelDriver(interface), QByteArray("ftdi_sio"));
        QVERIFY(!chip.withChannel(interface, [](EmulatedFt232h::Channel &c) { return c.engine.mpsse(); }));
    }

    // Unplugged in the middle of a write, or before it: that call and every
    // later one say the adapter is gone until the next scan; plugged in
    // again and scanned, the adapter works.
    void goesOnAfterAnUnplug_data()
    {
        QTest::addColumn<int>("packets");       // command packets that still go through
        QTest::newRow("during the write") << 2; // the first page and one poll
        QTest::newRow("before the write") << 0;
    }

    void goesOnAfterAnUnplug()
    {
        QFETCH(int, packets);
        start();
        QVERIFY(openAndConfigure(kFt232hIndex));
        ft232h().unplug(true, packets);

        const QList<QByteArray> lines = linesOf(stderrOf([] {
            QVERIFY(!writeChip(kFt232hIndex, 0x00, pattern(16)));
            QCOMPARE(readChip(kFt232hIndex, 0x00, 8), QByteArray("(failed)"));
            QVERIFY(!writeChip(kFt232hIndex, 0x00, pattern(8)));
        }));
        const QByteArray gone = "the FT232H on bus 1 port 3 is gone (unplugged?); plug it in and scan again "
                                "(Scan Open Device)";
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith("Tarvik_Driver: QXI_WriteI2C: adapter 2: ") && lines[0].endsWith(": " + gone),
                 lines[0].constData());
        QCOMPARE(lines[1], "Tarvik_Driver: QXI_ReadI2C: adapter 2: " + gone);
        QCOMPARE(lines[2], "Tarvik_Driver: QXI_WriteI2C: adapter 2: " + gone);

        ft232h().unplug(false);
        const QByteArray output = stderrOf([] {
            QCOMPARE(QXI_CountDevices(1), 5);
            QVERIFY(openAndConfigure(kFt232hIndex));
            QVERIFY(writeChip(kFt232hIndex, 0x00, pattern(8)));
            QCOMPARE(readChip(kFt232hIndex, 0x00, 8).toHex(), pattern(8).toHex());
        });
        QCOMPARE(output, QByteArray());
    }
};

#else

// Built without umockdev or libftdi1: nothing to run the bench on.
class TestTarvikFt232h : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP(tarvik::testing::whyNoFt232hBench()); }
    void tests() {}
};

#endif

QTEST_GUILESS_MAIN(TestTarvikFt232h)
#include "tst_tarvik_ft232h.moc"
