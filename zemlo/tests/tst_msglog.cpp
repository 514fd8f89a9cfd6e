// SPDX-License-Identifier: MIT
#include "controls.h"
#include "filesizelimit.h"
#include "logwindow.h"
#include "unwritabledirectory.h"
#include "msglog.h"

#include <QApplication>
#include <QDialog>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The library as a program sees it: only CMsgLog, and the log window's
// controls found by their identifiers.
class TestMsgLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each row of those
    // with data, so no window carries over.
    void init();
    void cleanup();

    void initShowsOwnedWindowAtOwnersTopLeft();
    void appendVariantsGiveTheSameText();
    void linesScrollIntoView();
    void clearEmptiesTheLog();
    void pauseAndSortDoNothing();
    void secondInitTakesAllLaterLines();
    void destroyedHandleLeavesWindowAndText();
    void ownerTakesTheWindowWithIt();
    void hiddenWindowStillGetsLines_data();
    void hiddenWindowStillGetsLines();
    void sizingMovesOnlyTheHistory();
    void saveWritesTheLogAndNamesTheFile();
    void saveWritesALongLogWhole();
    void saveConfirmsOnlyAWrittenFile_data();
    void saveConfirmsOnlyAWrittenFile();

private:
    // Parent of the log windows and so the one that destroys them. It is created in init() and
    // released in cleanup(), or earlier by the test that watches the owner go.
    std::unique_ptr<QWidget> m_owner;
};

// The number 6000 identifies both the log window and the history control inside it; the requested
// type and the separate search functions tell them apart.
static QList<QDialog *> logWindows()
{
    return findWindows<QDialog>(6000);
}

static QAbstractScrollArea *history(QWidget *window)
{
    return findControl<QAbstractScrollArea>(window, 6000);
}

// Sends a real mouse click, so the button's own handling runs. The ids 6001 to 6004 are Pause,
// Sort, Save and Clear.
static void click(QWidget *window, int id)
{
    QTest::mouseClick(findControl(window, id), Qt::LeftButton);
}

// Save writes into the current directory: the test's own, for as long as
// this lives, whatever the test's outcome.
class CurrentDirectory
{
public:
    // Members are initialised in the order they are declared, so the old path is read before
    // setCurrent() replaces it. Swapping the two fields would make the destructor return to the
    // wrong place.
    explicit CurrentDirectory(const QString &path) : m_previous(QDir::currentPath()), m_entered(QDir::setCurrent(path))
    {
    }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }
    // A copy would restore the directory a second time, possibly after another change.
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;
    // A constructor cannot fail the test, so callers must check this before clicking Save;
    // otherwise the file would land in the previous directory.
    bool entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered;
};

void TestMsgLog::init()
{
    m_owner = std::make_unique<QWidget>();
    m_owner->setGeometry(300, 200, 400, 300);
    m_owner->show();
    // Tests compare window positions and send input, so they start only once the owner is really
    // on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_owner.get()));
}

void TestMsgLog::cleanup()
{
    m_owner.reset(); // takes its log windows with it
    // Tests take logWindows().first() as their own window, which holds only if none is left from
    // the test before.
    QTRY_VERIFY(logWindows().isEmpty());
}

void TestMsgLog::initShowsOwnedWindowAtOwnersTopLeft()
{
    CMsgLog log;
    QCOMPARE(log.Init(m_owner.get()), CString("CMsgLog"));
    QCOMPARE(logWindows().size(), 1);
    QDialog *window = logWindows().first();
    QVERIFY(window->isVisible());
    QVERIFY(window->isWindow());
    QCOMPARE(window->parentWidget(), m_owner.get());
    QCOMPARE(window->windowTitle(), QStringLiteral("Log "));
    // The outer frame of the log window, title bar included, meets the corner of the owner's
    // client area, not of the owner's frame.
    QCOMPARE(window->frameGeometry().topLeft(), m_owner->mapToGlobal(QPoint(0, 0)));
    QVERIFY(!(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    // One row of buttons along the top, the history control under them.
    QStringList captions;
    // Right edge of the previous button. Each button must start beyond it, so the ids have to run
    // from left to right without overlap.
    int right = 0;
    for (int id = 6001; id <= 6004; ++id) {
        auto *button = qobject_cast<QPushButton *>(findControl(window, id));
        QVERIFY(button);
        captions << button->text();
        QVERIFY(button->x() > right);
        QCOMPARE(button->y(), findControl(window, 6001)->y());
        QCOMPARE(button->size(), findControl(window, 6001)->size());
        right = button->geometry().right();
    }
    QCOMPARE(captions, QStringList({"Pause", "Sort", "Save", "Clear"}));
    QAbstractScrollArea *edit = history(window);
    QVERIFY(edit->y() > findControl(window, 6001)->geometry().bottom());
    QVERIFY(edit->geometry().bottom() < window->height());
    QCOMPARE(edit->property("readOnly"), QVariant(false));
    // The history control draws no border of its own.
    QCOMPARE(edit->frameShape(), QFrame::NoFrame);
    QCOMPARE(edit->frameWidth(), 0);
    // The text area is the whole control less the room of both scroll bars, which is taken off
    // even while the log is empty.
    QCOMPARE(edit->viewport()->geometry(),
             edit->rect().adjusted(0, 0, -edit->verticalScrollBar()->width(), -edit->horizontalScrollBar()->height()));
    // A long line does not wrap: it scrolls sideways.
    log.Append(std::string(400, 'w'));
    // The scroll range may be updated only when events are handled, so this polls instead of
    // checking once.
    QTRY_VERIFY(edit->horizontalScrollBar()->maximum() > 0);
    QCOMPARE(edit->property("lineCount"), QVariant(qint64(1)));

    // The history control takes the focus first; Tab moves on to the buttons.
    QApplication::setActiveWindow(window);
    // focusWidget() reports a widget only while the application has an active window, so the focus
    // checks must wait for this.
    QTRY_COMPARE(QApplication::activeWindow(), window);
    QCOMPARE(QApplication::focusWidget(), edit);
    // Tab has to leave the control, although its text can be edited, rather than insert a tab
    // character.
    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), findControl(window, 6001));
}

void TestMsgLog::appendVariantsGiveTheSameText()
{
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *window = logWindows().first();
    char text[] = "abc";
    QCOMPARE(log.Append("abc"), 1);
    // Line breaks stand between lines: a single line has none after it.
    QCOMPARE(logText(window), QByteArray("abc"));
    QCOMPARE(log.AppendStr(text), 1);
    // Convert() hands the text back and also appends it, which is why the log holds three lines
    // afterwards.
    QCOMPARE(log.Convert("abc"), CString("abc"));
    QCOMPARE(logText(window), QByteArray("abc\r\nabc\r\nabc"));
}

void TestMsgLog::linesScrollIntoView()
{
    CMsgLog log;
    log.Init(m_owner.get());
    QAbstractScrollArea *edit = history(logWindows().first());
    for (int i = 0; i < 300; ++i)
        log.Append("line " + std::to_string(i));
    // The first condition matters: with nothing to scroll, value and maximum are both 0 and the
    // comparison would pass without any scrolling.
    QTRY_VERIFY(edit->verticalScrollBar()->maximum() > 0
                && edit->verticalScrollBar()->value() == edit->verticalScrollBar()->maximum());
    QCOMPARE(edit->property("lineCount"), QVariant(qint64(300)));
}

void TestMsgLog::clearEmptiesTheLog()
{
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *window = logWindows().first();
    click(window, 6004); // on an empty log
    QCOMPARE(logText(window), QByteArray());
    for (int i = 0; i < 1000; ++i)
        log.Append("line");
    click(window, 6004);
    QCOMPARE(logText(window), QByteArray());
    log.Append("x");
    // The first line after clearing must not begin with a line break left over from the old text.
    QCOMPARE(logText(window), QByteArray("x"));
    QCOMPARE(log.Clear(), 1);
    QCOMPARE(logText(window), QByteArray());
    log.Append("y");
    QCOMPARE(logText(window), QByteArray("y"));
}

void TestMsgLog::pauseAndSortDoNothing()
{
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *window = logWindows().first();
    // The lines go in as b, then a, so that any sorting would change the text compared below.
    log.Append("b");
    log.Append("a");
    const QRect geometry = window->geometry();
    click(window, 6001);
    click(window, 6002);
    QCOMPARE(logText(window), QByteArray("b\r\na"));
    QVERIFY(window->isVisible());
    QCOMPARE(window->geometry(), geometry);
    QCOMPARE(logWindows().size(), 1);
}

void TestMsgLog::secondInitTakesAllLaterLines()
{
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *first = logWindows().first();
    log.Append("one");
    log.Init(m_owner.get());
    QCOMPARE(logWindows().size(), 2);
    // Picks whichever window is not the first one, so the test does not depend on the order of the
    // list.
    QWidget *second = logWindows().first() == first ? logWindows().last() : logWindows().first();
    log.Append("two");
    QCOMPARE(logText(first), QByteArray("one"));
    QCOMPARE(logText(second), QByteArray("two"));
    QVERIFY(first->isVisible());
}

void TestMsgLog::destroyedHandleLeavesWindowAndText()
{
    auto log = std::make_unique<CMsgLog>();
    log->Init(m_owner.get());
    log->Append("kept");
    log.reset();
    // Lets pending events run, so that a close queued by the destructor would show up in the
    // checks below.
    QCoreApplication::processEvents();
    QCOMPARE(logWindows().size(), 1);
    QVERIFY(logWindows().first()->isVisible());
    QCOMPARE(logText(logWindows().first()), QByteArray("kept"));
}

void TestMsgLog::ownerTakesTheWindowWithIt()
{
    CMsgLog log;
    log.Init(m_owner.get());
    // QPointer turns null when the dialog is destroyed, so the test can look at it after the owner
    // is gone.
    QPointer<QDialog> window = logWindows().first();
    m_owner.reset();
    QVERIFY(window.isNull());
    QCOMPARE(log.Append("after"), 1); // nothing left to write into, and no crash
    QCOMPARE(log.Clear(), 1);
}

void TestMsgLog::hiddenWindowStillGetsLines_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Enter in the history") << "enter";
}

void TestMsgLog::hiddenWindowStillGetsLines()
{
    QFETCH(QString, how);
    CMsgLog log;
    log.Init(m_owner.get());
    QDialog *window = logWindows().first();
    log.Append("before");
    if (how == "close") {
        window->close();
    } else {
        QAbstractScrollArea *edit = history(window);
        edit->setFocus();
        QTest::keyClick(edit, how == "escape" ? Qt::Key_Escape : Qt::Key_Return);
    }
    // All three ways only hide the window; the handle keeps writing to it, as the last check
    // shows.
    QVERIFY(!window->isVisible());
    QCOMPARE(logWindows().size(), 1); // hidden, not destroyed
    QCOMPARE(log.Append("after"), 1);
    QCOMPARE(logText(window), QByteArray("before\r\nafter"));
}

void TestMsgLog::sizingMovesOnlyTheHistory()
{
    CMsgLog log;
    log.Init(m_owner.get());
    QDialog *window = logWindows().first();
    QList<QRect> buttons;
    for (int id = 6001; id <= 6004; ++id)
        buttons << findControl(window, id)->geometry();
    QAbstractScrollArea *edit = history(window);
    const int top = edit->y();

    // Grows the window first, then shrinks it far below its starting size.
    for (const QSize size : {window->size() + QSize(120, 80), QSize(120, 90)}) {
        window->resize(size);
        // The window system may apply a resize later, so the geometry is compared only after the
        // new size has arrived.
        QTRY_COMPARE(window->size(), size);
        // Left and top stay fixed while width and height follow the window. At 120 by 90 the
        // control is 76 wide and 20 high, which leaves 32 pixels on its right.
        QCOMPARE(edit->geometry(), QRect(12, top, size.width() - 44, size.height() - 70));
        for (int id = 6001; id <= 6004; ++id)
            QCOMPARE(findControl(window, id)->geometry(), buttons[id - 6001]);
    }
}

void TestMsgLog::saveWritesTheLogAndNamesTheFile()
{
    QTemporaryDir dir;
    // Declared after the temporary directory and so destroyed before it: the process has left the
    // directory by the time it is removed.
    const CurrentDirectory saving(dir.path());
    QVERIFY(saving.entered());
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *window = logWindows().first();
    log.Append("=== RER_run7 ===");
    log.Append("Read Data:");
    click(window, 6003);

    // The file name comes from the marker line: the word between the equals signs plus .txt.
    QFile file(dir.filePath("RER_run7.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith("=== RER_run7 ===\r\nRead Data:\n"));
    // The log text is 28 bytes and 24 more follow it, the lone LF checked above included, which
    // makes 52.
    QCOMPARE(content.size(), qsizetype(sizeof "=== RER_run7 ===\r\nRead Data:") - 1 + 24);
    // The confirmation is added to the log after the text was taken for the file, so it appears in
    // the window only.
    QCOMPARE(logText(window), QByteArray("=== RER_run7 ===\r\nRead Data:\r\nSuccessfully wrote to file: RER_run7.txt"));
}

// Hours of the repeat mode: most of the log is held packed, and the file
// still holds every byte, with the name from a marker far into the log.
void TestMsgLog::saveWritesALongLogWhole()
{
    QTemporaryDir dir;
    const CurrentDirectory saving(dir.path());
    QVERIFY(saving.entered());
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *window = logWindows().first();
    QByteArray expected;
    // Builds the expected text beside the log, with a break before each line except the first, the
    // same rule the log follows.
    const auto append = [&](const char *line) {
        log.Append(line);
        expected += (expected.isEmpty() ? "" : "\r\n") + QByteArray(line);
    };
    // Two lines per round plus the marker make 80001 lines, or 1540016 bytes with their breaks.
    // The marker arrives after 60000 lines.
    for (int pair = 0; pair < 40000; ++pair) {
        if (pair == 30000)
            append("=== RER_long ===");
        append(pair % 2 ? "Write Data:" : "Read Data:");
        append("00 01 02 03 04 05 06 07 ");
    }
    click(window, 6003);

    QFile file(dir.filePath("RER_long.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.size() == expected.size() + 24 && content.startsWith(expected + "\n"));
    QVERIFY(logText(window) == expected + "\r\nSuccessfully wrote to file: RER_long.txt");
}

void TestMsgLog::saveConfirmsOnlyAWrittenFile_data()
{
    QTest::addColumn<QString>("atName"); // what the directory holds at the file's name
    QTest::addColumn<bool>("writableDirectory");
    QTest::addColumn<int>("fileSizeLimit");  // 0: none
    QTest::addColumn<QString>("diagnostic"); // empty: saved

    QTest::newRow("open fails: a directory has the name") << "directory" << true << 0 << "File could not be opened";
    QTest::newRow("write fails: file size limit") << "nothing" << true << 4096 << "File could not be written";
    // No new file can be made here, so the text has to go into the one already there, and the save
    // still counts as a success.
    QTest::newRow("written in place: unwritable directory") << "file" << false << 0 << QString();
    QTest::newRow("written in place, cut off: file size limit")
        << "file" << false << 4096 << "File could not be written";
}

// Save clicked: the confirmation line follows only a file written to its
// last byte. After a failure the log is left as it was, and only the
// diagnostic says why.
void TestMsgLog::saveConfirmsOnlyAWrittenFile()
{
    QFETCH(QString, atName);
    QFETCH(bool, writableDirectory);
    QFETCH(int, fileSizeLimit);
    QFETCH(QString, diagnostic);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("RER_fail.txt");
    if (atName == "directory") {
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else if (atName == "file") {
        QFile earlier(dir.filePath(name));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    CMsgLog log;
    log.Init(m_owner.get());
    QWidget *window = logWindows().first();
    log.Append("=== RER_fail ===");
    // One line of twice the limit, 8192 characters for 4096, makes sure that the file cannot fit.
    if (fileSizeLimit > 0)
        log.Append(CString(2 * std::size_t(fileSizeLimit), 'x'));
    const QByteArray before = logText(window);

    const CurrentDirectory saving(dir.path());
    QVERIFY(saving.entered());
    // A failed open has two lines: the fixed one and one with the reason.
    const int diagnosticLines = diagnostic.isEmpty() ? 0 : diagnostic.endsWith("opened") ? 2 : 1;
    // Each call expects one message, so a diagnostic of two lines needs two. An expected message
    // that does not arrive fails the test.
    for (int line = 0; line < diagnosticLines; ++line)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^" + QRegularExpression::escape(diagnostic)));
    {
        // The inner block confines both restrictions to the click. They are lifted before the
        // checks below and before the temporary directory is removed.
        const UnwritableCurrentDirectory unwritable(!writableDirectory);
        // Where the system still allows new files in the directory, the row can prove nothing, so
        // it is skipped rather than failed.
        if (!writableDirectory && !unwritable.refusesNewFiles())
            QSKIP(UnwritableCurrentDirectory::kNotRefused);
        const FileSizeLimit limit{rlim_t(fileSizeLimit)};
        QVERIFY(limit.isSet());
        click(window, 6003);
    }

    if (diagnostic.isEmpty())
        QCOMPARE(logText(window), before + "\r\nSuccessfully wrote to file: RER_fail.txt");
    else
        QCOMPARE(logText(window), before);
    // Hidden and system entries are listed too, so a temporary file left behind by a save would be
    // noticed. When nothing was there before, a failed save must leave nothing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             atName == "nothing" ? QStringList() : QStringList{name});
}

// Creates a QApplication, which widgets need.
QTEST_MAIN(TestMsgLog)
#include "tst_msglog.moc"
