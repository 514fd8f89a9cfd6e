// SPDX-License-Identifier: MIT
#include "logstore.h"

#include <QRandomGenerator>
#include <QTest>

// Each step changes the store: "+bytes" appends, "i<pos>:bytes" inserts,
// "r<pos>:<length>" removes, "clear" empties it.
using Steps = QStringList;

namespace {

// The line starts of `bytes` by the rule itself: after every CR LF pair.
std::vector<qint64> lineStartsOf(const std::string &bytes)
{
    std::vector<qint64> starts{0};
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && bytes[i - 1] == '\r')
            starts.push_back(qint64(i) + 1);
    }
    return starts;
}

std::string fromHexSteps(const QString &text)
{
    // "\r", "\n" and "\xNN" are written out in the tables.
    return QByteArray::fromPercentEncoding(text.toLatin1()).toStdString();
}

void apply(LogStore &store, const QString &step)
{
    if (step.startsWith(u'+')) {
        store.append(fromHexSteps(step.mid(1)));
    } else if (step.startsWith(u'i')) {
        const qsizetype colon = step.indexOf(u':');
        store.insert(step.mid(1, colon - 1).toLongLong(), fromHexSteps(step.mid(colon + 1)));
    } else if (step.startsWith(u'r')) {
        const qsizetype colon = step.indexOf(u':');
        store.remove(step.mid(1, colon - 1).toLongLong(), step.mid(colon + 1).toLongLong());
    } else if (step == u"clear") {
        store.clear();
    } else {
        QFAIL(qPrintable("unknown step " + step));
    }
}

// Everything the store says about its lines must agree with its bytes.
void verifyIndex(const LogStore &store, const std::string &expected)
{
    QCOMPARE(QByteArray::fromStdString(store.bytes()), QByteArray::fromStdString(expected));
    QCOMPARE(store.size(), qint64(expected.size()));
    const std::vector<qint64> starts = lineStartsOf(expected);
    QCOMPARE(store.lineCount(), qint64(starts.size()));
    for (std::size_t line = 0; line < starts.size(); ++line) {
        QCOMPARE(store.lineStart(qint64(line)), starts[line]);
        const qint64 end = line + 1 < starts.size() ? starts[line + 1] - 2 : qint64(expected.size());
        QCOMPARE(store.lineEnd(qint64(line)), end);
    }
    std::string joined;
    for (const QByteArrayView chunk : store.chunks())
        joined.append(chunk.data(), std::size_t(chunk.size()));
    QCOMPARE(QByteArray::fromStdString(joined), QByteArray::fromStdString(expected));
}

void verifyLineOf(const LogStore &store, const std::string &expected)
{
    const std::vector<qint64> starts = lineStartsOf(expected);
    for (qint64 pos = 0; pos <= qint64(expected.size()); ++pos) {
        const qint64 line = qint64(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        if (store.lineOf(pos) != line)
            QFAIL(qPrintable(QString("lineOf(%1) is %2, not %3").arg(pos).arg(store.lineOf(pos)).arg(line)));
    }
}

} // namespace

class TestLogStore : public QObject
{
    Q_OBJECT

private slots:
    void edits_data();
    void edits();
    void appendsGrowPastBlocksWithoutMovingThem();
    void editsAtBlockBoundaries_data();
    void editsAtBlockBoundaries();
    void randomEditsAgreeWithPlainString();
    void snapshotKeepsItsBytes();
    void clearEmptiesEverything();
    void everyByteRoundTrips();
};

void TestLogStore::edits_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qint64>>("lineStarts");

    QTest::newRow("empty") << Steps{} << QByteArray() << QList<qint64>{0};
    QTest::newRow("one line") << Steps{"+abc"} << QByteArray("abc") << QList<qint64>{0};
    QTest::newRow("two lines") << Steps{"+a%0D%0Ab"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    QTest::newRow("lone CR and LF are inside lines")
        << Steps{"+a%0Db%0Ac"} << QByteArray("a\rb\nc") << QList<qint64>{0};
    QTest::newRow("CR CR LF") << Steps{"+%0D%0D%0A"} << QByteArray("\r\r\n") << QList<qint64>{0, 3};
    QTest::newRow("break across two appends")
        << Steps{"+a%0D", "+%0Ab"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    QTest::newRow("typing between CR and LF splits the break")
        << Steps{"+a%0D%0Ab", "i2:x"} << QByteArray("a\rx\nb") << QList<qint64>{0};
    QTest::newRow("typing a break between CR and LF")
        << Steps{"+a%0D%0Ab", "i2:%0D%0A"} << QByteArray("a\r\r\n\nb") << QList<qint64>{0, 4};
    QTest::newRow("LF typed after a CR makes a break")
        << Steps{"+a%0Db", "i2:%0A"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    QTest::newRow("CR typed before an LF makes a break")
        << Steps{"+a%0Ab", "i1:%0D"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    QTest::newRow("typed break splits a line")
        << Steps{"+abcd", "i2:%0D%0A"} << QByteArray("ab\r\ncd") << QList<qint64>{0, 4};
    QTest::newRow("deleting a break joins lines")
        << Steps{"+ab%0D%0Acd%0D%0Aef", "r2:2"} << QByteArray("abcd\r\nef") << QList<qint64>{0, 6};
    QTest::newRow("deleting the LF only")
        << Steps{"+ab%0D%0Acd", "r3:1"} << QByteArray("ab\rcd") << QList<qint64>{0};
    QTest::newRow("deleting the CR only")
        << Steps{"+ab%0D%0Acd", "r2:1"} << QByteArray("ab\ncd") << QList<qint64>{0};
    QTest::newRow("deleting what lay between CR and LF")
        << Steps{"+a%0Dx%0Ab", "r2:1"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    QTest::newRow("deleting several lines")
        << Steps{"+a%0D%0Ab%0D%0Ac%0D%0Ad", "r1:6"} << QByteArray("a\r\nd") << QList<qint64>{0, 3};
    QTest::newRow("insert at the start") << Steps{"+b%0D%0Ac", "i0:a%0D%0A"} << QByteArray("a\r\nb\r\nc")
                                         << QList<qint64>{0, 3, 6};
    QTest::newRow("insert at the end is an append")
        << Steps{"+a%0D", "i2:%0A"} << QByteArray("a\r\n") << QList<qint64>{0, 3};
    QTest::newRow("remove everything") << Steps{"+a%0D%0Ab", "r0:4"} << QByteArray() << QList<qint64>{0};
    QTest::newRow("remove past the end is cut") << Steps{"+abc", "r1:99"} << QByteArray("a") << QList<qint64>{0};
    QTest::newRow("clear then append") << Steps{"+a%0D%0Ab", "clear", "+x"} << QByteArray("x") << QList<qint64>{0};
    QTest::newRow("trailing break: an empty last line")
        << Steps{"+a%0D%0A"} << QByteArray("a\r\n") << QList<qint64>{0, 3};
}

void TestLogStore::edits()
{
    QFETCH(Steps, steps);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qint64>, lineStarts);
    LogStore store;
    for (const QString &step : steps)
        apply(store, step);
    verifyIndex(store, bytes.toStdString());
    verifyLineOf(store, bytes.toStdString());
    for (qsizetype line = 0; line < lineStarts.size(); ++line)
        QCOMPARE(store.lineStart(line), lineStarts[line]);
}

void TestLogStore::appendsGrowPastBlocksWithoutMovingThem()
{
    LogStore store;
    std::string expected;
    const char *firstBlock = nullptr;
    for (int i = 0; i < 10000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%sRead Data: %012d ", i ? "\r\n" : "", i);
        store.append(line);
        expected += line;
        if (!firstBlock)
            firstBlock = store.chunks().front().data();
    }
    QVERIFY(store.blockCount() > 3);
    QCOMPARE(store.chunks().front().data(), firstBlock); // nothing was moved
    QCOMPARE(store.lineCount(), qint64(10000));
    verifyIndex(store, expected);
    QCOMPARE(QByteArray::fromStdString(store.lineBytes(7777)), QByteArray("Read Data: 000000007777 "));
}

void TestLogStore::editsAtBlockBoundaries_data()
{
    QTest::addColumn<QString>("edit");
    // Offsets relative to the first block boundary, where the appended text
    // is split: its CR is the first block's last byte, its LF the next
    // block's first.
    QTest::newRow("remove the LF across the boundary") << "r0:1";
    QTest::newRow("remove the CR across the boundary") << "r-1:1";
    QTest::newRow("remove the break across the boundary") << "r-1:2";
    QTest::newRow("insert between the CR and the LF") << "i0:x";
    QTest::newRow("insert a break between the CR and the LF") << "i0:%0D%0A";
    QTest::newRow("remove the whole second block") << "r0:65536";
    QTest::newRow("remove across three blocks") << "r-10:70000";
    QTest::newRow("insert a large paste") << "i-5:LARGE";
    QTest::newRow("remove a byte before the boundary") << "r-2:1";
}

void TestLogStore::editsAtBlockBoundaries()
{
    QFETCH(QString, edit);
    const qint64 boundary = qint64(LogStore::kBlockBytes);
    std::string expected(std::size_t(boundary - 1), 'a');
    expected += "\r\n";
    for (int i = 0; i < 12000; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    LogStore store;
    store.append(expected);
    QVERIFY(store.blockCount() >= 3);

    const qsizetype colon = edit.indexOf(u':');
    const qint64 pos = boundary + edit.mid(1, colon - 1).toLongLong();
    const QString argument = edit.mid(colon + 1);
    if (edit.startsWith(u'r')) {
        const qint64 length = argument.toLongLong();
        store.remove(pos, length);
        expected.erase(std::size_t(pos), std::size_t(length));
    } else {
        std::string bytes = argument == u"LARGE" ? std::string() : fromHexSteps(argument);
        for (int i = 0; argument == u"LARGE" && i < 30000; ++i)
            bytes += "pasted " + std::to_string(i) + (i % 3 ? "\r\n" : "\r");
        store.insert(pos, bytes);
        expected.insert(std::size_t(pos), bytes);
    }
    verifyIndex(store, expected);
    for (std::size_t i = 0; i + 1 < store.chunks().size(); ++i)
        QVERIFY(std::size_t(store.chunks()[i].size()) <= LogStore::kBlockBytes);
}

void TestLogStore::randomEditsAgreeWithPlainString()
{
    // Edits of every kind at random places, mostly near line breaks, checked
    // against the same edits on one plain string.
    QRandomGenerator random(12);
    LogStore store;
    std::string expected;
    static const char *pieces[] = {"\r\n", "\r", "\n", "x", "yz", "\r\n\r\n", "\xc3\xbc"};
    for (int round = 0; round < 3000; ++round) {
        const int kind = random.bounded(10);
        const qint64 pos = expected.empty() ? 0 : qint64(random.bounded(quint32(expected.size() + 1)));
        if (kind < 3) {
            std::string bytes;
            for (int n = random.bounded(1, 400); n > 0; --n)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            store.append(bytes);
            expected += bytes;
        } else if (kind < 7) {
            std::string bytes;
            for (int n = random.bounded(1, kind == 6 ? 4000 : 4); n > 0; --n)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            store.insert(pos, bytes);
            expected.insert(std::size_t(pos), bytes);
        } else {
            const qint64 length = random.bounded(kind == 9 ? 5000 : 4);
            store.remove(pos, length);
            expected.erase(std::size_t(pos), std::size_t(std::min<qint64>(length, qint64(expected.size()) - pos)));
        }
        if (round % 100 == 0 || store.size() != qint64(expected.size()))
            verifyIndex(store, expected);
    }
    QVERIFY(store.blockCount() > 1);
    verifyIndex(store, expected);
    verifyLineOf(store, expected);
}

void TestLogStore::snapshotKeepsItsBytes()
{
    LogStore store;
    std::string big(LogStore::kBlockBytes + 100, 'q');
    store.append("first\r\n" + big);
    const LogStore::Snapshot all = store.snapshot(0, store.size());
    const LogStore::Snapshot part = store.snapshot(2, 5);
    const std::string before = store.bytes();
    store.append("\r\nmore");
    store.insert(0, "typed");
    store.remove(10, 100);
    QCOMPARE(QByteArray::fromStdString(all.bytes()), QByteArray::fromStdString(before));
    QCOMPARE(QByteArray::fromStdString(part.bytes()), QByteArray("rst\r\n"));
    store.clear();
    QCOMPARE(all.size(), qint64(before.size()));
    QCOMPARE(QByteArray::fromStdString(all.bytes()), QByteArray::fromStdString(before));
}

void TestLogStore::clearEmptiesEverything()
{
    LogStore store;
    for (int i = 0; i < 20000; ++i)
        store.append("some line\r\n");
    store.clear();
    QCOMPARE(store.size(), qint64(0));
    QCOMPARE(store.lineCount(), qint64(1));
    QCOMPARE(store.blockCount(), std::size_t(0));
    QVERIFY(store.chunks().empty());
    QCOMPARE(store.lineEnd(0), qint64(0));
    store.append("x");
    verifyIndex(store, "x");
}

void TestLogStore::everyByteRoundTrips()
{
    QRandomGenerator random(99);
    LogStore store;
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
        std::string bytes(random.bounded(12), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        store.append(bytes);
        expected += bytes;
    }
    verifyIndex(store, expected);
}

QTEST_GUILESS_MAIN(TestLogStore)
#include "tst_logstore.moc"
