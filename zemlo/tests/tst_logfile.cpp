// SPDX-License-Identifier: MIT
#include "filesizelimit.h"
#include "logfile.h"
#include "logstore.h"
#include "systemcalls.h"
#include "unwritabledirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

// The test tables below have CString columns, which Qt Test stores and fetches by their metatype.
Q_DECLARE_METATYPE(CString)

// Bytes shown printable, in test output and failure messages.
static QByteArray printable(const CString &bytes)
{
    // Letters, digits and a few marks stay as they are, as do the characters listed here; other
    // bytes become %XX, so a line break reads %0D%0A.
    return QByteArray::fromStdString(bytes).toPercentEncoding(" =_.");
}

namespace QTest {
// QCOMPARE uses this specialisation to show both values when they differ. The caller frees the
// returned string, so it has to be a fresh allocation, which the QByteArray overload makes.
template<>
inline char *toString(const CString &bytes)
{
    return toString(printable(bytes));
}
} // namespace QTest

namespace {

// Saves happen at 2023-06-14 09:05:07 UTC, with TZ=UTC.
constexpr std::time_t kSaveTime = 1686733507;
// The stamp is 22 bytes long, with two spaces between time and date; the size checks below count
// on that.
const CString kSaveStamp = "09h05m07s  Jun-14-2023";

// The space before the closing "===" is needed: the byte ahead of the closing is dropped from the
// name, and here that is the space. Without it "RER_run7" would come out as "RER_run".
CString withMarker(const CString &name)
{
    return "=== " + name + " ===";
}

// A file that can't be opened reads as empty, which entryAtName() uses for a link target that must
// not exist. The stream buffer iterators take each byte as it is, white space and zero bytes
// included.
CString readFile(const CString &name)
{
    std::ifstream in(name, std::ios::binary);
    return CString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Earlier content is cut off first. The stream is a temporary, so the file is written out and
// closed when the statement ends.
void writeFile(const CString &name, const CString &content)
{
    std::ofstream(name, std::ios::binary) << content;
}

// The names in the current directory, raw bytes shown printable.
QByteArray directoryListing()
{
    QByteArrayList names;
    // The iterator leaves out "." and ".." but gives hidden names, so a leftover temporary file
    // shows up whatever it is called.
    for (const auto &entry : std::filesystem::directory_iterator("."))
        names.append(printable(entry.path().filename().string()));
    // The directory is read in no particular order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names.join(", ");
}

// The diagnostics of a failed save: an open that fails gives the fixed line
// with the number and one with the file and the reason; a write, the latter.
QByteArray detailed(const char *what, const CString &name, int cause)
{
    // With "File could not be opened", RER_x.txt and EACCES this gives, on Linux, "File could not
    // be opened RER_x.txt: Permission denied (13)".
    return QByteArray(what) + ' ' + QByteArray::fromStdString(name) + ": " + std::strerror(cause) + " ("
           + QByteArray::number(cause) + ')';
}

QByteArrayList openFailure(const CString &name, int cause)
{
    const char *what = "File could not be opened";
    return {QByteArray(what) + ' ' + QByteArray::number(cause), detailed(what, name, cause)};
}

QByteArrayList writeFailure(const CString &name, int cause)
{
    return {detailed("File could not be written", name, cause)};
}

// Has to run before the save. Qt Test then keeps the announced warnings out of the output and
// fails the test if one of them does not come. An empty list announces nothing.
void expectMessages(const QByteArrayList &messages)
{
    for (const QByteArray &message : messages)
        QTest::ignoreMessage(QtWarningMsg, message.constData());
}

// Switches the whole C library to a locale whose month names are not
// English, for as long as it lives.
class ForeignLocale
{
public:
    // Tries the names in turn until one prints a foreign month, and otherwise leaves active()
    // null. The previous locale is kept as a string of its own, because a later setlocale() call
    // may overwrite the one it returned.
    ForeignLocale() : m_previous(std::setlocale(LC_ALL, nullptr))
    {
        std::tm december{};
        // tm_mon counts from 0, so 11 is December, whose short name differs from "Dec" in both
        // German and French.
        december.tm_mon = 11;
        december.tm_mday = 1;
        december.tm_year = 2023 - 1900;
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            // A null result means that the locale is not installed, and leaves the current one
            // unchanged.
            if (!std::setlocale(LC_ALL, name))
                continue;
            char month[32];
            // A locale that can be set need not have foreign month names, so the printed name
            // decides, not the success of setlocale().
            if (std::strftime(month, sizeof month, "%b", &december) != 0 && CString(month) != "Dec") {
                m_active = name;
                return;
            }
        }
        // A candidate that was set but printed "Dec" may still be in force here.
        std::setlocale(LC_ALL, m_previous.c_str());
    }
    ~ForeignLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    // A copy would set the old locale at the end of its own life, while the first object still
    // counts on the foreign one.
    ForeignLocale(const ForeignLocale &) = delete;
    ForeignLocale &operator=(const ForeignLocale &) = delete;

    const char *active() const { return m_active; }

private:
    CString m_previous;
    // Points to one of the string literals tried in the constructor, so it needs no freeing; null
    // if none of them would do.
    const char *m_active = nullptr;
};

} // namespace

// Saves logs into a fresh temporary directory and checks the name, the bytes and what else is left
// there. init() makes that directory the current one, so the plain names LogFile returns land in
// it and directoryListing() shows everything a save leaves behind; cleanup() goes back and deletes
// it. The time is passed in as kSaveTime, which together with TZ makes the stamp predictable.
class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a slot with the `_data` slot of the same name and runs it once for each row,
    // with init() and cleanup() around each run.
    void timestamp_data();
    void timestamp();
    void timestampHasEnglishMonthsInAnyLocale();

    void fileContent_data();
    void fileContent();
    void fileName_data();
    void fileName();
    void fileNameIsAlwaysPlain();
    void logInPieces_data();
    void logInPieces();
    void logFromSealedBlocks();
    void sourceReadOnce_data();
    void sourceReadOnce();

    void laterSaveReplacesEarlierFile_data();
    void laterSaveReplacesEarlierFile();
    void openFailureReportsNoSuccess();
    void writeFailureKeepsEarlierFile_data();
    void writeFailureKeepsEarlierFile();
    void killedSaveLeavesNothing();
    void entryAtName_data();
    void entryAtName();
    void replacedFileKeepsItsMode_data();
    void replacedFileKeepsItsMode();

private:
    // Taken when the test object is made, before init() first changes the current directory.
    QString m_originalDir = QDir::currentPath();
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogFile::init()
{
    // Set anew each time, because the rows of timestamp() put other zones into the environment.
    qputenv("TZ", "UTC");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestLogFile::cleanup()
{
    // The process leaves the directory before it is deleted; otherwise its current directory would
    // no longer exist.
    QDir::setCurrent(m_originalDir);
    m_dir.reset();
}

void TestLogFile::timestamp_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<CString>("expected");

    QTest::newRow("epoch") << QByteArray("UTC") << qint64(0) << "00h00m00s  Jan-01-1970"s;
    QTest::newRow("save time") << QByteArray("UTC") << qint64(kSaveTime) << kSaveStamp;
    // In a POSIX TZ the number is what is added to local time to get UTC, so "XST-2" lies two
    // hours east. The time is 23:30 UTC on December 14, hence 01:30 on the 15th.
    QTest::newRow("east of UTC, next day") << QByteArray("XST-2") << qint64(1702596600) << "01h30m00s  Dec-15-2023"s;
    // Five hours west, the epoch falls on 19:00 of the day before, which changes day, month and
    // year at once.
    QTest::newRow("west of UTC, previous year") << QByteArray("XST+5") << qint64(0) << "19h00m00s  Dec-31-1969"s;
}

void TestLogFile::timestamp()
{
    QFETCH(QByteArray, tz);
    QFETCH(qint64, time);
    QFETCH(CString, expected);

    // The zone changes from row to row within one process, so a zone remembered from an earlier
    // call would fail here.
    qputenv("TZ", tz);
    QCOMPARE(LogFile::FormatTimestamp(static_cast<std::time_t>(time)), expected);
}

void TestLogFile::timestampHasEnglishMonthsInAnyLocale()
{
    // Lives until the function returns, by the skip and by a failed comparison too, so the earlier
    // locale comes back on each way out.
    const ForeignLocale locale;
    if (!locale.active())
        QSKIP("No locale with non-English month names is installed (for example: "
              "localedef -i de_DE -f UTF-8 de_DE.UTF-8)");

    // Written out instead of taken from strftime(), which would give the foreign names here.
    constexpr std::array months{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 0; month < 12; ++month) {
        std::tm fields{};
        fields.tm_year = 2023 - 1900;
        fields.tm_mon = month;
        fields.tm_mday = 15;
        fields.tm_hour = 12;
        const CString expected = "12h00m00s  "s + months[month] + "-15-2023";
        // timegm() reads the fields as UTC, which agrees with the TZ that init() sets, so noon
        // must come back as 12h.
        QCOMPARE(LogFile::FormatTimestamp(timegm(&fields)), expected);
    }
}

void TestLogFile::fileContent_data()
{
    QTest::addColumn<CString>("log");
    QTest::addColumn<CString>("expected");

    // Even an empty log gets the line feed, the stamp and the zero byte. The `s` suffix keeps that
    // written zero byte, where a plain C string would end before it.
    QTest::newRow("empty log") << ""s
                               << "\n09h05m07s  Jun-14-2023\0"s;
    QTest::newRow("two lines") << "a\r\nb"s
                               << "a\r\nb\n09h05m07s  Jun-14-2023\0"s;
    QTest::newRow("bytes kept as they are") << "\0\xff\r\r\n\n\xe9 \t"s
                                            << "\0\xff\r\r\n\n\xe9 \t\n09h05m07s  Jun-14-2023\0"s;
}

void TestLogFile::fileContent()
{
    QFETCH(CString, log);
    QFETCH(CString, expected);

    const LogFile::SaveResult result = LogFile::Save(log, kSaveTime);
    QVERIFY(result.ok);
    QCOMPARE(result.fileName, kSaveStamp + ".txt");
    QCOMPARE(readFile(result.fileName), expected);
    // The 24 bytes are one line feed, the 22 of the stamp and one zero byte.
    QCOMPARE(expected.size(), log.size() + 24);
}

// The rows spell out the naming rule: a name runs from "RER_" behind an opening "=== " to the next
// "===", less its last byte, with unsuitable characters replaced by '_'; without such a marker the
// stamp names the file. logInPieces() uses the same rows, so a row added here is also tested with
// the log cut up.
void TestLogFile::fileName_data()
{
    QTest::addColumn<CString>("log");
    QTest::addColumn<CString>("expected");

    const CString byTime = kSaveStamp + ".txt";
    QTest::newRow("no marker") << "a\r\nb"s << byTime;
    QTest::newRow("marker line") << "x\r\n" + withMarker("RER_run7") + "\r\ny"
                                 << "RER_run7.txt"s;
    QTest::newRow("byte before closing dropped") << "=== RER_run7==="s
                                                 << "RER_run.txt"s;
    QTest::newRow("inside a longer line") << "start " + withMarker("RER_abc") + " end"
                                          << "RER_abc.txt"s;
    QTest::newRow("first of two markers") << withMarker("RER_one") + "\r\n" + withMarker("RER_two") << "RER_one.txt"s;
    QTest::newRow("no closing") << "=== RER_open\r\nmore"s << byTime;
    QTest::newRow("closing of two only") << "=== RER_x =="s << byTime;
    QTest::newRow("marker is case-sensitive") << withMarker("rer_x") << byTime;
    QTest::newRow("marker needs three '='") << "== RER_x ==="s << byTime;
    // The first three '=' close the marker and the fourth is not looked at; the byte dropped is
    // the space.
    QTest::newRow("long run of '=' closes") << "=== RER_a ===="s
                                            << "RER_a.txt"s;
    // Between opening and closing stands just "RER_", and dropping its last byte leaves "RER".
    // Names therefore start with "RER", not necessarily with "RER_".
    QTest::newRow("empty name") << "=== RER_==="s
                                << "RER.txt"s;
    QTest::newRow("one-character name") << "=== RER_x==="s
                                        << "RER_.txt"s;
    // The search for the closing goes on past the line break; CR and LF then become one '_' each.
    QTest::newRow("closing on a later line") << "=== RER_a\r\nb ==="s
                                             << "RER_a__b.txt"s;
    // Dots are kept. With each '/' replaced, "../" can no longer lead out of the directory.
    QTest::newRow("parent directories") << withMarker("RER_../../x") << "RER_.._.._x.txt"s;
    QTest::newRow("absolute path") << withMarker("RER_/etc/passwd") << "RER__etc_passwd.txt"s;
    QTest::newRow("control characters") << withMarker("RER_a\tb\x1b[0m\x7f") << "RER_a_b_[0m_.txt"s;
    QTest::newRow("zero byte") << withMarker("RER_a\0b"s) << "RER_a_b.txt"s;
    // C1 controls, line and paragraph separators and bidirectional format
    // characters: one '_' for each character, whatever its length in bytes.
    QTest::newRow("C1 control U+0080") << withMarker("RER_a\xc2\x80z") << "RER_a_z.txt"s;
    QTest::newRow("C1 control U+0085 (next line)") << withMarker("RER_a\xc2\x85z") << "RER_a_z.txt"s;
    // The literal is split because a hex escape takes all the hex digits that follow: in one
    // piece, the "31" would become part of it.
    QTest::newRow("C1 control U+009B (CSI)") << withMarker("RER_a\xc2\x9b"
                                                           "31mz")
                                             << "RER_a_31mz.txt"s;
    QTest::newRow("C1 control U+009F") << withMarker("RER_a\xc2\x9fz") << "RER_a_z.txt"s;
    // One past the end of the C1 range, so the row fails if the range is taken too wide. The other
    // "kept" rows guard the edges of their ranges in the same way.
    QTest::newRow("U+00A0 after the C1 controls kept") << withMarker("RER_a\xc2\xa0z") << "RER_a\xc2\xa0z.txt"s;
    QTest::newRow("line separator U+2028") << withMarker("RER_a\xe2\x80\xa8z") << "RER_a_z.txt"s;
    QTest::newRow("paragraph separator U+2029") << withMarker("RER_a\xe2\x80\xa9z") << "RER_a_z.txt"s;
    QTest::newRow("bidi embedding U+202A") << withMarker("RER_a\xe2\x80\xaaz") << "RER_a_z.txt"s;
    QTest::newRow("bidi override U+202E") << withMarker("RER_gpj.\xe2\x80\xaetxt") << "RER_gpj._txt.txt"s;
    QTest::newRow("U+202F after the overrides kept") << withMarker("RER_a\xe2\x80\xafz") << "RER_a\xe2\x80\xafz.txt"s;
    QTest::newRow("left-to-right mark U+200E") << withMarker("RER_a\xe2\x80\x8ez") << "RER_a_z.txt"s;
    QTest::newRow("right-to-left mark U+200F") << withMarker("RER_a\xe2\x80\x8fz") << "RER_a_z.txt"s;
    QTest::newRow("Arabic letter mark U+061C") << withMarker("RER_x\xd8\x9cy\xe2\x80\x8ez") << "RER_x_y_z.txt"s;
    QTest::newRow("U+200D and U+061B kept")
        << withMarker("RER_a\xe2\x80\x8d\xd8\x9bz") << "RER_a\xe2\x80\x8d\xd8\x9bz.txt"s;
    QTest::newRow("bidi isolate U+2066") << withMarker("RER_a\xe2\x81\xa6z") << "RER_a_z.txt"s;
    QTest::newRow("bidi isolate end U+2069") << withMarker("RER_a\xe2\x81\xa9z") << "RER_a_z.txt"s;
    QTest::newRow("U+2065 and U+206A kept")
        << withMarker("RER_a\xe2\x81\xa5\xe2\x81\xaaz") << "RER_a\xe2\x81\xa5\xe2\x81\xaaz.txt"s;
    QTest::newRow("UTF-8 kept") << withMarker("RER_caf\xc3\xa9") << "RER_caf\xc3\xa9.txt"s;
    QTest::newRow("not UTF-8") << withMarker("RER_caf\xe9") << "RER_caf_.txt"s;
    // Bytes that form no valid character are replaced one by one: the two here give "__" behind
    // "RER_", and the three of the surrogate below give "___".
    QTest::newRow("overlong slash") << withMarker("RER_\xc0\xaf") << "RER___.txt"s;
    QTest::newRow("surrogate") << withMarker("RER_\xed\xa0\x80") << "RER____.txt"s;
    QTest::newRow("truncated sequence") << withMarker("RER_\xe2\x82") << "RER___.txt"s;
#ifdef _WIN32
    QTest::newRow("Windows-reserved characters")
        << withMarker("RER_a\\b:c*d?e\"f<g>h|i") << "RER_a_b_c_d_e_f_g_h_i.txt"s;
#else
    // Outside Windows these characters are allowed in file names and stay.
    QTest::newRow("backslash and colon allowed") << withMarker("RER_a\\b:c*d") << "RER_a\\b:c*d.txt"s;
#endif

    // A marker name is at most 223 bytes, cut before a character that
    // would straddle the limit.
    const CString rer = "RER_";
    // "RER_" is 4 bytes, so 219 more make exactly 223; with ".txt" the file name has 227.
    QTest::newRow("223 bytes kept") << withMarker(rer + CString(219, 'a')) << rer + CString(219, 'a') + ".txt";
    QTest::newRow("224 bytes cut") << withMarker(rer + CString(220, 'a')) << rer + CString(219, 'a') + ".txt";
    // 222 bytes are taken, and the two of the character would make 224. It is left out whole, so
    // the name stays valid UTF-8.
    QTest::newRow("2-byte character at the cut")
        << withMarker(rer + CString(218, 'a') + "\xc3\xa9") << rer + CString(218, 'a') + ".txt";
    QTest::newRow("3-byte character at the cut")
        << withMarker(rer + CString(217, 'a') + "\xe2\x82\xac") << rer + CString(217, 'a') + ".txt";
    QTest::newRow("4-byte character at the cut")
        << withMarker(rer + CString(216, 'a') + "\xf0\x9f\x98\x80") << rer + CString(216, 'a') + ".txt";
    // Here 221 bytes and the two of the character make exactly 223: the character stays and only
    // the "b" goes.
    QTest::newRow("character ending at the limit")
        << withMarker(rer + CString(217, 'a') + "\xc3\xa9" + "b") << rer + CString(217, 'a') + "\xc3\xa9.txt";
    // Each stray byte turns into a '_' of one byte before the cut, so the first still fits as byte
    // 223 and the second does not.
    QTest::newRow("replaced bytes cut one by one")
        << withMarker(rer + CString(218, 'a') + "\xe9\xe9") << rer + CString(218, 'a') + "_.txt";
}

void TestLogFile::fileName()
{
    QFETCH(CString, log);
    QFETCH(CString, expected);

    const LogFile::SaveResult result = LogFile::Save(log, kSaveTime);
    QVERIFY(result.ok);
    QCOMPARE(result.fileName, expected);
    // The file is exactly where its name says, and nothing else was made.
    QCOMPARE(directoryListing(), printable(expected));
    // The size is enough here, as the bytes themselves are compared in fileContent() and
    // logInPieces().
    QCOMPARE(readFile(expected).size(), log.size() + 24);
}

// Whatever the log holds, the name is one plain file in the current
// directory that Qt can name without loss.
void TestLogFile::fileNameIsAlwaysPlain()
{
    // Parts of markers, separators, well-formed characters and broken sequences, which random
    // joining brings together in ways the table above does not list. The long run of 'b' takes
    // names past the length limit.
    const std::array<CString, 26> pieces{"=== RER_",
                                         "===",
                                         " ",
                                         "/",
                                         "..",
                                         "\\",
                                         "\0"s,
                                         "\r\n",
                                         "\x7f",
                                         "\xe9",
                                         "\xc3\xa9",
                                         "\xe2\x82\xac",
                                         "\xf0\x9f\x98\x80",
                                         "\xe2\x82",
                                         "\xc0\xaf",
                                         "\xe0\x80\xaf",
                                         "\xf0\x80\x80\xaf",
                                         "\xf4\x90\x80\x80",
                                         "a",
                                         CString(120, 'b'),
                                         "\xc2\x9b",
                                         "\xc2\x85",
                                         "\xe2\x80\xa8",
                                         "\xe2\x80\xae",
                                         "\xe2\x80\x8f",
                                         "\xd8\x9c"};
    // The seed is fixed, but the distributions may draw differently with another standard library,
    // so a failure prints the log itself.
    std::mt19937 random(20230614);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 30);

    for (int round = 0; round < 5000; ++round) {
        CString log;
        for (int n = count(random); n > 0; --n)
            log += pieces[pick(random)];

        // Asks for the name alone, so the 5000 rounds create no files.
        const CString name = LogFile::FileNameFor(log, kSaveStamp);
        const QByteArray context = "log: " + printable(log) + "\nname: " + printable(name);
        QVERIFY2(name.size() > 4 && name.ends_with(".txt"), context);
        const CString stem = name.substr(0, name.size() - 4);
        // A name comes either from the stamp or from a marker, and only the latter has a length
        // limit to keep.
        QVERIFY2(stem == kSaveStamp || (stem.starts_with("RER") && stem.size() <= 223), context);
        QVERIFY2(
            std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; }),
            context);
        const QByteArray encoded = QByteArray::fromStdString(name);
        // A name that is not valid in the file name encoding would change on its way through
        // QString and back, and Qt could then not open the file by it.
        QVERIFY2(QFile::encodeName(QFile::decodeName(encoded)) == encoded, context);
        const QString decoded = QString::fromUtf8(encoded);
        QVERIFY2(std::none_of(decoded.begin(), decoded.end(),
                              [](QChar c) {
                                  // Looking at single UTF-16 units is enough, since all the
                                  // characters sought lie below U+10000 and take one unit each.
                                  const char16_t u = c.unicode();
                                  return (u >= 0x80 && u <= 0x9F) || (u >= 0x2028 && u <= 0x202E)
                                         || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
                              }),
                 context);
    }
}

void TestLogFile::logInPieces_data()
{
    fileName_data();
}

// The log handed over as its store's pieces names and fills the file exactly
// as the same log in one piece, wherever the pieces meet: inside the marker,
// inside the closing "===", inside a character, with empty pieces between.
void TestLogFile::logInPieces()
{
    QFETCH(CString, log);
    QFETCH(CString, expected);

    // The views point into `log`, which therefore must not change while the splits are in use.
    const auto view = [&log](std::size_t from, std::size_t to) {
        return QByteArrayView(log.data() + from, qsizetype(to - from));
    };
    QList<QList<QByteArrayView>> splits;
    // Cuts at each position, both ends included, so a log of n bytes gives n + 1 splits, and in
    // the first and last of them one side is empty.
    for (std::size_t cut = 0; cut <= log.size(); ++cut)
        splits.append({view(0, cut), view(cut, log.size())});
    // One piece for each byte with an empty piece on either side: the split with the most seams,
    // and the one that is saved below.
    QList<QByteArrayView> bytes{QByteArrayView()};
    for (std::size_t i = 0; i < log.size(); ++i)
        bytes << view(i, i + 1) << QByteArrayView();
    splits.append(bytes);
    // A log with no pieces at all, unlike one made of empty pieces.
    splits.append(QList<QByteArrayView>());

    for (const QList<QByteArrayView> &pieces : std::as_const(splits)) {
        // Joined again from the pieces instead of compared with `log`, because the list without
        // pieces stands for an empty log.
        CString joined;
        for (QByteArrayView piece : pieces)
            joined.append(piece.data(), std::size_t(piece.size()));
        QCOMPARE(LogFile::FileNameFor(pieces, kSaveStamp), LogFile::FileNameFor(joined, kSaveStamp));
    }

    const LogFile::SaveResult result = LogFile::Save(bytes, kSaveTime);
    QVERIFY(result.ok);
    QCOMPARE(result.fileName, expected);
    QCOMPARE(readFile(expected), log + LogFile::FileTrailer(kSaveStamp));
}

// A log whose store has sealed its blocks is read out block by block, for
// the name as for the file: a marker across two sealed blocks still names it.
void TestLogFile::logFromSealedBlocks()
{
    LogStore store(LogStore::Sealing{0, 1});
    CString log;
    while (log.size() < 2 * LogStore::kBlockBytes - 5)
        log += "Write Data:\r\n00 01 02 03 04 05 06 07 \r\n";
    // Puts the marker 5 bytes ahead of a multiple of the block size: "=== R" falls before the
    // boundary and "ER_sealed ===" behind it.
    log.resize(2 * LogStore::kBlockBytes - 5);
    log += withMarker("RER_sealed");
    // More text follows, so that the marker does not end up in the last, still open part of the
    // store.
    while (log.size() < 4 * LogStore::kBlockBytes)
        log += "\r\nRead Data:\r\n00 01 02 03 04 05 06 07 ";
    store.append(log);
    // Makes sure that blocks were sealed at all; otherwise the test could pass without having read
    // one.
    QVERIFY(store.sealedBlockCount() >= 3);

    // The store hands its chunks straight to the visitor that Save() supplies, without the log
    // being joined first.
    const LogFile::SaveResult result =
        LogFile::Save([&store](const LogFile::ChunkVisitor &visit) { store.forEachChunk(visit); }, kSaveTime);
    QVERIFY(result.ok);
    QCOMPARE(result.fileName, "RER_sealed.txt"s);
    QVERIFY(readFile(result.fileName) == log + LogFile::FileTrailer(kSaveStamp));
}

void TestLogFile::sourceReadOnce_data()
{
    QTest::addColumn<QList<CString>>("pieces");
    QTest::addColumn<CString>("name");

    const CString filler(5000, 'x');
    QTest::newRow("marker in the first piece")
        << QList<CString>{withMarker("RER_first"), filler, filler} << "RER_first.txt"s;
    QTest::newRow("marker in the last piece")
        << QList<CString>{filler, filler, withMarker("RER_last")} << "RER_last.txt"s;
    // Joined, the pieces read "=== RER_cut === ", with both the opening and the closing cut in
    // two.
    QTest::newRow("marker across pieces")
        << QList<CString>{filler + "=== RE", "R_cut =", "== " + filler} << "RER_cut.txt"s;
    QTest::newRow("no marker") << QList<CString>{filler, filler} << kSaveStamp + ".txt";
}

// A log handed out by a source is read once: its name is found in the
// bytes as they are written.
void TestLogFile::sourceReadOnce()
{
    QFETCH(QList<CString>, pieces);
    QFETCH(CString, name);

    CString log;
    for (const CString &piece : std::as_const(pieces))
        log += piece;
    // Counts the calls of the source, not the pieces: a second pass, for instance one to look for
    // the name first, would make it 2.
    int reads = 0;
    const LogFile::SaveResult result = LogFile::Save(
        [&](const LogFile::ChunkVisitor &visit) {
            ++reads;
            for (const CString &piece : std::as_const(pieces)) {
                // A visitor that returns false wants no more pieces, and the source has to stop
                // there.
                if (!visit(QByteArrayView(piece.data(), qsizetype(piece.size()))))
                    return;
            }
        },
        kSaveTime);
    QVERIFY(result.ok);
    QCOMPARE(result.fileName, name);
    QCOMPARE(reads, 1);
    QVERIFY(readFile(name) == log + LogFile::FileTrailer(kSaveStamp));
}

void TestLogFile::laterSaveReplacesEarlierFile_data()
{
    QTest::addColumn<CString>("log");
    QTest::addColumn<CString>("name");

    QTest::newRow("named by marker") << withMarker("RER_same") << "RER_same.txt"s;
    QTest::newRow("named by time") << "x"s << kSaveStamp + ".txt";
}

void TestLogFile::laterSaveReplacesEarlierFile()
{
    QFETCH(CString, log);
    QFETCH(CString, name);

    // The earlier log is the longer one by far, so writing over it without cutting the file would
    // leave a tail of 'e' behind the new trailer.
    const CString earlierLog = log + "\r\n" + CString(1000, 'e');
    QVERIFY(LogFile::Save(earlierLog, kSaveTime).ok);
    const CString laterLog = log + "\r\nlater";
    const LogFile::SaveResult result = LogFile::Save(laterLog, kSaveTime);

    QVERIFY(result.ok);
    QCOMPARE(result.fileName, name);
    // The zero is added as a character; as the string "\0" it would add nothing.
    QCOMPARE(readFile(name), laterLog + "\n" + kSaveStamp + '\0');
    QCOMPARE(directoryListing(), printable(name));
}

void TestLogFile::openFailureReportsNoSuccess()
{
    const CString name = "RER_dir.txt";
    // A directory under the very name the marker gives, which a file can't take the place of.
    QVERIFY(QDir().mkdir(QString::fromStdString(name)));

    expectMessages(openFailure(name, EISDIR));
    const LogFile::SaveResult result = LogFile::Save(withMarker("RER_dir"), kSaveTime);

    QVERIFY(!result.ok);
    // The name is reported after a failure as well, so the caller can say which file it was.
    QCOMPARE(result.fileName, name);
    QVERIFY(QFileInfo(QString::fromStdString(name)).isDir());
    QCOMPARE(directoryListing(), printable(name));
}

void TestLogFile::writeFailureKeepsEarlierFile_data()
{
    QTest::addColumn<int>("logSize");

    // The file size limit is 4096 bytes.
    QTest::newRow("text cut short") << 65536;
    // The text just fits, and the first byte of the trailer is the one too many.
    QTest::newRow("text fills the limit") << 4096;
    // With its 24-byte trailer the file would have 4114 bytes; only 6 bytes of the trailer fit
    // below the limit.
    QTest::newRow("trailer cut short") << 4090;
}

void TestLogFile::writeFailureKeepsEarlierFile()
{
    QFETCH(int, logSize);

    const CString name = "RER_big.txt";
    const CString earlier = "earlier file";
    writeFile(name, earlier);
    CString log = withMarker("RER_big") + "\r\n";
    // The marker line is shorter than each size in the table, so this only pads the log and the
    // name stays RER_big.
    log.resize(static_cast<std::size_t>(logSize), 'x');

    LogFile::SaveResult result;
    {
        // The limit covers just the save: the inner block ends before the checks, while `result`
        // outlives it.
        const FileSizeLimit limit(4096);
        QVERIFY(limit.isSet());
        expectMessages(writeFailure(name, EFBIG));
        result = LogFile::Save(log, kSaveTime);
    }

    QVERIFY(!result.ok);
    QCOMPARE(readFile(name), earlier);
    // The partly written new file must be gone as well, not merely kept apart from the earlier
    // one.
    QCOMPARE(directoryListing(), printable(name));
}

// A save killed while it writes (the program killed during the save of a long
// log) leaves the earlier file as it was, and nothing beside it.
void TestLogFile::killedSaveLeavesNothing()
{
    const CString name = "RER_x.txt";
    const CString earlier = "earlier file";
    writeFile(name, earlier);
    const CString log = withMarker("RER_x") + "\r\n" + CString(100000, 'x');
    // The save runs in a child process, so that the kill hits the child and the parent can look at
    // what is left.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        SystemCalls::Recorder recorder;
        recorder.killAt("write");
        // If nothing stops the save, _exit() ends the child with status 0, which the signal check
        // below reports. It also skips the destructors, which would delete the directory the
        // parent still needs.
        LogFile::Save(log, kSaveTime);
        ::_exit(0);
    }
    int status = 0;
    // Waits for the child to end before looking, so the files no longer change.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the save was killed");
    QCOMPARE(readFile(name), earlier);
    QCOMPARE(directoryListing(), printable(name));
}

// What is at the file's name before a save, in a directory the user may write
// to or not. The entry of that name is always what gets written: a link there
// is never followed, whatever it points to, and where the directory takes no
// new file only a regular file is written, in place.
void TestLogFile::entryAtName_data()
{
    QTest::addColumn<bool>("writableDirectory");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("fileSizeLimit"); // 0: none
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QByteArrayList>("messages");

    const CString name = "RER_x.txt";
    QTest::newRow("writable directory, file: replaced") << true << "file" << 0 << true << QByteArrayList();
    // Made read-only to keep it: refused as an open for writing refuses it.
    QTest::newRow("writable directory, read-only file: refused")
        << true << "read-only file" << 0 << false << openFailure(name, EACCES);
    QTest::newRow("writable directory, link to a file elsewhere: link replaced")
        << true << "link" << 0 << true << QByteArrayList();
    QTest::newRow("writable directory, dangling link: link replaced")
        << true << "dangling link" << 0 << true << QByteArrayList();
    QTest::newRow("writable directory, link to a directory: link replaced")
        << true << "link to a directory" << 0 << true << QByteArrayList();
    // Opening a FIFO for writing waits until someone reads from it, so a save that wrote into it
    // instead of replacing it would hang here.
    QTest::newRow("writable directory, FIFO: replaced") << true << "FIFO" << 0 << true << QByteArrayList();
    QTest::newRow("unwritable directory, file: written in place") << false << "file" << 0 << true << QByteArrayList();
    QTest::newRow("unwritable directory, file, write cut off")
        << false << "file" << 4096 << false << writeFailure(name, EFBIG);
    QTest::newRow("unwritable directory, read-only file")
        << false << "read-only file" << 0 << false << openFailure(name, EACCES);
    QTest::newRow("unwritable directory, nothing") << false << "nothing" << 0 << false << openFailure(name, EACCES);
    // The file behind the link could be written, but the save is refused all the same, since
    // writing it would mean following the link.
    QTest::newRow("unwritable directory, link to a file elsewhere")
        << false << "link" << 0 << false << openFailure(name, EACCES);
    QTest::newRow("unwritable directory, dangling link")
        << false << "dangling link" << 0 << false << openFailure(name, EACCES);
    QTest::newRow("unwritable directory, FIFO") << false << "FIFO" << 0 << false << openFailure(name, EACCES);
}

// Sets up the entry, notes its inode and mode, saves under the row's restrictions, and compares
// once they are lifted. The entry has to be made first, because the directory may refuse new files
// later.
void TestLogFile::entryAtName()
{
    QFETCH(bool, writableDirectory);
    QFETCH(QString, entry);
    QFETCH(int, fileSizeLimit);
    QFETCH(bool, saved);
    QFETCH(QByteArrayList, messages);

    const CString name = "RER_x.txt";
    const CString earlier = "earlier file";
    // Longer than the 4096 bytes of the row with a size limit, so that the write there is cut off.
    const CString log = withMarker("RER_x") + "\r\n" + CString(8000, 'x');
    const QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const CString victim = elsewhere.filePath("victim.txt").toStdString();
    if (entry == "file" || entry == "read-only file") {
        writeFile(name, earlier);
        QCOMPARE(::chmod(name.c_str(), entry == "file" ? 0644 : 0444), 0);
    } else if (entry == "link" || entry == "dangling link") {
        // For the dangling link the target is left out. A save that followed the link would create
        // victim.txt, which the checks below would find.
        if (entry == "link")
            writeFile(victim, "victim");
        QCOMPARE(::symlink(victim.c_str(), name.c_str()), 0);
    } else if (entry == "link to a directory") {
        QCOMPARE(::symlink(elsewhere.path().toStdString().c_str(), name.c_str()), 0);
    } else if (entry == "FIFO") {
        QCOMPARE(::mkfifo(name.c_str(), 0644), 0);
    }
    // lstat() describes a link itself, not its target. With nothing at the name it fails, and
    // `existed` stays false.
    struct stat before = {};
    const bool existed = ::lstat(name.c_str(), &before) == 0;

    LogFile::SaveResult result;
    {
        // Root may write any file: held to the file's permissions as a user is.
        std::optional<PermissionOverrideDropped> asUser;
        if (entry == "read-only file")
            asUser.emplace();
        const UnwritableCurrentDirectory unwritable(!writableDirectory);
        // Where the directory accepts new files all the same, the row's expected result can't come
        // about, so it is skipped.
        if (!writableDirectory && !unwritable.refusesNewFiles())
            QSKIP(UnwritableCurrentDirectory::kNotRefused);
        const FileSizeLimit limit{rlim_t(fileSizeLimit)};
        QVERIFY(limit.isSet());
        // Announced only after the skip, since without a save the warnings would not come.
        expectMessages(messages);
        result = LogFile::Save(log, kSaveTime);
    }

    QCOMPARE(result.ok, saved);
    QCOMPARE(result.fileName, name);
    // Whatever a link pointed to is as it was.
    QCOMPARE(readFile(victim), CString(entry == "link" ? "victim" : ""));
    QCOMPARE(QFileInfo::exists(elsewhere.filePath("victim.txt")), entry == "link");
    // QDir::System makes the list include broken links and special files, which it would otherwise
    // leave out.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             entry == "link" ? QStringList{"victim.txt"} : QStringList());
    // Nothing but the name in the current directory: no temporary file left.
    QCOMPARE(directoryListing(), existed || saved ? printable(name) : QByteArray());

    struct stat after = {};
    const bool exists = ::lstat(name.c_str(), &after) == 0;
    if (saved) {
        QVERIFY(exists);
        // Taken from lstat(), so a link left in place fails here even if it leads to a regular
        // file.
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(readFile(name), log + LogFile::FileTrailer(kSaveStamp));
        // Replaced by a new file where the directory allows it, else
        // written in place.
        QCOMPARE(after.st_ino == before.st_ino, !writableDirectory);
    } else if (existed) {
        QVERIFY(exists);
        // The same inode and mode mean that a refused save left the entry itself alone, not an
        // equal copy of it.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        // Of the rows that are refused, those with a link all point to the victim. The content of
        // a regular file is compared only without a size limit, because a write in place that is
        // cut off has already changed it.
        if (S_ISLNK(before.st_mode))
            QCOMPARE(std::filesystem::read_symlink(name).string(), victim);
        else if (S_ISREG(before.st_mode) && fileSizeLimit == 0)
            QCOMPARE(readFile(name), earlier);
    } else {
        QVERIFY(!exists);
    }
}

void TestLogFile::replacedFileKeepsItsMode_data()
{
    QTest::addColumn<int>("earlierMode"); // -1: no earlier file
    QTest::addColumn<int>("expectedMode");

    // With the umask 022.
    QTest::newRow("new file") << -1 << 0644;
    // The umask would take the group's write bit from a new file, so 0664 shows that the mode
    // comes from the earlier file.
    QTest::newRow("group-writable file") << 0664 << 0664;
    QTest::newRow("private file") << 0600 << 0600;
    QTest::newRow("read-only file, saved by root") << 0444 << 0444;
    // Only the permission bits are carried over: 04755 loses its leading 4 and becomes 0755.
    QTest::newRow("set-user-ID bit not kept") << 04755 << 0755;
}

void TestLogFile::replacedFileKeepsItsMode()
{
    QFETCH(int, earlierMode);
    QFETCH(int, expectedMode);

    const CString name = "RER_mode.txt";
    // The row without an earlier file gets past this check, as -1 has all bits set and so the
    // owner's write bit too.
    if ((earlierMode & 0200) == 0 && ::geteuid() != 0)
        QSKIP("only root may replace a file without write permission");
    if (earlierMode >= 0) {
        writeFile(name, "earlier");
        // chmod() is not subject to the umask, so the earlier file has exactly the row's mode.
        QCOMPARE(::chmod(name.c_str(), mode_t(earlierMode)), 0);
    }
    // The umask belongs to the whole process. It is put back right after the save, before a failed
    // check can leave the function.
    const mode_t previousMask = ::umask(022);
    const LogFile::SaveResult result = LogFile::Save(withMarker("RER_mode"), kSaveTime);
    ::umask(previousMask);

    QVERIFY(result.ok);
    struct stat saved = {};
    QCOMPARE(::stat(name.c_str(), &saved), 0);
    // The mask drops the file type but keeps the set-ID and sticky bits, so a set-user-ID bit that
    // survived would show.
    QCOMPARE(int(saved.st_mode & 07777), expectedMode);
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
