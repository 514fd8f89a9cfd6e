// SPDX-License-Identifier: MIT
#include "logstore.h"

#include <QRandomGenerator>
#include <QTest>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count of the bytes in use.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Each step changes the store: "+bytes" appends, "i<pos>:bytes" inserts,
// "r<pos>:<length>" removes, "clear" empties it.
using Steps = QStringList;

namespace {

// The line starts of `bytes` by the rule itself: after every CR LF pair.
std::vector<qint64> lineStartsOf(const std::string &bytes)
{
    // Offset 0 is a start even for empty bytes, so a text has at least one line. The scan begins
    // at index 1 because it looks back for the CR: "\r\r\n" matches at i = 2 and gives {0, 3},
    // while a lone CR or LF gives nothing.
    std::vector<qint64> starts{0};
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && bytes[i - 1] == '\r')
            starts.push_back(qint64(i) + 1);
    }
    return starts;
}

// Percent decoding does the work, so a break in a table reads "%0D%0A" and a literal percent sign
// would have to be written "%25".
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
        // The first colon ends the position, so inserted bytes may hold colons themselves. For
        // "i2:%0D%0A" the colon is at 2, mid(1, 1) gives "2" and mid(3) gives the encoded break.
        const qsizetype colon = step.indexOf(u':');
        store.insert(step.mid(1, colon - 1).toLongLong(), fromHexSteps(step.mid(colon + 1)));
    } else if (step.startsWith(u'r')) {
        const qsizetype colon = step.indexOf(u':');
        store.remove(step.mid(1, colon - 1).toLongLong(), step.mid(colon + 1).toLongLong());
    } else if (step == u"clear") {
        store.clear();
    } else {
        // QFAIL records the failure and returns from this helper only; the caller goes on with its
        // next step. The same holds for the QCOMPARE and QVERIFY calls in the other helpers.
        QFAIL(qPrintable("unknown step " + step));
    }
}

// Everything the store says about its lines must agree with its bytes.
void verifyIndex(const LogStore &store, const std::string &expected)
{
    // Both sides become QByteArray because QTest can print that type when a comparison fails.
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
    std::string visited;
    // This is a second way to read the same bytes, checked apart from chunks(). With true returned
    // for each chunk, the visit has to cover the whole text.
    store.forEachChunk([&](QByteArrayView chunk) {
        visited.append(chunk.data(), std::size_t(chunk.size()));
        return true;
    });
    QCOMPARE(QByteArray::fromStdString(visited), QByteArray::fromStdString(expected));
}

void verifyLineOf(const LogStore &store, const std::string &expected)
{
    const std::vector<qint64> starts = lineStartsOf(expected);
    // The end position is included, since a cursor may stand there; it belongs to the last line.
    for (qint64 pos = 0; pos <= qint64(expected.size()); ++pos) {
        const qint64 line = qint64(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        // A plain comparison keeps the loop over many positions cheap, and the message names the
        // position that failed.
        if (store.lineOf(pos) != line)
            QFAIL(qPrintable(QString("lineOf(%1) is %2, not %3").arg(pos).arg(store.lineOf(pos)).arg(line)));
    }
}

// One edit written "r<offset>:<length>" (remove) or "i<offset>:<bytes>"
// (insert; "LARGE" inserts `largePaste`), at an offset from `origin`, on the
// store and on the plain string alike.
void editAt(LogStore &store, std::string &expected, qint64 origin, const QString &edit, const std::string &largePaste)
{
    const qsizetype colon = edit.indexOf(u':');
    // The offset may be negative: "r-1:2" with origin 65536 starts at 65535. The sum must lie
    // within the text, or the std::string calls below throw.
    const qint64 pos = origin + edit.mid(1, colon - 1).toLongLong();
    const QString argument = edit.mid(colon + 1);
    if (edit.startsWith(u'r')) {
        // The length is cut to what is left before either side sees it, so a row such as
        // "r0:999999999" means everything from the origin on. That the store cuts an overlong
        // length by itself is tested in edits() and editAtRandom().
        const qint64 length = std::min<qint64>(argument.toLongLong(), qint64(expected.size()) - pos);
        store.remove(pos, length);
        expected.erase(std::size_t(pos), std::size_t(length));
    } else {
        const std::string bytes = argument == u"LARGE" ? largePaste : fromHexSteps(argument);
        store.insert(pos, bytes);
        expected.insert(std::size_t(pos), bytes);
    }
}

// Edits of every kind at random places, mostly near line breaks, checked
// against the same edits on one plain string.
void editAtRandom(LogStore &store, quint32 seed, int rounds)
{
    // A fixed seed repeats the same edits on each run, so a failure can be reproduced. Adding,
    // dropping or reordering a draw below changes the whole sequence after it.
    QRandomGenerator random(seed);
    std::string expected;
    // Lone CRs and LFs are among the pieces so that neighbours can join into a break by chance,
    // across two edits as well. The last piece is one character of two bytes, which an edit may
    // cut in half.
    static const char *pieces[] = {"\r\n", "\r", "\n", "x", "yz", "\r\n\r\n", "\xc3\xbc"};
    for (int round = 0; round < rounds; ++round) {
        // Of ten kinds, 0 to 2 append, 3 to 5 insert up to 3 pieces, 6 inserts up to 3999, 7 and 8
        // remove up to 3 bytes, and 9 removes up to 4999. The upper limit of bounded() is
        // exclusive.
        const int kind = random.bounded(10);
        // The + 1 lets the position equal the size, so inserts at the very end and removals of
        // nothing happen too.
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
            // The store gets the length as drawn, which may be 0 or run past the end, while the
            // string gets it cut. The two agree only if the store cuts it in the same way.
            store.remove(pos, length);
            expected.erase(std::size_t(pos), std::size_t(std::min<qint64>(length, qint64(expected.size()) - pos)));
        }
        // A full check reads the whole text several times, so it runs each hundredth round, and at
        // once when the sizes differ, close to the edit that caused it.
        if (round % 100 == 0 || store.size() != qint64(expected.size()))
            verifyIndex(store, expected);
    }
    // With a single block the edits would never have met a block boundary, and the run would prove
    // little.
    QVERIFY(store.blockCount() > 1);
    verifyIndex(store, expected);
    // This asks for the line of each position in the text, so it is done once, at the end.
    verifyLineOf(store, expected);
}

// The text of the repeat mode: four lines a pair, the same again and again.
std::string repeatModeText(int pairs)
{
    std::string text;
    for (int i = 0; i < pairs; ++i) {
        // The break goes between pairs and not after the last one. A pair is 75 bytes and each
        // further one adds 77 with its break, so n pairs make 77n - 2 bytes.
        text += i ? "\r\n" : "";
        text += "Write Data:\r\n00 01 02 03 04 05 06 07 \r\nRead Data:\r\n00 01 02 03 04 05 06 07 ";
    }
    return text;
}

// Bytes the heap has handed out (the sanitizer's allocator keeps its own
// count).
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    // The fields of mallinfo2 are size_t, where those of the older mallinfo are int and overflow
    // on large heaps.
    return qint64(mallinfo2().uordblks);
#endif
}

// Seals every block but the last at once and caches little or nothing, so
// that every read and edit goes through packing and unpacking.
constexpr LogStore::Sealing kSealEverything{0, 1};

} // namespace

// QTest runs each private slot as a test, and first calls the slot of the same name with "_data"
// added, if there is one, to fill its table. The class has no fields and each test builds its own
// store, so the tests do not depend on their order.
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
    void sealedBlocksRoundTrip_data();
    void sealedBlocksRoundTrip();
    void editsInSealedBlocks_data();
    void editsInSealedBlocks();
    void randomEditsWithSealing_data();
    void randomEditsWithSealing();
    void snapshotsShareSealedBlocks();
    void chunksStayValidUntilTheNextChange();
};

void TestLogStore::edits_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("bytes");
    // These starts are written by hand, so they also check lineStartsOf(), on which the other
    // checks rest. Column names and types must match the QFETCH lines in edits().
    QTest::addColumn<QList<qint64>>("lineStarts");

    QTest::newRow("empty") << Steps{} << QByteArray() << QList<qint64>{0};
    QTest::newRow("one line") << Steps{"+abc"} << QByteArray("abc") << QList<qint64>{0};
    QTest::newRow("two lines") << Steps{"+a%0D%0Ab"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    QTest::newRow("lone CR and LF are inside lines")
        << Steps{"+a%0Db%0Ac"} << QByteArray("a\rb\nc") << QList<qint64>{0};
    QTest::newRow("CR CR LF") << Steps{"+%0D%0D%0A"} << QByteArray("\r\r\n") << QList<qint64>{0, 3};
    // The break exists only once the second append arrives, so the store has to look back at the
    // last byte it already holds.
    QTest::newRow("break across two appends") << Steps{"+a%0D", "+%0Ab"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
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
    // Removing the break at 2 also moves the later start, from 8 to 6.
    QTest::newRow("deleting a break joins lines")
        << Steps{"+ab%0D%0Acd%0D%0Aef", "r2:2"} << QByteArray("abcd\r\nef") << QList<qint64>{0, 6};
    QTest::newRow("deleting the LF only") << Steps{"+ab%0D%0Acd", "r3:1"} << QByteArray("ab\rcd") << QList<qint64>{0};
    QTest::newRow("deleting the CR only") << Steps{"+ab%0D%0Acd", "r2:1"} << QByteArray("ab\ncd") << QList<qint64>{0};
    QTest::newRow("deleting what lay between CR and LF")
        << Steps{"+a%0Dx%0Ab", "r2:1"} << QByteArray("a\r\nb") << QList<qint64>{0, 3};
    // The cut takes bytes 1 to 6, which are two breaks and the letters b and c. The third break
    // moves from 7 to 1 and now ends the first line.
    QTest::newRow("deleting several lines")
        << Steps{"+a%0D%0Ab%0D%0Ac%0D%0Ad", "r1:6"} << QByteArray("a\r\nd") << QList<qint64>{0, 3};
    QTest::newRow("insert at the start") << Steps{"+b%0D%0Ac", "i0:a%0D%0A"} << QByteArray("a\r\nb\r\nc")
                                         << QList<qint64>{0, 3, 6};
    // Position 2 equals the size here, and the LF must still pair with the CR before it.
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
        // The longest line is 2 + 11 + 12 + 1 = 26 characters plus the terminating zero, which
        // fits the 32 bytes. The first line has no leading break, so 10000 appends make exactly
        // 10000 lines.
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
    // The edits are written in the form editAt() reads, not the steps of apply(). The lengths in
    // the rows are plain numbers and do not follow LogStore::kBlockBytes, so a change of that
    // constant means choosing them anew.
    QTest::addColumn<QString>("edit");
    // Offsets relative to the first block boundary, where the appended text
    // is split: its CR is the first block's last byte, its LF the next
    // block's first.
    QTest::newRow("remove the LF across the boundary") << "r0:1";
    QTest::newRow("remove the CR across the boundary") << "r-1:1";
    QTest::newRow("remove the break across the boundary") << "r-1:2";
    // Both halves of the break become lone bytes, so the first two lines join although neither the
    // CR nor the LF is removed.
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
    // One byte less than a block, so that the CR added next takes offset boundary - 1 and the LF
    // takes offset boundary.
    std::string expected(std::size_t(boundary - 1), 'a');
    expected += "\r\n";
    for (int i = 0; i < 12000; ++i)
        expected += "line " + std::to_string(i) + "\r\n";
    LogStore store;
    store.append(expected);
    QVERIFY(store.blockCount() >= 3);

    std::string paste;
    // Each third pasted line ends in a lone CR, which is not a break, so it joins the line after
    // it. The paste is about 399,000 bytes, far more than the gap it goes into.
    for (int i = 0; i < 30000; ++i)
        paste += "pasted " + std::to_string(i) + (i % 3 ? "\r\n" : "\r");
    editAt(store, expected, boundary, edit, paste);
    verifyIndex(store, expected);
    // Edits may leave blocks short but must not leave one above the limit. Writing i + 1 on the
    // left keeps the unsigned size from wrapping if there are no chunks.
    for (std::size_t i = 0; i + 1 < store.chunks().size(); ++i)
        QVERIFY(std::size_t(store.chunks()[i].size()) <= LogStore::kBlockBytes);
}

void TestLogStore::randomEditsAgreeWithPlainString()
{
    LogStore store;
    editAtRandom(store, 12, 3000);
}

void TestLogStore::snapshotKeepsItsBytes()
{
    LogStore store;
    // The text runs past one block, so the full snapshot has to span a boundary.
    std::string big(LogStore::kBlockBytes + 100, 'q');
    store.append("first\r\n" + big);
    const LogStore::Snapshot all = store.snapshot(0, store.size());
    // The arguments are a position and a length: five bytes from offset 2 of "first\r\n" are
    // "rst\r\n".
    const LogStore::Snapshot part = store.snapshot(2, 5);
    const std::string before = store.bytes();
    // The three edits touch the end, the front and the inside of the text, so bytes that the
    // snapshots cover are both shifted and removed in the store.
    store.append("\r\nmore");
    store.insert(0, "typed");
    store.remove(10, 100);
    QCOMPARE(QByteArray::fromStdString(all.bytes()), QByteArray::fromStdString(before));
    QCOMPARE(QByteArray::fromStdString(part.bytes()), QByteArray("rst\r\n"));
    // After this the store holds none of the text, so the snapshots must keep the bytes alive on
    // their own.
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
    // An empty store still has one line, from 0 to 0, though it has no block and no chunk.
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
        // The length runs from 0 to 11, so empty appends occur, and the bytes may include zeros,
        // which must not end the text early.
        std::string bytes(random.bounded(12), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        store.append(bytes);
        expected += bytes;
    }
    verifyIndex(store, expected);
}

void TestLogStore::sealedBlocksRoundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("packedAtMost"); // of the plain size
    QTest::newRow("repeat mode") << QByteArray::fromStdString(repeatModeText(60000)) << 0.01;
    QRandomGenerator random(7);
    // Three full blocks and a short fourth. As three blocks stay plain by default, exactly one
    // block of noise is sealed.
    QByteArray noise(3 * int(LogStore::kBlockBytes) + 999, '\0');
    for (char &c : noise)
        c = char(random.bounded(256));
    // Incompressible blocks are kept as they are, never larger.
    QTest::newRow("random bytes") << noise << 1.0;
}

void TestLogStore::sealedBlocksRoundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(double, packedAtMost);
    const std::string expected = text.toStdString();
    LogStore store;
    // In pieces that end between a CR and its LF now and then.
    for (std::size_t at = 0; at < expected.size(); at += 1001)
        store.append(std::string_view(expected).substr(at, 1001));
    // More than three blocks are needed for at least one to be sealed, and the unsigned
    // subtraction in the next check relies on it too.
    QVERIFY(store.blockCount() > 3);
    QCOMPARE(store.sealedBlockCount(), store.blockCount() - 3); // the last and two more stay plain
    // Appends fill every block: the sealed ones hold kBlockBytes each.
    const std::size_t sealedPlain = store.sealedBlockCount() * LogStore::kBlockBytes;
    // Taking the bytes of the plain blocks off the held total leaves the size of the packed ones.
    // This counts on the sealed blocks being full, as they are when the text was only appended.
    const std::size_t packed = store.heldBytes() - (expected.size() - sealedPlain);
    QVERIFY2(double(packed) <= packedAtMost * double(sealedPlain),
             qPrintable(QString("%1 bytes packed into %2").arg(sealedPlain).arg(packed)));
    verifyIndex(store, expected);
    // A prefix is enough and keeps the walk short. Line numbers within it do not depend on what
    // follows, and a break cut by its end would start a line only beyond the last position asked
    // for.
    verifyLineOf(store, expected.substr(0, 200000));
    // A long read that starts and ends inside sealed blocks.
    const qint64 from = 100, length = qint64(expected.size()) - 2 * qint64(LogStore::kBlockBytes);
    // QVERIFY rather than QCOMPARE, as there is no use in printing a text of this size. The second
    // argument is a length, not an end.
    QVERIFY(store.bytes(from, length) == expected.substr(std::size_t(from), std::size_t(length)));
    // Read back in the order a view jumping about would read it.
    const std::vector<qint64> starts = lineStartsOf(expected);
    QRandomGenerator random(3);
    for (int i = 0; i < 500; ++i) {
        const auto line = qint64(random.bounded(quint32(starts.size())));
        const qint64 end =
            line + 1 < qint64(starts.size()) ? starts[std::size_t(line) + 1] - 2 : qint64(expected.size());
        QCOMPARE(QByteArray::fromStdString(store.lineBytes(line)),
                 QByteArray::fromStdString(expected.substr(std::size_t(starts[std::size_t(line)]),
                                                           std::size_t(end - starts[std::size_t(line)]))));
    }
}

void TestLogStore::editsInSealedBlocks_data()
{
    QTest::addColumn<QString>("edit");
    // Offsets from the start of the second block, which is sealed, like
    // every block but the last.
    QTest::newRow("type into a sealed block") << "i100:typed";
    QTest::newRow("type a break into a sealed block") << "i100:%0D%0A";
    QTest::newRow("delete a break in a sealed block") << "r23:2";
    QTest::newRow("CR left of a sealed block's leading LF") << "r-1:1";
    QTest::newRow("insert between a CR and a sealed block's LF") << "i0:x";
    // The cut starts ten bytes before the boundary and ends 139990 bytes after it, so the blocks
    // at both ends are cut in part and those between go as a whole.
    QTest::newRow("remove across sealed blocks") << "r-10:140000";
    QTest::newRow("remove a whole sealed block") << "r0:65536";
    QTest::newRow("paste several blocks into a sealed one") << "i5:LARGE";
    // The store is left with just its first block, which ends in a CR. The append of "\r\nlast" in
    // the test then makes "\r\r\nlast", where the second CR belongs to the break.
    QTest::newRow("remove all after the first block") << "r0:999999999";
}

void TestLogStore::editsInSealedBlocks()
{
    QFETCH(QString, edit);
    const qint64 boundary = qint64(LogStore::kBlockBytes);
    // The first block ends with a CR whose LF starts the second.
    std::string expected(std::size_t(boundary - 1), 'a');
    expected += "\r\n" + repeatModeText(12000);
    LogStore store(kSealEverything);
    store.append(expected);
    // With no open blocks allowed, the last block is the one that stays plain, ready for appends.
    QCOMPARE(store.sealedBlockCount(), store.blockCount() - 1);

    editAt(store, expected, boundary, edit, repeatModeText(20000));
    // The edited blocks were sealed again (a sealed block left last stays so
    // until the next append).
    QVERIFY(store.sealedBlockCount() + 1 >= store.blockCount());
    verifyIndex(store, expected);
    // The prefix covers the first block and 300 bytes beyond, around the place of the edit.
    verifyLineOf(store, expected.substr(0, std::size_t(boundary) + 300));
    // Appending goes on after an edit like before it.
    store.append("\r\nlast");
    expected += "\r\nlast";
    verifyIndex(store, expected);
}

void TestLogStore::randomEditsWithSealing_data()
{
    // The columns are std::size_t, and QFETCH needs the exact type, hence the casts in the rows.
    QTest::addColumn<std::size_t>("openBlocks");
    QTest::addColumn<std::size_t>("cachedBlocks");
    QTest::addColumn<int>("rounds");
    QTest::newRow("all sealed, one cached") << std::size_t(0) << std::size_t(1) << 3000;
    QTest::newRow("one open, two cached") << std::size_t(1) << std::size_t(2) << 3000;
}

void TestLogStore::randomEditsWithSealing()
{
    QFETCH(std::size_t, openBlocks);
    QFETCH(std::size_t, cachedBlocks);
    QFETCH(int, rounds);
    LogStore store(LogStore::Sealing{openBlocks, cachedBlocks});
    // Seed and rounds are those of randomEditsAgreeWithPlainString(), so the same edits run under
    // each setting. A failure here alone points at sealing, not at the edits.
    editAtRandom(store, 12, rounds);
    // At most the open blocks and the last one may be plain. Adding on the left avoids an unsigned
    // subtraction that could wrap when there are few blocks.
    QVERIFY(store.sealedBlockCount() + openBlocks + 1 >= store.blockCount());
}

void TestLogStore::snapshotsShareSealedBlocks()
{
    LogStore store(kSealEverything);
    std::string expected = repeatModeText(400000); // about 31 MB
    store.append(expected);
    QVERIFY(store.heldBytes() < expected.size() / 100);

    // Nothing but the two snapshots may allocate between the two readings, so the strings to
    // compare with are built afterwards.
    const qint64 heapBefore = heapInUse();
    const LogStore::Snapshot all = store.snapshot(0, store.size());
    // Seven bytes come from the end of the first block and thirteen from the start of the second.
    const LogStore::Snapshot part = store.snapshot(qint64(LogStore::kBlockBytes) - 7, 20);
    const qint64 heapAfter = heapInUse();
    // Typing into a sealed block and clearing leave the snapshots as taken.
    store.insert(10, "typed");
    // The five bytes typed above have shifted the text, so this removes what were the bytes from
    // kBlockBytes - 5 to kBlockBytes - 3, which the small snapshot covers.
    store.remove(qint64(LogStore::kBlockBytes), 3);
    const std::string partBytes = expected.substr(LogStore::kBlockBytes - 7, 20);
    QCOMPARE(QByteArray::fromStdString(part.bytes()), QByteArray::fromStdString(partBytes));
    store.clear();
    QCOMPARE(all.size(), qint64(expected.size()));
    QVERIFY(all.bytes() == expected);
    std::string joined;
    for (const QByteArrayView chunk : all.chunks())
        joined.append(chunk.data(), std::size_t(chunk.size()));
    QVERIFY(joined == expected);
    // Sharing means the blocks' pointers, not their bytes: well under one block.
    QVERIFY2(heapAfter - heapBefore < qint64(LogStore::kBlockBytes),
             qPrintable(QString("taking the snapshots allocated %1 bytes").arg(heapAfter - heapBefore)));
}

void TestLogStore::chunksStayValidUntilTheNextChange()
{
    // More sealed blocks than the cache holds: every view must still hold
    // its bytes after the others were unpacked.
    LogStore store(kSealEverything);
    const std::string expected = repeatModeText(30000);
    store.append(expected);
    QVERIFY(store.sealedBlockCount() > 10);
    // The views do not own their bytes. The store has to keep the unpacked blocks alive behind
    // them, although its cache is set to a single block, until the next change; reads do not count
    // as one.
    const std::vector<QByteArrayView> chunks = store.chunks();
    (void)store.lineBytes(store.lineCount() / 2); // a read between: the cache moves on
    std::string joined;
    for (const QByteArrayView chunk : chunks)
        joined.append(chunk.data(), std::size_t(chunk.size()));
    QVERIFY(joined == expected);
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc include
// below is needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestLogStore)
#include "tst_logstore.moc"
