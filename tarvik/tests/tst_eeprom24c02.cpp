// SPDX-License-Identifier: MIT
// The 24C02 model on its own, with a clock the test moves by hand.

#include "sim/eeprom24c02.h"

#include <QTest>

using tarvik::Eeprom24C02;
using namespace std::chrono_literals;

namespace {

// "06:0102 00:0304": runs of bytes in hex, each after its address.
Eeprom24C02::Contents imageWith(const QByteArray &runs)
{
    // Starts from a blank chip, so a cell no run names must still be 0xFF. "06:0102 00:0304" sets
    // cells 6 and 7 to 01 and 02, then cells 0 and 1 to 03 and 04.
    Eeprom24C02::Contents image;
    image.fill(0xFF);
    for (const QByteArray &run : runs.split(' ')) {
        const QList<QByteArray> parts = run.split(':');
        // The address counts up without wrapping, so a run must end at 0xFF at the latest, and a
        // wrapped write has to be spelled as two runs.
        size_t address = parts[0].toUInt(nullptr, 16);
        for (char byte : QByteArray::fromHex(parts[1]))
            image[address++] = uint8_t(byte);
    }
    return image;
}

QByteArray toHex(const Eeprom24C02::Contents &image)
{
    // The length is passed explicitly because an image may hold zero bytes, and hex lets a failed
    // comparison show the cells.
    return QByteArray(reinterpret_cast<const char *>(image.data()), qsizetype(image.size())).toHex();
}

} // namespace

// Each test makes its own chip, so no contents or busy time carry over, although m_now keeps its
// advance from one test to the next.
class TestEeprom24C02 : public QObject
{
    Q_OBJECT

    std::chrono::steady_clock::time_point m_now{};
    Eeprom24C02::Clock clock()
    {
        // Capturing this rather than the time lets a chip that already exists see later changes to
        // m_now.
        return [this] { return m_now; };
    }

private slots:
    void startsBlank()
    {
        Eeprom24C02 chip(clock());
        for (uint8_t byte : chip.contents())
            QCOMPARE(byte, uint8_t(0xFF));
    }

    void pageWriteWrapsInsideThePage_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("one byte") << 0x00 << QByteArray::fromHex("5a") << QByteArray("00:5a");
        QTest::newRow("a whole page") << 0x08 << QByteArray::fromHex("0001020304050607")
                                      << QByteArray("08:0001020304050607");
        // Pages are 8 bytes: the first two bytes land at 0x06 and 0x07, then the address returns
        // to 0x00, not on to 0x08.
        QTest::newRow("past the page end") << 0x06 << QByteArray::fromHex("01020304") << QByteArray("06:0102 00:0304");
        // The page starts at 0xF8, so the third byte goes there and cell 0x00 stays blank.
        QTest::newRow("last page, not into the first")
            << 0xFE << QByteArray::fromHex("a1a2a3") << QByteArray("fe:a1a2 f8:a3");
        // Ten bytes from 0x10: 01 to 08 fill the page, then 09 and 0a replace 01 and 02 at 0x10
        // and 0x11.
        QTest::newRow("more than a page overwrites")
            << 0x10 << QByteArray::fromHex("0102030405060708090a") << QByteArray("10:090a030405060708");
    }

    void pageWriteWrapsInsideThePage()
    {
        QFETCH(int, address);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        Eeprom24C02 chip(clock());
        QVERIFY(chip.write(0xA0, uint8_t(address),
                           {reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size())}));
        // Looks at the cells through contents(), since a read would be refused while the write
        // cycle runs and this test never moves the clock.
        QCOMPARE(toHex(chip.contents()), toHex(imageWith(expected)));
    }

    void sequentialReadWrapsToZero_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("inside") << 0x10 << 3 << QByteArray("101112");
        QTest::newRow("across a page") << 0x07 << 2 << QByteArray("0708");
        QTest::newRow("past 0xFF") << 0xFE << 4 << QByteArray("feff0001");
        // One byte ff from the last cell, then cells 0x00 to 0xFE: 255 bytes, which are 510 hex
        // digits.
        QTest::newRow("all of it, from 0xFF") << 0xFF << 256 << QByteArray("ff") + toHex(identity()).left(510);
    }

    void sequentialReadWrapsToZero()
    {
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        Eeprom24C02 chip(clock());
        // With each cell holding its address, the bytes read tell which cells they came from.
        chip.setContents(identity());
        QByteArray data(count, '\0');
        QVERIFY(chip.read(0xA0, uint8_t(address), {reinterpret_cast<uint8_t *>(data.data()), size_t(data.size())}));
        QCOMPARE(data.toHex(), expected);
    }

    void busyForItsWriteCycle()
    {
        Eeprom24C02 chip(clock());
        const uint8_t data[] = {0x42};
        QVERIFY(chip.write(0xA0, 0x20, data));
        QVERIFY(chip.busy());

        // The last microsecond of the cycle, where the chip must still refuse everything.
        m_now += Eeprom24C02::kWriteCycle - 1us;
        uint8_t byte = 0;
        const uint8_t other[] = {0x43};
        QVERIFY(!chip.probe(0xA0));
        QVERIFY(!chip.read(0xA0, 0x20, {&byte, 1}));
        // The refused write must neither change the cell nor restart the cycle; the check one
        // microsecond later would fail if it did.
        QVERIFY(!chip.write(0xA0, 0x20, other));
        QCOMPARE(chip.contents()[0x20], uint8_t(0x42));

        // Now exactly kWriteCycle after the write: the end of the cycle already counts as free.
        m_now += 1us;
        QVERIFY(!chip.busy());
        QVERIFY(chip.probe(0xA0));
        QVERIFY(chip.read(0xA0, 0x20, {&byte, 1}));
        QCOMPARE(byte, uint8_t(0x42));
    }

    void addressOnlyWriteStartsNoCycle()
    {
        Eeprom24C02 chip(clock());
        // No data bytes means only the address is sent, which is acknowledged but stores nothing.
        QVERIFY(chip.write(0xA0, 0x20, {}));
        QVERIFY(!chip.busy());
        QVERIFY(chip.probe(0xA0));
    }

    void otherAddressesDoNotAcknowledge_data()
    {
        QTest::addColumn<int>("devAddr");
        // The model takes 8-bit addresses with the read/write bit clear, so 0xA0 is its own and
        // its shifted form 0x50 is a stranger.
        QTest::newRow("next block 0xA2") << 0xA2;
        QTest::newRow("read bit 0xA1") << 0xA1;
        QTest::newRow("7-bit form 0x50") << 0x50;
        QTest::newRow("general call 0x00") << 0x00;
    }

    void otherAddressesDoNotAcknowledge()
    {
        QFETCH(int, devAddr);
        Eeprom24C02 chip(clock());
        const uint8_t data[] = {0x00};
        uint8_t byte = 0;
        QVERIFY(!chip.probe(uint8_t(devAddr)));
        QVERIFY(!chip.write(uint8_t(devAddr), 0, data));
        QVERIFY(!chip.read(uint8_t(devAddr), 0, {&byte, 1}));
        // The data was 0x00, so a write that had been stored would show against the blank 0xFF.
        QCOMPARE(chip.contents()[0], uint8_t(0xFF));
        QVERIFY(!chip.busy());
    }

private:
    // Every cell holds its own address.
    static Eeprom24C02::Contents identity()
    {
        Eeprom24C02::Contents image;
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(i);
        return image;
    }
};

QTEST_GUILESS_MAIN(TestEeprom24C02)
#include "tst_eeprom24c02.moc"
