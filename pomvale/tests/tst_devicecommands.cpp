// SPDX-License-Identifier: MIT
#include "devicecommands.h"
#include "fakedriver.h"

#include <QTest>

#include <algorithm>
#include <cstring>

using Lines = QStringList;

// Records what the commands ask of their window.
class FakeHost : public CommandHost
{
public:
    Lines lines;
    // Kept as text in the order of the calls, such as "set 1001 1000" or "kill 1001", so one
    // comparison checks both order and arguments.
    QStringList timerCalls;
    QList<int> pauses;

    void AppendToLog(CString line) override { lines << QString::fromStdString(line); }
    void SetTimer(unsigned id, int periodMs) override { timerCalls << QString("set %1 %2").arg(id).arg(periodMs); }
    void KillTimer(unsigned id) override { timerCalls << QString("kill %1").arg(id); }
    // Returns at once, so a whole batch runs without waiting; only the length asked for is kept.
    void Pause(int ms) override { pauses << ms; }
};

// Copies the recorded driver calls into Qt's list type, so that QCOMPARE can compare them with a
// QStringList and show the entry that differs.
static QStringList calls()
{
    QStringList list;
    for (const std::string &call : fakeDriver().calls)
        list << QString::fromStdString(call);
    return list;
}

// Builds the board information whose printed form boardBlock() spells out; a value changed in one
// must be changed in the other.
static QXI_BoardInfo board(const char *name)
{
    QXI_BoardInfo info;
    std::memset(&info, 0, sizeof info);
    // Copies one byte less than the field holds at most, so the zero from the memset above still
    // ends the name.
    std::memcpy(info.productName, name, std::min(std::strlen(name), sizeof info.productName - 1));
    // The first byte of each version does not appear in the expected text: 9, 1, 2, 3 is shown as
    // V1.2.3 and 8, 4, 5, 6 as V4.5.6.
    const uint8_t fw[4] = {9, 1, 2, 3}, hw[4] = {8, 4, 5, 6};
    std::memcpy(info.firmwareVersion, fw, 4);
    std::memcpy(info.hardwareVersion, hw, 4);
    // Gives 0A, F1, F2 up to FB. The 0A shows that a small byte is printed with its leading zero,
    // the others that high bytes are not printed as negative numbers.
    for (int i = 0; i < 12; ++i)
        info.serialNumber[i] = uint8_t(i == 0 ? 0x0A : 0xF0 + i);
    std::memcpy(info.libraryVersion, "V1.0.0", 7);
    return info;
}

static Lines boardBlock(int index, const QString &name)
{
    return {QString("Device index:%1").arg(index),
            QString(72, '*'),
            "Product Name:" + name,
            "Firmware Version:V1.2.3",
            "Hardware Version:V4.5.6",
            "Serial Number (12 bytes):",
            "0A F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB",
            "DLL Version: V1.0.0",
            ""};
}

// Runs the device commands against a recording window and the scripted driver, then compares the
// log lines, timer requests, pauses and driver calls they leave. Qt Test calls init() before each
// test function and again before each data row, so no row depends on an earlier one.
class TestDeviceCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void scanWithoutAdapters_data();
    void scanWithoutAdapters();
    void scanTwoAdapters_data();
    void scanTwoAdapters();
    void textFieldsStayInsideTheirFields();
    void initDevice_data();
    void initDevice();
    void transfers_data();
    void transfers();
    void tickWithAnotherIdentifier();
    void firstTickRunsABatch();
    void tickCountLimit_data();
    void tickCountLimit();
    void stopRule_data();
    void stopRule();
    void restartKeepsTheCount();
    void timingAsSet();

private:
    // Declared before m_commands, so it is destroyed after the commands object that was built on
    // it.
    FakeHost m_host;
    std::unique_ptr<CDeviceCommands> m_commands;
};

void TestDeviceCommands::init()
{
    resetFakeDriver();
    m_host = FakeHost();
    m_commands = std::make_unique<CDeviceCommands>(m_host);
    // The two buffers are global, so bytes left by an earlier test would outlive the commands
    // object replaced above.
    std::memset(g_WriteBuf, 0, sizeof g_WriteBuf);
    std::memset(g_ReadBuf, 0, sizeof g_ReadBuf);
}

void TestDeviceCommands::scanWithoutAdapters_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
}

void TestDeviceCommands::scanWithoutAdapters()
{
    QFETCH(int, count);
    fakeDriver().count = count;
    m_commands->OnScanOpenDevice();
    QCOMPARE(m_host.lines, Lines{"No device connect!"});
    // The exact list also proves that nothing was opened or queried.
    QCOMPARE(calls(), QStringList{"count(1)"});
}

void TestDeviceCommands::scanTwoAdapters_data()
{
    QTest::addColumn<QList<int>>("openResults");
    QTest::addColumn<QList<int>>("queryResults");
    QTest::addColumn<Lines>("lines");

    const Lines zero = boardBlock(0, "first"), one = boardBlock(1, "second");
    // Empty result lists make the fake answer 0 for both indexes.
    QTest::newRow("both answer") << QList<int>{} << QList<int>{}
                                 << Lines{"Got dev num: 2", "before QXI_OpenDevice",
                                          "Open device success, dev index: 0"}
                                        + zero + Lines{"before QXI_OpenDevice", "Open device success, dev index: 1"}
                                        + one;
    // Only index 0 has an entry, so the first open returns 5 and the second succeeds. The first
    // board is still queried and its block printed after the error line.
    QTest::newRow("open fails, query answers")
        << QList<int>{5} << QList<int>{}
        << Lines{"Got dev num: 2", "before QXI_OpenDevice", "Open device error!"} + zero
               + Lines{"before QXI_OpenDevice", "Open device success, dev index: 1"} + one;
    // The error line takes the place of the first board's block, and the scan goes on to the
    // second adapter.
    QTest::newRow("query of the first fails") << QList<int>{} << QList<int>{-3}
                                              << Lines{"Got dev num: 2",
                                                       "before QXI_OpenDevice",
                                                       "Open device success, dev index: 0",
                                                       "Read board information error!",
                                                       "before QXI_OpenDevice",
                                                       "Open device success, dev index: 1"}
                                                     + one;
}

void TestDeviceCommands::scanTwoAdapters()
{
    QFETCH(QList<int>, openResults);
    QFETCH(QList<int>, queryResults);
    QFETCH(Lines, lines);
    fakeDriver().count = 2;
    fakeDriver().openResults.assign(openResults.begin(), openResults.end());
    fakeDriver().queryResults.assign(queryResults.begin(), queryResults.end());
    fakeDriver().boards = {board("first"), board("second")};
    m_commands->OnScanOpenDevice();
    QCOMPARE(m_host.lines, lines);
    // The same five calls are expected in all three rows: neither a failed open nor a failed query
    // skips a later call.
    QCOMPARE(calls(), QStringList({"count(1)", "open(1,0,0)", "query(0)", "open(1,1,0)", "query(1)"}));
}

void TestDeviceCommands::textFieldsStayInsideTheirFields()
{
    // Both text fields filled to their last byte, with no zero byte.
    QXI_BoardInfo info = board("");
    std::memset(info.productName, 'N', sizeof info.productName);
    // The literal has twelve letters, and copying only the size of the field leaves out its
    // closing zero.
    std::memcpy(info.libraryVersion, "ABCDEFGHIJKL", sizeof info.libraryVersion);
    fakeDriver().boards = {info};
    m_commands->OnScanOpenDevice();
    QCOMPARE(m_host.lines.at(5), "Product Name:" + QString(64, 'N'));
    QCOMPARE(m_host.lines.at(10), QStringLiteral("DLL Version: ABCDEFGHIJKL"));
}

void TestDeviceCommands::initDevice_data()
{
    QTest::addColumn<int>("configureResult");
    QTest::addColumn<int>("postResult");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QStringList>("driverCalls");
    // After a refused configuration the second driver call is not made.
    QTest::newRow("refused") << 1 << 0 << Lines{"Initialize device error!"} << QStringList{"configure(1,0,0)"};
    QTest::newRow("accepted") << 0 << 0 << Lines{"Initialize device sucessfully!"}
                              << QStringList{"configure(1,0,0)", "post(1,0,1)"};
    // The result -1 of the second call changes nothing in the log: the lines equal those of the
    // accepted row.
    QTest::newRow("post-configure fails unseen")
        << 0 << -1 << Lines{"Initialize device sucessfully!"} << QStringList{"configure(1,0,0)", "post(1,0,1)"};
}

void TestDeviceCommands::initDevice()
{
    QFETCH(int, configureResult);
    QFETCH(int, postResult);
    QFETCH(Lines, lines);
    QFETCH(QStringList, driverCalls);
    fakeDriver().configureResult = configureResult;
    fakeDriver().postResult = postResult;
    m_commands->OnInitDevice();
    QCOMPARE(m_host.lines, lines);
    QCOMPARE(calls(), driverCalls);
    // Holds in the refused row too, since the fake stores the configuration whatever it returns.
    const QXI_I2CConfig &config = fakeDriver().lastConfig;
    QCOMPARE(config.mode, 1);
    QCOMPARE(config.control, 1);
    QCOMPARE(config.addressBits, 7);
    QCOMPARE(config.memAddrBytes, 1);
    QCOMPARE(config.clockHz, 400000u);
}

void TestDeviceCommands::transfers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<int>("readResult");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QStringList>("driverCalls");

    // In the fake's text form the last three numbers are the device address 160, the memory
    // address 0 and the count of 8 bytes.
    const QString write = "write(1,0,0,160,0,8)", read = "read(1,0,0,160,0,8)";
    // The single write sends multiples of three, 0 to 21, printed in hexadecimal: the last byte, 7
    // * 3 = 21, is 15. The trailing space belongs to the expected line.
    QTest::newRow("write once") << "write" << 0 << 0 << Lines{"Write Data:", "00 03 06 09 0C 0F 12 15 "}
                                << QStringList{write};
    QTest::newRow("write once fails") << "write" << 1 << 0 << Lines{"Write data error!"} << QStringList{write};
    // Zeros come back because the reset cleared the fake's memory.
    QTest::newRow("read once") << "read" << 0 << 0 << Lines{"Read Data:", "00 00 00 00 00 00 00 00 "}
                               << QStringList{read};
    QTest::newRow("read once fails") << "read" << 0 << 1 << Lines{"Read data error!"} << QStringList{read};
    // Here the bytes rise by one instead of three, and the read returns them from the fake's
    // memory.
    QTest::newRow("write and read once") << "writeread" << 0 << 0
                                         << Lines{"Write Data:", "00 01 02 03 04 05 06 07 ",
                                                  "Read Data:", "00 01 02 03 04 05 06 07 "}
                                         << QStringList{write, read};
    // The fake stores nothing when a write fails, so the read that still follows finds zeros.
    QTest::newRow("read follows a failed write")
        << "writeread" << 2 << 0 << Lines{"Write data error!", "Read Data:", "00 00 00 00 00 00 00 00 "}
        << QStringList{write, read};
}

void TestDeviceCommands::transfers()
{
    QFETCH(QString, command);
    QFETCH(int, writeResult);
    QFETCH(int, readResult);
    QFETCH(Lines, lines);
    QFETCH(QStringList, driverCalls);
    fakeDriver().writeResult = writeResult;
    fakeDriver().readResult = readResult;
    if (command == "write")
        m_commands->OnWriteOnce();
    else if (command == "read")
        m_commands->OnReadOnce();
    else
        m_commands->OnWriteReadOnce();
    QCOMPARE(m_host.lines, lines);
    QCOMPARE(calls(), driverCalls);
}

// Ticks of the repeat mode carry the identifier 1001. One with 1000 must leave the identifier, the
// count, the log and the driver untouched.
void TestDeviceCommands::tickWithAnotherIdentifier()
{
    m_commands->OnTimer(1000);
    QCOMPARE(m_commands->m_nTimerId, 0u);
    QCOMPARE(m_commands->m_nRunCount, 0);
    QVERIFY(m_host.lines.isEmpty());
    QVERIFY(calls().isEmpty());
}

void TestDeviceCommands::firstTickRunsABatch()
{
    m_commands->OnTimer(1001);
    // The identifier is taken over from the tick itself: no command has started the timer in this
    // test.
    QCOMPARE(m_commands->m_nTimerId, 1001u);
    QCOMPARE(m_commands->m_nRunCount, 1);
    // Five pairs of four lines, two for the write and two for the read.
    QCOMPARE(m_host.lines.size(), 20);
    for (int pair = 0; pair < 5; ++pair) {
        QCOMPARE(m_host.lines.mid(pair * 4, 4),
                 Lines({"Write Data:", "00 01 02 03 04 05 06 07 ", "Read Data:", "00 01 02 03 04 05 06 07 "}));
    }
    // One pause for each pair, the last included, so a batch lasts five seconds at the default
    // timing.
    QCOMPARE(m_host.pauses, QList<int>({1000, 1000, 1000, 1000, 1000}));
    QCOMPARE(calls().size(), 10);
    QVERIFY(m_host.timerCalls.isEmpty()); // the tick never stops the timer
}

void TestDeviceCommands::tickCountLimit_data()
{
    QTest::addColumn<int>("countBefore");
    QTest::addColumn<bool>("runsBatch");
    QTest::addColumn<QString>("line");
    // The tick raises the count to 1,999,999, which is still below the limit, so a batch runs.
    QTest::newRow("tick 1,999,999") << 1999998 << true << "Write Data:";
    // The tick brings the count to 2,000,000. No batch runs, and the line names one less than
    // that, the count before the tick.
    QTest::newRow("tick 2,000,000") << 1999999 << false << "Run multiple times W&R complete: 1999999";
    QTest::newRow("tick 2,000,001") << 2000000 << false << "Run multiple times W&R complete: 2000000";
    // Here the line shows one less than the count before the tick, unlike the two rows above: a
    // count already at its largest must not be raised past it.
    QTest::newRow("count at its largest")
        << INT32_MAX << false << QString("Run multiple times W&R complete: %1").arg(INT32_MAX - 1);
}

void TestDeviceCommands::tickCountLimit()
{
    QFETCH(int, countBefore);
    QFETCH(bool, runsBatch);
    QFETCH(QString, line);
    // Set directly, since reaching the limit by ticks would take millions of batches.
    m_commands->m_nRunCount = countBefore;
    m_commands->OnTimer(1001);
    QCOMPARE(m_host.lines.first(), line);
    // A batch leaves its 20 lines; past the limit the completion line stands alone.
    QCOMPARE(m_host.lines.size(), runsBatch ? 20 : 1);
    QCOMPARE(calls().isEmpty(), !runsBatch);
}

void TestDeviceCommands::stopRule_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"scan", "init", "write", "read", "writeread"})
        QTest::newRow(command) << command;
}

void TestDeviceCommands::stopRule()
{
    QFETCH(QString, command);
    // Presses the command of the current row. It is pressed three times below, before the first
    // tick and twice after it, because the answer depends on whether a tick has come.
    const auto press = [&] {
        if (command == "scan")
            m_commands->OnScanOpenDevice();
        else if (command == "init")
            m_commands->OnInitDevice();
        else if (command == "write")
            m_commands->OnWriteOnce();
        else if (command == "read")
            m_commands->OnReadOnce();
        else
            m_commands->OnWriteReadOnce();
    };
    m_commands->OnWriteReadMultiple();
    press(); // armed: before the first tick the timer keeps running
    // Only the start is recorded: the press asked for no stop, since no tick has run yet.
    QCOMPARE(m_host.timerCalls, QStringList{"set 1001 1000"});
    m_commands->OnTimer(1001);
    press(); // running: stopped first
    QCOMPARE(m_host.timerCalls, QStringList({"set 1001 1000", "kill 1001"}));
    press(); // stopping again is harmless, and still asked for
    QCOMPARE(m_host.timerCalls.last(), QStringLiteral("kill 1001"));
    // Stopping clears neither the identifier nor the count, which is why the third press asks for
    // the stop again.
    QCOMPARE(m_commands->m_nTimerId, 1001u);
    QCOMPARE(m_commands->m_nRunCount, 1);
}

// Starting the repeat mode again while it runs sets the timer anew without stopping it first, and
// the count goes on from 2 to 3 instead of starting over.
void TestDeviceCommands::restartKeepsTheCount()
{
    m_commands->OnWriteReadMultiple();
    m_commands->OnTimer(1001);
    m_commands->OnTimer(1001);
    m_commands->OnWriteReadMultiple();
    QCOMPARE(m_host.timerCalls, QStringList({"set 1001 1000", "set 1001 1000"}));
    QCOMPARE(m_commands->m_nRunCount, 2);
    m_commands->OnTimer(1001);
    QCOMPARE(m_commands->m_nRunCount, 3);
}

void TestDeviceCommands::timingAsSet()
{
    // What the repeat-mode tests rely on to run in milliseconds.
    m_commands->SetTiming({5, 3});
    m_commands->OnWriteReadMultiple();
    m_commands->OnTimer(1001);
    // The first number of the timing is the timer's period and the second the pause after each
    // pair; the defaults seen in the other tests are 1000 for both.
    QCOMPARE(m_host.timerCalls, QStringList{"set 1001 5"});
    QCOMPARE(m_host.pauses, QList<int>({3, 3, 3, 3, 3}));
}

// Needs no display: the main function creates a QCoreApplication, which is enough as the window is
// only a recording object.
QTEST_GUILESS_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
