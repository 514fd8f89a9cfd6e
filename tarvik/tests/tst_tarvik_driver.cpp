// SPDX-License-Identifier: MIT
// The driver front end over the simulated bench: what every operation
// refuses, the lifecycle it enforces, and the records as raw bytes; and over
// a scripted backend, what a failing backend may not leave behind.

#include "tarvik_testing.h"

#include "backend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

using namespace tarvik::testing;

using Call = std::function<int32_t()>;
// QTest stores its columns in QVariant, so the type has to be known to Qt's meta-type system
// before a row can hold a call.
Q_DECLARE_METATYPE(Call)

namespace {

// How far adapter 0 is brought before the call under test; adapter 1 of the
// two stays untouched.
enum Stage { Fresh, Opened, Configured };

// Copies the record by its size, so zero bytes inside it do not end the copy.
QByteArray rawBytes(const void *record, size_t size)
{
    return QByteArray(static_cast<const char *>(record), qsizetype(size));
}

// One adapter whose operations succeed until told to fail; a failing board
// information query scribbles on the record it was given first, as a careless
// backend might.
class ScriptedBackend final : public tarvik::Backend
{
public:
    // Both start out false, so a test can bring the adapter up normally and make a later operation
    // fail through the reference from startScripted().
    bool failConfigure = false;
    bool failQuery = false;

    // Index 0 is the only adapter here, unlike the two of the simulated bench.
    int32_t count() override { return 1; }
    tarvik::Status open(int) override { return tarvik::Status::success(); }
    tarvik::Status configure(int, const tarvik::I2CSettings &) override
    {
        return failConfigure ? tarvik::Status::failure("scripted configure failure") : tarvik::Status::success();
    }
    tarvik::Status boardInfo(int, QXI_BoardInfo &info) override
    {
        // Overwrites the record before the outcome is decided, so a front end that passed the
        // caller's record straight through would be caught.
        std::memset(&info, 0x11, sizeof info);
        return failQuery ? tarvik::Status::failure("scripted query failure") : tarvik::Status::success();
    }
    tarvik::Status write(int, uint8_t, uint8_t, std::span<const uint8_t>) override { return tarvik::Status::success(); }
    tarvik::Status read(int, uint8_t, uint8_t, std::span<uint8_t> data) override
    {
        std::fill(data.begin(), data.end(), uint8_t(0xFF));
        return tarvik::Status::success();
    }
    tarvik::Status postConfigure(int, int32_t) override { return tarvik::Status::success(); }
};

// Makes the front end use a fresh scripted backend and returns it.
ScriptedBackend &startScripted()
{
    // The bench is reset first, then the scripted backend is put in its place.
    startBench();
    auto backend = std::make_unique<ScriptedBackend>();
    // The reference is taken before ownership moves to the front end. Moving the pointer leaves
    // the object where it is, so the reference holds for as long as the front end keeps this
    // backend.
    ScriptedBackend &scripted = *backend;
    tarvik::resetForTests(std::move(backend));
    return scripted;
}

} // namespace

// Calls the exported QXI_ functions as a program would and judges them by their result and by what
// they print on stderr: one line for a refusal, nothing for success. The driver keeps its state
// between calls, so init() gives each test and each data row a fresh bench, which some tests then
// replace with a scripted backend or with other settings.
class TestTarvikDriver : public QObject
{
    Q_OBJECT

private slots:
    void init() { startBench({{"TARVIK_SIM_ADAPTERS", "2"}}); }

    void refusesWithOneLine_data()
    {
        // Each row names the stage to reach first, the call to make and the start of the line it
        // must print. The stage is stored as an int, because the enum is not declared to Qt's
        // meta-type system.
        QTest::addColumn<int>("stage");
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("expected");

        // The calls run after this function has returned, so what they point to has to be static.
        static const QXI_I2CConfig good = configFor(400000);
        // One byte more than the largest transfer, so the rows asking for 257 bytes still point at
        // enough memory.
        static uint8_t buffer[257];
        // Builds a call whose configuration differs from a valid one only in what the given change
        // does to it, so the refusal can have no other cause. The record is made anew inside the
        // call, and the valid one is never altered.
        auto config = [](auto change) {
            return Call([change] {
                QXI_I2CConfig c = good;
                change(c);
                return QXI_ConfigureI2C(1, 0, 0, &c);
            });
        };
        // The arguments are captured by value, since they are gone by the time the row runs. They
        // are int32_t as in the driver's interface, so values that do not fit a byte reach its
        // checks uncut.
        auto write = [](int32_t type, int32_t index, int32_t channel, int32_t devAddr, int32_t memAddr,
                        const uint8_t *data, int32_t count) {
            return Call([=] { return QXI_WriteI2C(type, index, channel, devAddr, memAddr, data, count); });
        };
        auto read = [](int32_t index, int32_t devAddr, int32_t memAddr, uint8_t *data, int32_t count) {
            return Call([=] { return QXI_ReadI2C(1, index, 0, devAddr, memAddr, data, count); });
        };

        QTest::newRow("count: type 0") << int(Fresh) << Call([] { return QXI_CountDevices(0); })
                                       << QByteArray("QXI_CountDevices: device type 0 is not supported");
        QTest::newRow("open: type 2") << int(Fresh) << Call([] { return QXI_OpenDevice(2, 0, 0); })
                                      << QByteArray("QXI_OpenDevice: device type 2 is not supported");
        QTest::newRow("open: index -1") << int(Fresh) << Call([] { return QXI_OpenDevice(1, -1, 0); })
                                        << QByteArray("QXI_OpenDevice: adapter index -1 is out of range (0 to 1)");
        // With two adapters, index 2 is the first one past the end. The range in the message comes
        // from the number of adapters found.
        QTest::newRow("open: index 2") << int(Fresh) << Call([] { return QXI_OpenDevice(1, 2, 0); })
                                       << QByteArray("QXI_OpenDevice: adapter index 2 is out of range (0 to 1)");

        QTest::newRow("configure: not open")
            << int(Fresh) << Call([] { return QXI_ConfigureI2C(1, 0, 0, &good); })
            << QByteArray("QXI_ConfigureI2C: adapter 0 is not open (call QXI_OpenDevice first)");
        // The adapter is only opened in the configure rows from here on, which is all that
        // configuring requires.
        QTest::newRow("configure: channel 1") << int(Opened) << Call([] { return QXI_ConfigureI2C(1, 0, 1, &good); })
                                              << QByteArray("QXI_ConfigureI2C: channel 1 does not exist");
        QTest::newRow("configure: null") << int(Opened) << Call([] { return QXI_ConfigureI2C(1, 0, 0, nullptr); })
                                         << QByteArray("QXI_ConfigureI2C: the configuration pointer is null");
        QTest::newRow("configure: slave mode") << int(Opened) << config([](QXI_I2CConfig &c) { c.mode = 0; })
                                               << QByteArray("QXI_ConfigureI2C: mode 0 is not supported");
        QTest::newRow("configure: control 2") << int(Opened) << config([](QXI_I2CConfig &c) { c.control = 2; })
                                              << QByteArray("QXI_ConfigureI2C: control 2 is not supported");
        QTest::newRow("configure: 10-bit") << int(Opened) << config([](QXI_I2CConfig &c) { c.addressBits = 10; })
                                           << QByteArray("QXI_ConfigureI2C: 10 address bits are not supported");
        QTest::newRow("configure: 2 address bytes")
            << int(Opened) << config([](QXI_I2CConfig &c) { c.memAddrBytes = 2; })
            << QByteArray("QXI_ConfigureI2C: a memory address of 2 bytes is not supported");
        // The values just outside the clock's limits are refused here and in the next row;
        // lifecycleThatSucceedsSaysNothing accepts the limits themselves.
        QTest::newRow("configure: 999 Hz")
            << int(Opened) << config([](QXI_I2CConfig &c) { c.clockHz = 999; })
            << QByteArray("QXI_ConfigureI2C: clock 999 Hz is outside 1000 to 1000000 Hz");
        // The expected text may stop early, because only the start of the line is compared. The
        // row before has the full wording.
        QTest::newRow("configure: 1000001 Hz") << int(Opened) << config([](QXI_I2CConfig &c) { c.clockHz = 1000001; })
                                               << QByteArray("QXI_ConfigureI2C: clock 1000001 Hz is outside");

        QTest::newRow("query: index 2") << int(Fresh) << Call([] {
            QXI_BoardInfo i;
            return QXI_QueryBoardInfo(2, &i);
        }) << QByteArray("QXI_QueryBoardInfo: adapter index 2 is out of range");
        // The index is valid, so the null pointer is the only thing to refuse.
        QTest::newRow("query: null") << int(Fresh) << Call([] { return QXI_QueryBoardInfo(0, nullptr); })
                                     << QByteArray("QXI_QueryBoardInfo: the board information pointer is null");

        QTest::newRow("write: type 0") << int(Configured) << write(0, 0, 0, 0xA0, 0, buffer, 8)
                                       << QByteArray("QXI_WriteI2C: device type 0 is not supported");
        QTest::newRow("write: index 2") << int(Configured) << write(1, 2, 0, 0xA0, 0, buffer, 8)
                                        << QByteArray("QXI_WriteI2C: adapter index 2 is out of range");
        QTest::newRow("write: channel 1") << int(Configured) << write(1, 0, 1, 0xA0, 0, buffer, 8)
                                          << QByteArray("QXI_WriteI2C: channel 1 does not exist");
        QTest::newRow("write: null") << int(Configured) << write(1, 0, 0, 0xA0, 0, nullptr, 8)
                                     << QByteArray("QXI_WriteI2C: the data pointer is null");
        // The count rows take the values next to the limits, 0 and 257, and a negative count,
        // which must not turn into a huge unsigned size.
        QTest::newRow("write: 0 bytes") << int(Configured) << write(1, 0, 0, 0xA0, 0, buffer, 0)
                                        << QByteArray("QXI_WriteI2C: byte count 0 is outside 1 to 256");
        QTest::newRow("write: 257 bytes") << int(Configured) << write(1, 0, 0, 0xA0, 0, buffer, 257)
                                          << QByteArray("QXI_WriteI2C: byte count 257 is outside 1 to 256");
        QTest::newRow("write: -1 bytes") << int(Configured) << write(1, 0, 0, 0xA0, 0, buffer, -1)
                                         << QByteArray("QXI_WriteI2C: byte count -1 is outside");
        // 0x1A0 is 416, and its low byte is 0xA0, the address of the EEPROM. Cut to a byte before
        // the check, it would write to the real device.
        QTest::newRow("write: device 0x1A0") << int(Configured) << write(1, 0, 0, 0x1A0, 0, buffer, 8)
                                             << QByteArray("QXI_WriteI2C: device address 416 is not an 8-bit address");
        // The caller gives the address in its write form for both directions, so an odd address is
        // refused before it gets to the bus.
        QTest::newRow("write: device 0xA1")
            << int(Configured) << write(1, 0, 0, 0xA1, 0, buffer, 8)
            << QByteArray("QXI_WriteI2C: device address 0xA1 has the read/write bit set");
        // Cut to a byte, 256 would become 0 and overwrite the start of the memory.
        QTest::newRow("write: memory 256") << int(Configured) << write(1, 0, 0, 0xA0, 256, buffer, 8)
                                           << QByteArray("QXI_WriteI2C: memory address 256 is outside 0 to 255");
        QTest::newRow("write: memory -1") << int(Configured) << write(1, 0, 0, 0xA0, -1, buffer, 8)
                                          << QByteArray("QXI_WriteI2C: memory address -1 is outside");
        // Adapter 0 is configured at this point and adapter 1 is not even open, so the state must
        // be kept for each adapter separately.
        QTest::newRow("write: not open") << int(Configured) << write(1, 1, 0, 0xA0, 0, buffer, 8)
                                         << QByteArray(
                                                "QXI_WriteI2C: adapter 1 is not open (call QXI_OpenDevice first)");
        // Opening is not enough for a transfer. This message names the missing step, where the row
        // before names the one ahead of it.
        QTest::newRow("write: not configured")
            << int(Opened) << write(1, 0, 0, 0xA0, 0, buffer, 8)
            << QByteArray("QXI_WriteI2C: adapter 0 channel 0 is not configured (call QXI_ConfigureI2C first)");
        // All arguments are valid, so this failure comes from the bus. The message then has the
        // adapter's number in front of the backend's reason.
        QTest::newRow("write: nothing at 0xA2")
            << int(Configured) << write(1, 0, 0, 0xA2, 0, buffer, 8)
            << QByteArray("QXI_WriteI2C: adapter 0: no acknowledge from device address 0xA2");

        QTest::newRow("read: null") << int(Configured) << read(0, 0xA0, 0, nullptr, 8)
                                    << QByteArray("QXI_ReadI2C: the data pointer is null");
        QTest::newRow("read: 257 bytes") << int(Configured) << read(0, 0xA0, 0, buffer, 257)
                                         << QByteArray("QXI_ReadI2C: byte count 257 is outside");
        QTest::newRow("read: not configured") << int(Opened) << read(0, 0xA0, 0, buffer, 8)
                                              << QByteArray("QXI_ReadI2C: adapter 0 channel 0 is not configured");
        // Address 0x00 is even and fits a byte, so it passes the argument checks and fails only
        // because nothing answers.
        QTest::newRow("read: nothing at 0x00")
            << int(Configured) << read(0, 0x00, 0, buffer, 8)
            << QByteArray("QXI_ReadI2C: adapter 0: no acknowledge from device address 0x00");

        QTest::newRow("post: not open") << int(Fresh) << Call([] { return QXI_PostConfigure(1, 0, 1); })
                                        << QByteArray("QXI_PostConfigure: adapter 0 is not open");
        // Adapter 5 is not open either, but the index must be reported first, as opening it could
        // never help.
        QTest::newRow("post: index 5") << int(Fresh) << Call([] { return QXI_PostConfigure(1, 5, 1); })
                                       << QByteArray("QXI_PostConfigure: adapter index 5 is out of range");
    }

    void refusesWithOneLine()
    {
        QFETCH(int, stage);
        QFETCH(Call, call);
        QFETCH(QByteArray, expected);

        const QXI_I2CConfig config = configFor(400000);
        // Confirms the bench has the two adapters that the index rows count on.
        QCOMPARE(QXI_CountDevices(1), 2);
        // The stages build on each other: Configured passes both conditions, Opened only this one
        // and Fresh neither.
        if (stage >= Opened)
            QCOMPARE(QXI_OpenDevice(1, 0, 0), 0);
        if (stage >= Configured)
            QCOMPARE(QXI_ConfigureI2C(1, 0, 0, &config), 0);

        int32_t result = 0;
        // Only the call under test runs while stderr is captured, so a line printed during the
        // preparation cannot be taken for the refusal.
        const QList<QByteArray> lines = linesOf(stderrOf([&] { result = call(); }));
        QVERIFY(result != 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("Tarvik_Driver: " + expected), lines[0].constData());
    }

    void lifecycleThatSucceedsSaysNothing()
    {
        // The checks inside return from the lambda only, but QTest still records a failure. The
        // comparison after it then covers whatever was printed up to that point.
        const QByteArray output = stderrOf([] {
            // Before any count: adapters are discovered on first use.
            QXI_BoardInfo info;
            // Adapter 1 is queried without being opened: board information needs neither an open
            // nor a configured adapter.
            QCOMPARE(QXI_QueryBoardInfo(1, &info), 0);
            QCOMPARE(QXI_OpenDevice(1, 0, 0), 0);
            QCOMPARE(QXI_CountDevices(1), 2);
            QCOMPARE(QXI_OpenDevice(1, 0, 0), 0); // again: allowed
            // Both limits of the clock are accepted, and a configured channel may be configured
            // again. The last value, 400000, is in force for the transfers.
            for (uint32_t clock : {1000u, 1000000u, 400000u}) {
                const QXI_I2CConfig config = configFor(clock);
                QCOMPARE(QXI_ConfigureI2C(1, 0, 0, &config), 0);
            }
            QCOMPARE(QXI_PostConfigure(1, 0, 1), 0);
            uint8_t data[8] = {0, 3, 6, 9, 12, 15, 18, 21};
            QCOMPARE(QXI_WriteI2C(1, 0, 0, 0xA0, 0, data, 8), 0);
            // The read follows the write with no pause and must still succeed. Only the results
            // and the silence are checked here, not the bytes.
            QCOMPARE(QXI_ReadI2C(1, 0, 0, 0xA0, 0, data, 8), 0);
        });
        QCOMPARE(output, QByteArray());
    }

    // The configuration record as the program lays it out, byte by byte:
    // bytes 4 to 7 hold whatever was there, the clock is little-endian.
    void readsTheConfigurationBytes_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("accepted");
        // The last four bytes, 80 1a 06 00, read from the low end give 0x00061A80, which is
        // 400000. The junk before them must not affect the outcome.
        QTest::newRow("400 kHz, junk in 4..7") << QByteArray::fromHex("01010701deadbeef801a0600") << true;
        // Each record as its first eight bytes, then its clock.
        // clang-format off
        QTest::newRow("1 MHz") << QByteArray::fromHex("0101070100000000" "40420f00") << true;
        // 41 42 0f 00 is 0x000F4241, or 1000001, one above the limit.
        QTest::newRow("1 MHz + 1") << QByteArray::fromHex("0101070100000000" "41420f00") << false;
        // e8 03 00 00 is 0x3E8, or 1000, the lowest clock accepted.
        QTest::newRow("1 kHz") << QByteArray::fromHex("01010701ffffffff" "e8030000") << true;
        // Read from the low end, these bytes give 0x801A0600, far above the limit, so the clock is
        // refused rather than swapped.
        QTest::newRow("big-endian 400 kHz") << QByteArray::fromHex("0101070100000000" "00061a80") << false;
        // clang-format on
    }

    void readsTheConfigurationBytes()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, accepted);
        // The record must be exactly as long as the structure, or the copy below would read past
        // its end or leave part of it out.
        QCOMPARE(record.size(), qsizetype(sizeof(QXI_I2CConfig)));
        QXI_I2CConfig config;
        // Copying the bytes tests the layout itself; setting the fields by name would pass with
        // any layout.
        std::memcpy(&config, record.constData(), sizeof config);
        QCOMPARE(QXI_OpenDevice(1, 0, 0), 0);
        int32_t result = -1;
        const QByteArray output = stderrOf([&] { result = QXI_ConfigureI2C(1, 0, 0, &config); });
        // Acceptance and silence go together: an accepted record prints nothing, and a refused one
        // must give both an error result and some output.
        QCOMPARE(result == 0, accepted);
        QCOMPARE(output.isEmpty(), accepted);
    }

    // Every one of the 96 bytes is written, and each text ends inside its
    // field: a record full of 0xAA must not survive anywhere.
    void fillsTheWholeBoardInformation()
    {
        QByteArray serials[2];
        for (int index : {0, 1}) {
            QXI_BoardInfo info;
            // The filler must be a value that the driver does not write itself, as the search
            // below takes any 0xAA for a byte left untouched.
            std::memset(&info, 0xAA, sizeof info);
            QCOMPARE(QXI_QueryBoardInfo(index, &info), 0);
            const QByteArray raw = rawBytes(&info, sizeof info);
            QVERIFY(!raw.contains(char(0xAA)));

            // The name takes bytes 0 to 63, two versions of four bytes follow up to 71, then come
            // the serial number and the driver version with 12 bytes each: 96 together.
            const QByteArray name = raw.mid(0, 64), serial = raw.mid(72, 12), version = raw.mid(84, 12);
            for (const QByteArray &text : {name, serial, version}) {
                // More than 0 asks for two things: the text is not empty, and its terminator lies
                // within the field. A missing terminator gives -1.
                QVERIFY(text.indexOf('\0') > 0);
                // Past the terminator only zeros.
                QCOMPARE(text.mid(text.indexOf('\0')), QByteArray(text.size() - text.indexOf('\0'), '\0'));
            }
            QCOMPARE(version.left(version.indexOf('\0')), QByteArray(TARVIK_DRIVER_VERSION));
            // Versions are shown from bytes 1 to 3 and must say something.
            QVERIFY(raw.mid(65, 3) != QByteArray(3, '\0'));
            // Bytes 68 to 71 are the second version, checked like the first without its leading
            // byte.
            QVERIFY(raw.mid(69, 3) != QByteArray(3, '\0'));
            serials[index] = serial;
        }
        // The serial number has to tell two adapters of the same bench apart.
        QVERIFY(serials[0] != serials[1]);
    }

    // A value that the library refuses shows in its one diagnostic line as
    // it was given, with what is not printable escaped: a line feed or an
    // escape sequence in a variable can neither split the line nor reach
    // the terminal.
    void showsRefusedValuesEscaped_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("shown"); // the line's text after "Tarvik_Driver: "
        QTest::newRow("TARVIK_BACKEND") << QByteArray("TARVIK_BACKEND") << QByteArray("sim\n\x1b[31m")
                                        << QByteArray(
                                               "TARVIK_BACKEND=\"sim\\n\\x1b[31m\" is not a backend of this library");
        // The value starts with a valid number, so this also shows that the text after it is not
        // ignored.
        QTest::newRow("TARVIK_SIM_ADAPTERS")
            << QByteArray("TARVIK_SIM_ADAPTERS") << QByteArray("1\r\nfake")
            << QByteArray("TARVIK_SIM_ADAPTERS=\"1\\r\\nfake\" is not a number from 0 to 16");
        // The value appears twice, once whole and once as the entry that was refused, and both
        // must be escaped.
        QTest::newRow("TARVIK_SIM_FAULTS")
            << QByteArray("TARVIK_SIM_FAULTS") << QByteArray("open\x1b]0;x\x07")
            << QByteArray(
                   "TARVIK_SIM_FAULTS=\"open\\x1b]0;x\\x07\" refused: \"open\\x1b]0;x\\x07\" is not an operation");
        // %1 stands for the temporary directory, which is known only when the row runs.
        QTest::newRow("TARVIK_SIM_EEPROM")
            << QByteArray("TARVIK_SIM_EEPROM") << QByteArray("a\nb")
            << QByteArray("TARVIK_SIM_EEPROM: %1/a\\nb is a directory, not a regular file");
        QTest::newRow("TARVIK_I2C_BUSES")
            << QByteArray("TARVIK_I2C_BUSES") << QByteArray("3\n7")
            << QByteArray("TARVIK_I2C_BUSES=\"3\\n7\" refused: \"3\\n7\" is not a bus number");
        QTest::newRow("TARVIK_PAGE_SIZE") << QByteArray("TARVIK_PAGE_SIZE") << QByteArray("8\x1b")
                                          << QByteArray("TARVIK_PAGE_SIZE=\"8\\x1b\" is not a power of two");
    }

    void showsRefusedValuesEscaped()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, shown);
        QTemporaryDir dir;
        if (variable == "TARVIK_SIM_EEPROM") {
            // A directory of that name, which the library refuses.
            QVERIFY(QDir(dir.path()).mkdir(QFile::decodeName(value)));
            // The directory's real name holds the raw line feed, and only the name shown in the
            // message is escaped.
            value = QFile::encodeName(dir.path()) + "/" + value;
            shown.replace("%1", QFile::encodeName(dir.path()));
        }
        // These two variables are tried with the linux backend, the others with the simulated one.
        const bool onLinux = variable == "TARVIK_I2C_BUSES" || variable == "TARVIK_PAGE_SIZE";
        startBench({{"TARVIK_BACKEND", onLinux ? "linux" : "sim"},
                    // Named buses: no look at this machine's own.
                    {"TARVIK_I2C_BUSES", onLinux ? "0" : ""}});
        // Set after startBench(), so the value under test replaces what the bench put there, such
        // as the backend's name or the bus list.
        qputenv(variable, value);

        // Counting is enough to make the library read its variables. The result is not looked at,
        // only the line printed.
        const QByteArray output = stderrOf([] { QXI_CountDevices(1); });
        const QList<QByteArray> lines = linesOf(output);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("Tarvik_Driver: " + shown), lines[0].constData());
        // The cast matters where char is signed: a byte such as 0xFF would otherwise compare as
        // negative. Allowed are 0x20 to 0x7E, so DEL is out too.
        for (char c : lines[0])
            QVERIFY2(uchar(c) >= 0x20 && uchar(c) < 0x7F, lines[0].constData());
    }

    // However the query fails, the caller's record keeps every byte it had.
    void failedQueryLeavesTheRecord_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<QByteArray>("line");
        // The hardest case: the backend has already filled the record it was given with 0x11 when
        // it reports the failure.
        QTest::newRow("backend fails after writing")
            << QByteArray("scripted") << QByteArray("QXI_QueryBoardInfo: adapter 0: scripted query failure");
        QTest::newRow("injected fault") << QByteArray(
            "sim") << QByteArray("QXI_QueryBoardInfo: adapter 0: fault injected by TARVIK_SIM_FAULTS (query)");
        QTest::newRow("index out of range")
            << QByteArray("range") << QByteArray("QXI_QueryBoardInfo: adapter index 2 is out of range");
    }

    void failedQueryLeavesTheRecord()
    {
        QFETCH(QByteArray, how);
        QFETCH(QByteArray, line);
        // The "range" row needs neither branch, because init() has already started a bench with
        // two adapters, which makes index 2 invalid. The scripted backend has one adapter, so its
        // row uses index 0.
        if (how == "scripted")
            startScripted().failQuery = true;
        else if (how == "sim")
            startBench({{"TARVIK_SIM_FAULTS", "query"}});

        QXI_BoardInfo info;
        // A filler that differs from the 0x11 of the scripted backend, so its writes cannot hide.
        std::memset(&info, 0xAA, sizeof info);
        int32_t result = 0;
        const QList<QByteArray> lines =
            linesOf(stderrOf([&] { result = QXI_QueryBoardInfo(how == "range" ? 2 : 0, &info); }));
        QVERIFY(result != 0);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("Tarvik_Driver: " + line), lines[0].constData());
        // Compared as hex, so a mismatch shows which bytes changed.
        QCOMPARE(rawBytes(&info, sizeof info).toHex(), QByteArray(sizeof info, char(0xAA)).toHex());
    }

    // A configuration the backend fails to apply leaves the channel
    // unconfigured, even when an earlier one had succeeded; a configuration
    // refused before the backend sees it changes nothing.
    void failedConfigureLeavesTheChannel_data()
    {
        QTest::addColumn<bool>("backendFails");
        QTest::addColumn<bool>("configuredAfter");
        // The hardware may be half set after a failed attempt, so the earlier configuration no
        // longer counts.
        QTest::newRow("backend fails: unconfigured") << true << false;
        QTest::newRow("argument refused: as before") << false << true;
    }

    void failedConfigureLeavesTheChannel()
    {
        QFETCH(bool, backendFails);
        QFETCH(bool, configuredAfter);
        ScriptedBackend &backend = startScripted();
        // A first configuration succeeds while failConfigure is still false, so there is a
        // configured channel to lose or keep.
        QVERIFY(openAndConfigure(0));

        backend.failConfigure = backendFails;
        // Each row has one cause of failure: a valid clock with a failing backend, or 999 Hz,
        // which is refused before a backend that would have succeeded.
        const QXI_I2CConfig config = configFor(backendFails ? 400000 : 999);
        QCOMPARE(linesOf(stderrOf([&] { QVERIFY(QXI_ConfigureI2C(1, 0, 0, &config) != 0); })).size(), 1);

        const uint8_t data[8] = {};
        int32_t result = 0;
        // A write shows the state of the channel, as it is refused unless the channel is
        // configured. This backend accepts every write that reaches it.
        const QByteArray output = stderrOf([&] { result = QXI_WriteI2C(1, 0, 0, 0xA0, 0, data, 8); });
        if (configuredAfter) {
            QCOMPARE(result, 0);
            QCOMPARE(output, QByteArray());
        } else {
            // The exact code is checked, so a failure for another reason would not pass as an
            // unconfigured channel.
            QCOMPARE(result, int32_t(QXI_BAD_STATE));
            // The whole output is compared, including the line end, so nothing may follow the
            // message.
            QCOMPARE(output, QByteArray("Tarvik_Driver: QXI_WriteI2C: adapter 0 channel 0 is not configured "
                                        "(call QXI_ConfigureI2C first)\n"));
        }
    }
};

// The driver needs no window system, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestTarvikDriver)
#include "tst_tarvik_driver.moc"
