// SPDX-License-Identifier: MIT
// The transfers of adapters that run a transaction as one batch and report
// each sent byte's acknowledge: which byte a refusal is blamed on.

#include "batched_transactions.h"

#include <QTest>

#include <array>

using namespace tarvik;

namespace {

// A batch as the tests see it: the bytes sent, in order, and how many are
// received.
struct Commands
{
    std::vector<uint8_t> sent;
    size_t received = 0;

    Commands &start() { return *this; }
    Commands &stop() { return *this; }
    Commands &send(uint8_t byte)
    {
        sent.push_back(byte);
        return *this;
    }
    Commands &receive(size_t count)
    {
        received += count;
        return *this;
    }
};

constexpr uint8_t kAck = 0;
constexpr uint8_t kNak = 1;

bool acknowledged(uint8_t byte)
{
    return byte == kAck;
}

} // namespace

class TestBatchedTransactions : public QObject
{
    Q_OBJECT

private slots:
    // The answer has one byte per byte sent, then the bytes received; the
    // one at `refused` is not acknowledged. Only the first batch (the
    // transfer, not the polling after a write) gets the refusal.
    void blamesTheRefusedByte_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("refused");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("write, device address")
            << true << 0
            << QByteArray("writing 4 bytes at 0x10: no acknowledge from device 0xA0 (is the EEPROM connected, "
                          "powered and at this address?)");
        QTest::newRow("write, memory address")
            << true << 1 << QByteArray("writing 4 bytes at 0x10: device 0xA0 did not acknowledge the memory address");
        QTest::newRow("write, last data byte")
            << true << 5 << QByteArray("writing 4 bytes at 0x10: device 0xA0 did not acknowledge data byte 3");
        QTest::newRow("read, memory address")
            << false << 1 << QByteArray("reading 4 bytes at 0x10: device 0xA0 did not acknowledge the memory address");
        QTest::newRow("read, read address")
            << false << 2
            << QByteArray("reading 4 bytes at 0x10: device 0xA0 did not acknowledge its read address 0xA1");
    }

    void blamesTheRefusedByte()
    {
        QFETCH(bool, write);
        QFETCH(int, refused);
        QFETCH(QByteArray, line);
        int batches = 0;
        const BatchedTransactions<Commands> transactions(
            [&](Commands &commands, std::vector<uint8_t> &answer, const std::string &) {
                answer.assign(commands.sent.size(), kAck);
                if (batches++ == 0)
                    answer[size_t(refused)] = kNak;
                answer.resize(answer.size() + commands.received, 0x5A);
                return Status::success();
            },
            acknowledged);
        std::array<uint8_t, 4> bytes{1, 2, 3, 4};
        const Status status =
            write ? transactions.write(0xA0, 0x10, bytes, 8) : transactions.read(0xA0, 0x10, bytes, 32);
        QVERIFY(!status.ok());
        QCOMPARE(QByteArray::fromStdString(status.error()), line);
        QCOMPARE(batches, 1);
    }
};

QTEST_GUILESS_MAIN(TestBatchedTransactions)
#include "tst_batched_transactions.moc"
