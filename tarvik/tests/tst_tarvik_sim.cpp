// SPDX-License-Identifier: MIT
// The simulated bench through the driver's operations: where written bytes
// land, the environment variables that shape the bench, injected faults, the
// EEPROM file, and calls from several threads.

#include "tarvik_testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tarvik::testing;

namespace {

// Reads the whole EEPROM of one adapter, cells 0x00 to 0xFF. A failed read gives an empty array,
// so comparing the result with 256 expected bytes fails as well, and callers need no separate
// error check.
QByteArray readChip(int32_t index)
{
    QByteArray chip(256, '\0');
    if (QXI_ReadI2C(1, index, 0, 0xA0, 0, reinterpret_cast<uint8_t *>(chip.data()), 256) != 0)
        return {};
    return chip;
}

// Returns an empty array both for an empty file and for one that cannot be opened, so callers
// compare size or content to tell that a file was really there.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mode is set with chmod after the bytes are written, so the umask cannot trim it and even
// mode 0 works. The flush comes first so that a failed write is reported here and not lost when
// the file closes.
bool makeFile(const QString &path, const QByteArray &contents, mode_t mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.flush()
           && ::chmod(QFile::encodeName(path), mode) == 0;
}

// The file type and permission bits, without following a link.
mode_t modeOf(const QString &path)
{
    // A failed lstat gives 0. That carries no file type, so S_ISREG and S_ISLNK are both false for
    // a path that does not exist.
    struct stat info;
    return ::lstat(QFile::encodeName(path), &info) == 0 ? info.st_mode : 0;
}

// QDir::System brings in FIFOs, device nodes and dangling links, and QDir::Hidden brings in names
// starting with a dot, so a leftover temporary file cannot escape the listing. Sorting by name
// lets two listings be compared directly.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs f on a thread of its own and waits at most a few seconds; false if it
// had not returned by then, after unblock() let it go on.
template<typename F, typename U>
bool returnsSoon(F &&f, U &&unblock)
{
    // The future is taken before the task moves into the thread, because afterwards the local task
    // has no shared state. An exception from f stays in the future, which is never asked for it,
    // so f has to report its results through what it captures.
    std::packaged_task<void()> task(std::forward<F>(f));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool soon = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The join below waits without limit, so unblock() must really free f; if it does not, the
    // test hangs here. The result stays false even when f finishes after being freed.
    if (!soon)
        unblock();
    thread.join();
    return soon;
}

// Gives the peak resident size, which Linux counts in kilobytes. A peak never falls, so the
// difference between two calls is how far the peak rose between them, not the memory now in use.
long maxResidentKilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Tests in this process call startBench() with the TARVIK_* settings they
// need, then call the driver and compare both its results and the lines it printed, which
// stderrOf() collects. Because settings and faults take effect at first use, the environment has
// to be complete before the first driver call of a test.
class TestTarvikSim : public QObject
{
    Q_OBJECT

private slots:
    // n bytes written at m land at m to m + n - 1, wrapping from 0xFF to
    // 0x00, whatever pages they cross; and the chip answers at once after.
    void writeLandsWhereAddressed_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::newRow("pomvale's eight at 0") << 0x00 << 8;
        QTest::newRow("one, last cell") << 0xFF << 1;
        QTest::newRow("mid-page across three pages") << 0x05 << 20;
        // The first five bytes go to 0xFB to 0xFF and the other five to 0x00 to 0x04.
        QTest::newRow("past 0xFF") << 0xFB << 10;
        QTest::newRow("whole chip from 0") << 0x00 << 256;
        // A full-length write that wraps: 125 bytes fill 0x83 to 0xFF and the remaining 131 fill
        // 0x00 to 0x82, so each cell is written exactly once.
        QTest::newRow("whole chip from 0x83") << 0x83 << 256;
    }

    void writeLandsWhereAddressed()
    {
        QFETCH(int, address);
        QFETCH(int, count);
        startBench();
        QVERIFY(openAndConfigure(0));

        QByteArray data(count, '\0');
        // The factor 7 is odd, so up to 256 consecutive values modulo 256 are all different: 3,
        // 10, 17 and so on. A byte that lands in the wrong cell therefore shows up in the
        // comparison.
        for (int i = 0; i < count; ++i)
            data[i] = char(i * 7 + 3);
        // Starts from a blank chip, all 0xFF, so the comparison also catches a write that touches
        // cells outside its range.
        QByteArray expected(256, char(0xFF));
        // The modulo is the wrap: for address 0xFB, byte 5 has position 256 and is expected in
        // cell 0.
        for (int i = 0; i < count; ++i)
            expected[(address + i) % 256] = data[i];

        QVERIFY(writeChip(0, address, data));
        QCOMPARE(readChip(0).toHex(), expected.toHex());

        QByteArray back(count, '\0');
        // Reads the same range from the same start address, so in the rows that pass 0xFF the read
        // has to wrap just as the write did.
        QCOMPARE(QXI_ReadI2C(1, 0, 0, 0xA0, address, reinterpret_cast<uint8_t *>(back.data()), count), 0);
        QCOMPARE(back.toHex(), data.toHex());
    }

    // Each row: the faults, what the count returns, and the calls of
    // pomvale's sequence on adapters 0 and 1 that fail by injection.
    void injectsFaults_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("injected");
        QTest::newRow("none") << QByteArray("") << 2 << QByteArray("");
        // An operation without "=N" fails on each simulated adapter; with "=N" it fails on adapter
        // N only.
        QTest::newRow("open everywhere") << QByteArray("open") << 2 << QByteArray("open@0 open@1");
        QTest::newRow("open on 1") << QByteArray("open=1") << 2 << QByteArray("open@1");
        QTest::newRow("query on 0") << QByteArray("query=0") << 2 << QByteArray("query@0");
        QTest::newRow("configure") << QByteArray("configure") << 2 << QByteArray("configure@0 configure@1");
        QTest::newRow("post") << QByteArray("post") << 2 << QByteArray("post@0 post@1");
        // The expected list follows the order of the calls, adapter 0 before adapter 1, and not
        // the order in the variable, so read@0 comes before write@1.
        QTest::newRow("two kinds") << QByteArray("write=1,read=0") << 2 << QByteArray("read@0 write@1");
        // Naming an operation twice adds up the adapters, and blanks around names, signs and
        // commas are ignored.
        QTest::newRow("blanks, twice") << QByteArray(" read = 1 , read=0 ") << 2 << QByteArray("read@0 read@1");
        // Index 5 is well formed, so it is accepted silently although only adapters 0 and 1 exist,
        // and it never fires.
        QTest::newRow("absent adapter") << QByteArray("open=5") << 2 << QByteArray("");
        // A count fault changes what QXI_CountDevices returns; it does not make any of the six
        // other calls report an injected fault.
        QTest::newRow("no device") << QByteArray("count=0") << 0 << QByteArray("");
        QTest::newRow("count fails") << QByteArray("count=-1") << -1 << QByteArray("");
        QTest::newRow("bare count fails") << QByteArray("count") << -1 << QByteArray("");
        QTest::newRow("count and open") << QByteArray("count=2,open=0") << 2 << QByteArray("open@0");
    }

    void injectsFaults()
    {
        QFETCH(QByteArray, faults);
        QFETCH(int, count);
        QFETCH(QByteArray, injected);
        startBench({{"TARVIK_SIM_ADAPTERS", "2"}, {"TARVIK_SIM_FAULTS", faults}});

        // The count has to stay silent even when it is made to return -1. A QCOMPARE inside a
        // lambda returns from the lambda only: it marks the test as failed, but the test function
        // goes on.
        QCOMPARE(stderrOf([&] { QCOMPARE(QXI_CountDevices(1), count); }), QByteArray());
        const QXI_I2CConfig config = configFor(400000);
        QList<QByteArray> seen;
        for (int32_t a : {0, 1}) {
            QXI_BoardInfo info;
            uint8_t data[8] = {};
            // The calls run in this order for each adapter. The lambdas capture a, info and data
            // by reference, which is sound because the table lives no longer than the loop pass
            // that owns them.
            const std::pair<const char *, std::function<int32_t()>> calls[] = {
                {"query", [&] { return QXI_QueryBoardInfo(a, &info); }},
                {"open", [&] { return QXI_OpenDevice(1, a, 0); }},
                {"configure", [&] { return QXI_ConfigureI2C(1, a, 0, &config); }},
                {"post", [&] { return QXI_PostConfigure(1, a, 1); }},
                {"write", [&] { return QXI_WriteI2C(1, a, 0, 0xA0, 0, data, 8); }},
                {"read", [&] { return QXI_ReadI2C(1, a, 0, 0xA0, 0, data, 8); }},
            };
            for (const auto &[op, call] : calls) {
                int32_t result = 0;
                const QByteArray output = stderrOf([&] { result = call(); });
                // Ties result and output together in both directions: a call that fails must print
                // something, and one that succeeds must print nothing.
                QCOMPARE(result != 0, !output.isEmpty());
                // A call can also fail as a consequence of an earlier failure, such as a configure
                // after a refused open. Only failures whose text names the injection are
                // collected.
                if (output.contains("fault injected by TARVIK_SIM_FAULTS"))
                    seen << QByteArray(op) + "@" + QByteArray::number(a);
            }
        }
        QCOMPARE(seen.join(' '), injected);
    }

    void refusesMalformedFaults_data()
    {
        QTest::addColumn<QByteArray>("faults");
        QTest::addColumn<QByteArray>("why");
        QTest::newRow("unknown op") << QByteArray("erase") << QByteArray("\"erase\" is not an operation");
        QTest::newRow("no name") << QByteArray("=1") << QByteArray("\"\" is not an operation");
        QTest::newRow("empty index") << QByteArray("open=")
                                     << QByteArray("\"open=\": N must be an adapter index from 0 to 15");
        // The expected text may stop early, as it does here, because the test only checks how the
        // line begins.
        QTest::newRow("word index") << QByteArray("open=x") << QByteArray("\"open=x\": N must be an adapter index");
        QTest::newRow("index 16") << QByteArray("read=16") << QByteArray("\"read=16\": N must be an adapter index");
        QTest::newRow("index -1") << QByteArray("write=-1") << QByteArray("\"write=-1\": N must be an adapter index");
        QTest::newRow("index 1.5") << QByteArray("post=1.5") << QByteArray("\"post=1.5\": N must be an adapter index");
        QTest::newRow("count word") << QByteArray("count=none")
                                    << QByteArray("\"count=none\": N must be a whole number");
        // Minus zero equals 0 as a number, but it is refused all the same; the same holds for
        // count below.
        QTest::newRow("index -0") << QByteArray("open=-0") << QByteArray("\"open=-0\": N must be an adapter index");
        QTest::newRow("count -0") << QByteArray("count=-0") << QByteArray("\"count=-0\": N must be a whole number");
        // Repeating count is an error because two values would contradict each other, whereas
        // repeating an operation such as read is allowed.
        QTest::newRow("count twice") << QByteArray("count=0,count=-1") << QByteArray("count is given twice");
        QTest::newRow("empty entry") << QByteArray("open,,read") << QByteArray("empty entry");
        QTest::newRow("trailing comma") << QByteArray("open,") << QByteArray("empty entry");
        QTest::newRow("capitals") << QByteArray("OPEN") << QByteArray("\"OPEN\" is not an operation");
    }

    // Refused with one line at first use, and then no fault at all.
    void refusesMalformedFaults()
    {
        QFETCH(QByteArray, faults);
        QFETCH(QByteArray, why);
        startBench({{"TARVIK_SIM_FAULTS", faults}});

        int32_t count = 0;
        // The count is the first driver call after startBench(), so the variable is parsed here
        // and the refusal must appear in this output.
        const QList<QByteArray> lines = linesOf(stderrOf([&] { count = QXI_CountDevices(1); }));
        QCOMPARE(count, 1);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("Tarvik_Driver: TARVIK_SIM_FAULTS=\"" + faults + "\" refused: " + why),
                 lines[0].constData());
        QVERIFY(lines[0].endsWith("; no faults are injected"));

        // Runs each kind of operation to show that the refusal covers the whole value: in
        // "open,,read" the entries open and read are well formed, yet neither takes effect. Empty
        // output also proves that the refusal line is not repeated.
        const QByteArray output = stderrOf([] {
            QXI_BoardInfo info;
            QCOMPARE(QXI_QueryBoardInfo(0, &info), 0);
            QVERIFY(openAndConfigure(0));
            QVERIFY(writeChip(0, 0, "\x01\x02"));
            QVERIFY(!readChip(0).isEmpty());
        });
        QCOMPARE(output, QByteArray());
    }

    void simulatesTheAdaptersAsked_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: not set
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("diagnostic");
        // A default-constructed QByteArray is null and leaves the variable unset; an empty but
        // non-null one would set it to an empty value.
        QTest::newRow("unset") << QByteArray() << 1 << QByteArray();
        QTest::newRow("none") << QByteArray("0") << 0 << QByteArray();
        QTest::newRow("sixteen") << QByteArray("16") << 16 << QByteArray();
        // A refused value falls back to one adapter instead of being clamped, so 17 gives 1 and
        // not 16.
        const QByteArray refused = "is not a number from 0 to 16; simulating 1";
        QTest::newRow("seventeen") << QByteArray("17") << 1 << "TARVIK_SIM_ADAPTERS=\"17\" " + refused;
        QTest::newRow("negative") << QByteArray("-1") << 1 << "TARVIK_SIM_ADAPTERS=\"-1\" " + refused;
        QTest::newRow("minus zero") << QByteArray("-0") << 1 << "TARVIK_SIM_ADAPTERS=\"-0\" " + refused;
        QTest::newRow("word") << QByteArray("two") << 1 << "TARVIK_SIM_ADAPTERS=\"two\" " + refused;
        // Blanks around a value count for nothing, as in every TARVIK_* variable.
        QTest::newRow("blank before") << QByteArray(" 2") << 2 << QByteArray();
        QTest::newRow("blanks around") << QByteArray("\t3 ") << 3 << QByteArray();
        QTest::newRow("blanks only: unset") << QByteArray("  ") << 1 << QByteArray();
        QTest::newRow("plus sign") << QByteArray("+2") << 1 << "TARVIK_SIM_ADAPTERS=\"+2\" " + refused;
        // The line feed must be printed as a backslash and an n; printed raw, it would split the
        // diagnostic into two lines.
        QTest::newRow("line feed, shown escaped")
            << QByteArray("2\nx") << 1 << "TARVIK_SIM_ADAPTERS=\"2\\nx\" " + refused;
    }

    void simulatesTheAdaptersAsked()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, count);
        QFETCH(QByteArray, diagnostic);
        // The variable is set after startBench(), which works because the driver is first called
        // further down, at the count.
        startBench();
        if (!value.isNull())
            qputenv("TARVIK_SIM_ADAPTERS", value);

        int32_t result = -1;
        const QByteArray output = stderrOf([&] { result = QXI_CountDevices(1); });
        QCOMPARE(result, count);
        // Compares the entire output, so an accepted value must print nothing and a refused one
        // exactly one line.
        QCOMPARE(output, diagnostic.isEmpty() ? QByteArray() : "Tarvik_Driver: " + diagnostic + "\n");
        // Opens the highest index, for example 15 when sixteen are simulated, to show that the
        // count stands for adapters that really work.
        if (count > 0)
            QVERIFY(openAndConfigure(count - 1));
    }

    void choosesTheBackend_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("count");
        QTest::newRow("sim") << QByteArray("sim") << 1;
        QTest::newRow("unknown") << QByteArray("usb") << 0;
    }

    // An unknown backend reports no adapters rather than simulating them,
    // so nobody takes the simulation for hardware.
    void choosesTheBackend()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, count);
        startBench({{"TARVIK_BACKEND", value}});

        int32_t result = -1;
        const QList<QByteArray> lines = linesOf(stderrOf([&] { result = QXI_CountDevices(1); }));
        QCOMPARE(result, count);
        if (count > 0) {
            QCOMPARE(lines, QList<QByteArray>());
            return;
        }
        QCOMPARE(lines, QList<QByteArray>{"Tarvik_Driver: TARVIK_BACKEND=\"" + value
                                          + "\" is not a backend of this library (auto, sim, linux, ch341, ft232h); "
                                            "no adapters are reported"});
        // Opening an adapter directly, without regard to the count of 0, must fail too, and its
        // single line must name the variable that caused it.
        const QList<QByteArray> open = linesOf(stderrOf([] { QVERIFY(QXI_OpenDevice(1, 0, 0) != 0); }));
        QCOMPARE(open.size(), 1);
        QVERIFY(open[0].contains("TARVIK_BACKEND=\"" + value + "\""));
    }

    // Two runs of a program on the shared library: the second finds what
    // the first wrote, in a file of 256 bytes per adapter in index order.
    void keepsTheEepromAcrossRuns()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("eeprom.bin");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removes inherited TARVIK_* settings so that only the two set below reach the child.
        // Removing inside the loop is fine because keys() returns a separate list.
        for (const QString &name : env.keys())
            if (name.startsWith("TARVIK_"))
                env.remove(name);
        env.insert("TARVIK_SIM_ADAPTERS", "2");
        env.insert("TARVIK_SIM_EEPROM", path);

        // Returns the probe's trimmed standard output, or "failed: " and its error text. A probe
        // that does not start, crashes, times out after 30 seconds or exits with a nonzero code
        // thus fails the comparison at the call and shows why.
        auto run = [&](const QStringList &args) {
            QProcess probe;
            probe.setProcessEnvironment(env);
            probe.start(TARVIK_PROBE, args);
            if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                return QByteArray("failed: ") + probe.readAllStandardError();
            return probe.readAllStandardOutput().trimmed();
        };

        // Three bytes from 0xFE on adapter 1 fill cells 0xFE and 0xFF and then wrap to 0x00. In
        // the file those are offsets 510, 511 and 256.
        QCOMPARE(run({"write", "1", "0xFE", "11", "22", "33"}), QByteArray());
        const QByteArray file = fileContents(path);
        QCOMPARE(file.size(), 512);
        QCOMPARE(file.mid(256 + 0xFE, 2).toHex(), QByteArray("1122"));
        QCOMPARE(file.mid(256, 1).toHex(), QByteArray("33"));
        // Adapter 0 was never written, but its 256 bytes are in the file all the same, as blank
        // cells.
        QCOMPARE(file.left(256), QByteArray(256, char(0xFF)));
        // Only the file itself: the temporary copy was renamed over it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"eeprom.bin"});

        // This is a new process, so the bytes can only come from the file.
        QCOMPARE(run({"read", "1", "0xFE", "3"}), QByteArray("11 22 33"));
        QCOMPARE(run({"read", "0", "0xFE", "3"}), QByteArray("ff ff ff"));
    }

    void copesWithTheEepromFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("initial"); // null: no such file
        QTest::addColumn<QByteArray>("loadLine");
        QTest::addColumn<QByteArray>("writeLine");
        QTest::newRow("missing: blank") << "eeprom.bin" << QByteArray() << QByteArray() << QByteArray();
        // A file of the wrong size is not used in part: the 100 bytes are dropped and the chip
        // starts blank.
        QTest::newRow("short: blank")
            << "eeprom.bin" << QByteArray(100, 'x')
            << QByteArray("holds 100 bytes, not 256 (256 per adapter for TARVIK_SIM_ADAPTERS=1); starting blank")
            << QByteArray();
        QTest::newRow("long: blank") << "eeprom.bin" << QByteArray(300, 'x')
                                     << QByteArray("holds more than 256 bytes, not 256") << QByteArray();
        // Loading prints nothing, because a missing file is a normal start. The write fails later,
        // when the new copy cannot be created in a directory that does not exist.
        QTest::newRow("no such directory: write fails")
            << "missing/eeprom.bin" << QByteArray() << QByteArray()
            << QByteArray("QXI_WriteI2C: adapter 0: data written, but cannot create a file beside");
    }

    void copesWithTheEepromFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, initial);
        QFETCH(QByteArray, loadLine);
        QFETCH(QByteArray, writeLine);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // Tests for null, not for empty: null means that no file is made at all.
        if (!initial.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(initial);
        }
        startBench({{"TARVIK_SIM_EEPROM", path.toLocal8Bit()}});

        // The count is the first driver call, and the line about an unsuitable file is expected
        // here, before any adapter is opened.
        const QList<QByteArray> load = linesOf(stderrOf([] { QCOMPARE(QXI_CountDevices(1), 1); }));
        QCOMPARE(load.size(), loadLine.isEmpty() ? 0 : 1);
        if (!loadLine.isEmpty())
            QVERIFY2(load[0].startsWith("Tarvik_Driver: TARVIK_SIM_EEPROM: " + path.toLocal8Bit() + " " + loadLine),
                     load[0].constData());

        QVERIFY(openAndConfigure(0));
        QCOMPARE(readChip(0), QByteArray(256, char(0xFF)));
        bool written = false;
        const QList<QByteArray> write = linesOf(stderrOf([&] { written = writeChip(0, 0x10, "\x5a"); }));
        // A write whose bytes cannot be saved must report failure, even though its message says
        // that the data was written to the chip.
        QCOMPARE(written, writeLine.isEmpty());
        QCOMPARE(write.size(), writeLine.isEmpty() ? 0 : 1);
        if (!writeLine.isEmpty()) {
            QVERIFY2(write[0].startsWith("Tarvik_Driver: " + writeLine), write[0].constData());
            return;
        }
        // The file now has the right size, and a new start loads it.
        QCOMPARE(fileContents(path).size(), 256);
        // Makes the driver start afresh while the environment stays as it is, so the next call has
        // to load the file again. This stands in for a second run of a program.
        tarvik::resetForTests();
        QVERIFY(openAndConfigure(0));
        QCOMPARE(readChip(0).mid(0x10, 1), QByteArray("\x5a"));
    }

    // What sits at TARVIK_SIM_EEPROM and is not a readable regular file is
    // refused with one line and never replaced: reads show blank EEPROMs and
    // every write fails with the reason. Looking at it never blocks.
    void refusesWhatItMustNotReplace_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("why");
        QTest::newRow("unreadable file") << QByteArray("unreadable") << QByteArray("cannot be read: Permission denied");
        QTest::newRow("FIFO") << QByteArray("fifo") << QByteArray("is a FIFO, not a regular file");
        QTest::newRow("directory") << QByteArray("directory") << QByteArray("is a directory, not a regular file");
        QTest::newRow("device node") << QByteArray("device") << QByteArray("is a character device, not a regular file");
        QTest::newRow("link to a device")
            << QByteArray("link to device")
            << QByteArray("(a link to /dev/null) is a character device, not a regular file");
        // The text comes from strerror, so the row does not depend on how the C library words this
        // error.
        QTest::newRow("link loop") << QByteArray("loop") << QByteArray("cannot be followed: ") + std::strerror(ELOOP);
    }

    void refusesWhatItMustNotReplace()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, why);
        QTemporaryDir dir;
        const QString path = dir.filePath("eeprom.bin");
        const QByteArray name = QFile::encodeName(path);
        const QByteArray stored = pattern(256);
        // For "device" the mknod call is part of the condition: when it succeeds the condition is
        // false, and the branches after it do not match. When it fails, which is usual without
        // root rights, the row is skipped.
        if (kind == "unreadable")
            QVERIFY(makeFile(path, stored, 0));
        else if (kind == "fifo")
            QVERIFY(::mkfifo(name, 0644) == 0);
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(path));
        else if (kind == "device" && ::mknod(name, S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here (mknod refused)");
        else if (kind == "link to device")
            QVERIFY(::symlink("/dev/null", name) == 0);
        else if (kind == "loop")
            QVERIFY(::symlink("eeprom.bin", name) == 0);
        // Type, permissions and directory listing are recorded before the driver runs, so that the
        // end of the test can show that nothing changed.
        const mode_t before = modeOf(path);
        const QStringList entries = entriesOf(dir.path());
        startBench({{"TARVIK_SIM_EEPROM", name}});

        const QByteArray refusal = "TARVIK_SIM_EEPROM: " + name + " " + why;
        QList<QByteArray> load, write;
        QByteArray chip;
        // Starts as true so that the check below passes only if the write really ran and reported
        // failure.
        bool written = true;
        // The driver calls run on a second thread because opening a FIFO for reading can block
        // until a writer appears. The results are captured by reference and can be read afterwards
        // because returnsSoon() joins the thread before it returns.
        const bool soon = returnsSoon(
            [&] {
                // Root may read a file of mode 0, so the "unreadable" row means something only
                // while permission checks apply to the driver calls.
                withoutPermissionOverride([&] {
                    load = linesOf(stderrOf([] { QXI_CountDevices(1); }));
                    stderrOf([] { openAndConfigure(0); });
                    chip = readChip(0);
                    write = linesOf(stderrOf([&] { written = writeChip(0, 0x10, "\x5a"); }));
                });
            },
            [&] { // a reader waiting for a writer gets end of file
                // With O_NONBLOCK, opening a FIFO for writing succeeds only if a reader has it
                // open and otherwise fails at once, so this cannot block in turn. Closing the
                // descriptor then ends the reader's wait.
                const int fd = ::open(name, O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            });
        QVERIFY2(soon, "the first driver call blocked on the file");

        QCOMPARE(load, QList<QByteArray>{"Tarvik_Driver: " + refusal
                                         + "; refused: the EEPROMs start blank and every write fails"});
        QCOMPARE(chip, QByteArray(256, char(0xFF)));
        QVERIFY(!written);
        // The write repeats the reason found at the start, so a program that missed the first line
        // still learns why its write failed.
        QCOMPARE(write, QList<QByteArray>{"Tarvik_Driver: QXI_WriteI2C: adapter 0: " + refusal
                                          + " (refused when the library started; nothing was written)"});
        // Left as it was, and nothing new beside it.
        QCOMPARE(modeOf(path), before);
        QCOMPARE(entriesOf(dir.path()), entries);
        if (kind == "unreadable")
            QCOMPARE(fileContents(path), stored);
    }

    // A write replaces the file's content and nothing else about it: its
    // permission bits stay, a link stays a link and its target gets the
    // bytes, replaced in the target's own directory.
    void writesThroughAndKeepsTheMode_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<int>("umask");
        QTest::addColumn<QString>("file");   // what holds the bytes afterwards
        QTest::addColumn<int>("mode");       // its permission bits afterwards
        QTest::addColumn<bool>("linkStays"); // eeprom.bin is still a link
        QTest::newRow("0644 file") << QByteArray("file 0644") << 022 << "eeprom.bin" << 0644 << false;
        QTest::newRow("0604 file") << QByteArray("file 0604") << 022 << "eeprom.bin" << 0604 << false;
        // A file created under umask 077 would end up as 0600, so the old mode has to be put on
        // the replacement explicitly.
        QTest::newRow("0660 file, umask 077") << QByteArray("file 0660") << 077 << "eeprom.bin" << 0660 << false;
        QTest::newRow("new file, umask 022") << QByteArray("none") << 022 << "eeprom.bin" << 0644 << false;
        // A new file gets 0666 less the umask: 027 leaves 0640, and 022 in the row above leaves
        // 0644.
        QTest::newRow("new file, umask 027") << QByteArray("none") << 027 << "eeprom.bin" << 0640 << false;
        QTest::newRow("relative link") << QByteArray("link") << 022 << "data/real.bin" << 0640 << true;
        QTest::newRow("link to a link") << QByteArray("chain") << 022 << "data/real.bin" << 0640 << true;
        QTest::newRow("absolute link") << QByteArray("absolute") << 022 << "data/real.bin" << 0640 << true;
        // The link's target does not exist yet. The write creates it as a new file, with its mode
        // taken from the umask, and the link stays.
        QTest::newRow("dangling link") << QByteArray("dangling") << 022 << "data/new.bin" << 0644 << true;
    }

    void writesThroughAndKeepsTheMode()
    {
        QFETCH(QByteArray, setup);
        QFETCH(int, umask);
        QFETCH(QString, file);
        QFETCH(int, mode);
        QFETCH(bool, linkStays);
        QTemporaryDir dir;
        // Made for each row, used or not, so that the listings at the end can be checked the same
        // way.
        QVERIFY(QDir(dir.path()).mkdir("data"));
        const QString path = dir.filePath("eeprom.bin");
        const QByteArray name = QFile::encodeName(path);
        const QByteArray stored = pattern(256);
        // The mode is the text after "file ", read as octal: "file 0604" gives 0604.
        if (setup.startsWith("file "))
            QVERIFY(makeFile(path, stored, mode_t(setup.mid(5).toUInt(nullptr, 8))));
        if (setup == "link" || setup == "chain" || setup == "absolute")
            QVERIFY(makeFile(dir.filePath("data/real.bin"), stored, 0640));
        if (setup == "link")
            QVERIFY(::symlink("data/real.bin", name) == 0);
        // Two hops: eeprom.bin points to hop, and hop points to data/real.bin. The bytes must
        // reach the last one.
        if (setup == "chain")
            QVERIFY(::symlink("hop", name) == 0
                    && ::symlink("data/real.bin", QFile::encodeName(dir.filePath("hop"))) == 0);
        if (setup == "absolute")
            QVERIFY(::symlink(QFile::encodeName(dir.filePath("data/real.bin")), name) == 0);
        if (setup == "dangling")
            QVERIFY(::symlink("data/new.bin", name) == 0);
        const QStringList top = entriesOf(dir.path());

        // The umask belongs to the whole process. It is set after the files are prepared and
        // restored before the comparisons, since a failing check would leave the function. The
        // QVERIFYs in the lambda leave only the lambda, so the restore is still reached.
        const mode_t savedUmask = ::umask(mode_t(umask));
        startBench({{"TARVIK_SIM_EEPROM", name}});
        const QByteArray output = stderrOf([] {
            QVERIFY(openAndConfigure(0));
            QVERIFY(writeChip(0, 0x10, "\x5a"));
        });
        ::umask(savedUmask);
        QCOMPARE(output, QByteArray());

        // Where no file existed the chip starts blank; otherwise the stored bytes must survive,
        // with only cell 0x10 changed.
        QByteArray expected = setup == "none" || setup == "dangling" ? QByteArray(256, char(0xFF)) : stored;
        expected[0x10] = 0x5a;
        QCOMPARE(fileContents(dir.filePath(file)).toHex(), expected.toHex());
        const mode_t after = modeOf(dir.filePath(file));
        QVERIFY(S_ISREG(after));
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
        QCOMPARE(int(after & 07777), mode);
        QCOMPARE(S_ISLNK(modeOf(path)), linkStays);
        // The temporary files were renamed away.
        const QStringList made = {"data", "eeprom.bin"};
        // A write may add eeprom.bin only where nothing stood at that path; in the other rows the
        // directory must list exactly what it did before.
        QCOMPARE(entriesOf(dir.path()), setup == "none" ? made : top);
        // In the link rows only the target may be in data, so a temporary file left beside it
        // would show; in the others data must still be empty.
        QCOMPARE(entriesOf(dir.filePath("data")), linkStays ? QStringList{QFileInfo(file).fileName()} : QStringList{});
    }

    // However many adapters a faked count reports, it costs nothing: no
    // state per index, and an index past the simulated adapters fails at
    // once with its line.
    void aHugeCountCostsNothing()
    {
        startBench({{"TARVIK_SIM_ADAPTERS", "2"}, {"TARVIK_SIM_FAULTS", "count=2147483647"}});
        // Taken before the first driver call, so memory claimed at start counts as growth too.
        const long before = maxResidentKilobytes();
        QCOMPARE(QXI_CountDevices(1), INT32_MAX);
        // Index 2 is the first past the two simulated adapters, and INT32_MAX - 1 is the last one
        // that the faked count allows.
        for (int32_t index : {2, 1000000, INT32_MAX - 1}) {
            QXI_BoardInfo info;
            // The %1 is a placeholder: each check below puts in the name of the operation it
            // calls.
            const QByteArray line =
                "Tarvik_Driver: %1: adapter " + QByteArray::number(index) + ": no such adapter (TARVIK_SIM_ADAPTERS=2)";
            QCOMPARE(linesOf(stderrOf([&] { QVERIFY(QXI_OpenDevice(1, index, 0) != 0); })),
                     QList<QByteArray>{QByteArray(line).replace("%1", "QXI_OpenDevice")});
            QCOMPARE(linesOf(stderrOf([&] { QVERIFY(QXI_QueryBoardInfo(index, &info) != 0); })),
                     QList<QByteArray>{QByteArray(line).replace("%1", "QXI_QueryBoardInfo")});
        }
        // This index lies outside even the faked count, so only a failure with a single line is
        // required, not its wording.
        QCOMPARE(linesOf(stderrOf([] { QVERIFY(QXI_OpenDevice(1, INT32_MAX, 0) != 0); })).size(), 1);
        // A real adapter must still open and take a write while the count is faked.
        QVERIFY(openAndConfigure(1));
        QCOMPARE(QXI_CountDevices(1), INT32_MAX);
        QVERIFY(writeChip(1, 0, "\x01"));
        const long grown = maxResidentKilobytes() - before;
        // The limit is 64 MB. A single byte kept per index would already come to about 2 GB, so
        // state per index would show clearly.
        QVERIFY2(grown < 64 * 1024, qPrintable(QString("grew by %1 kB").arg(grown)));
    }

    // Threads on their own adapters plus one that keeps counting: every
    // transfer succeeds and reads back what its thread wrote.
    void servesSeveralThreads()
    {
        startBench({{"TARVIK_SIM_ADAPTERS", "4"}});
        // The threads only count their failures, and the main thread checks the total once they
        // are all joined.
        std::atomic<int> failures{0};
        std::atomic<bool> done{false};
        // Standard error is shared by the whole process, so one capture encloses all the threads.
        const QByteArray output = stderrOf([&] {
            std::thread counter([&] {
                while (!done) {
                    QXI_BoardInfo info;
                    if (QXI_CountDevices(1) != 4 || QXI_QueryBoardInfo(3, &info) != 0)
                        ++failures;
                    std::this_thread::yield();
                }
            });
            std::vector<std::thread> workers;
            for (int32_t a = 0; a < 4; ++a) {
                // The index is captured by value because the loop changes a while the threads are
                // running.
                workers.emplace_back([a, &failures] {
                    if (!openAndConfigure(a)) {
                        ++failures;
                        return;
                    }
                    for (int round = 0; round < 8; ++round) {
                        // Each adapter and round has its own fill byte, for example 2 * 16 + 3 =
                        // 35 for adapter 2 in round 3, so data from another thread or round is
                        // noticed. The eight rounds use cells 0 to 63.
                        QByteArray data(8, char(a * 16 + round));
                        QByteArray back(8, '\0');
                        if (!writeChip(a, round * 8, data)
                            || QXI_ReadI2C(1, a, 0, 0xA0, round * 8, reinterpret_cast<uint8_t *>(back.data()), 8) != 0
                            || back != data)
                            ++failures;
                    }
                });
            }
            // The order matters: the counter runs until done is set, so joining it earlier would
            // never return, and setting done earlier would stop the counting while transfers are
            // still going on.
            for (std::thread &worker : workers)
                worker.join();
            done = true;
            counter.join();
        });
        QCOMPARE(failures.load(), 0);
        QCOMPARE(output, QByteArray());
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTarvikSim)
#include "tst_tarvik_sim.moc"
