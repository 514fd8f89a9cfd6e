// SPDX-License-Identifier: MIT
#include "aboutdlg.h"
#include "controls.h"
#include "fakedriver.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "systeminput.h"

#include <QApplication>
#include <QMenu>
#include <QAbstractScrollArea>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>

// The main dialog as a user meets it: start-up, its buttons, the window
// menu's About entry, and OK and Cancel.
class TestPomvaleDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstLineIsTheOnlyLine();
    void logLineLogsACopy();
    void buttonsAsLaidOut();
    void dialogHasAFixedSize();
    void systemCommands_data();
    void systemCommands();
    void contextMenuOffersAbout_data();
    void contextMenuOffersAbout();
    void endingTheDialog_data();
    void endingTheDialog();
    void startUpActivatesTheDialog();
    void noButtonIsTheDefault();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void aboutBoxLeavesTheLogWindowUsable();

private:
    // Made in init() and destroyed in cleanup(), so each test function, and each data row, starts
    // with a new dialog and a new log.
    std::unique_ptr<CpomvaleDlg> m_dlg;
};

// Finds a button by its control identifier. The page's OK and Cancel are looked up by object name
// instead.
static QPushButton *button(QWidget *dlg, int id)
{
    return findControl<QPushButton>(dlg, id);
}

// The About box on screen, or null.
static CAboutDlg *aboutBox()
{
    // A box that is closed but still exists is passed over, since it is no longer visible.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *about = qobject_cast<CAboutDlg *>(w); about && about->isVisible())
            return about;
    }
    return nullptr;
}

// Closes the About box if it comes up next; the flag tells afterwards
// whether one was up.
static std::shared_ptr<bool> whenAboutBoxOpens()
{
    // Call this before the step that opens the box: that step does not return while the box is up,
    // so the timer has to be waiting already and fire inside it. The flag is shared because the
    // lambda runs after this function has returned.
    auto opened = std::make_shared<bool>(false);
    QTimer::singleShot(0, [opened] {
        if (CAboutDlg *about = aboutBox()) {
            *opened = about->windowTitle() == "About pomvale";
            // The box is closed even when its title is wrong; the test then fails on the flag
            // instead of hanging in the open box.
            about->accept();
        }
    });
    return opened;
}

void TestPomvaleDlg::init()
{
    // Reset before the dialog is made, so that the calls recorded afterwards include those of its
    // start-up and none of an earlier test.
    resetFakeDriver();
    m_dlg = std::make_unique<CpomvaleDlg>();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
}

void TestPomvaleDlg::cleanup()
{
    m_dlg.reset();
}

void TestPomvaleDlg::firstLineIsTheOnlyLine()
{
    QCOMPARE(g_pMainDlg, m_dlg.get());
    QVERIFY(logHistory());
    // The last line has no line break after it; the break is put in front of the next line, as
    // logLineLogsACopy() shows.
    QCOMPARE(logText(), QByteArray("dlgMain: 0x1"));
    QWidget *logWindow = logHistory()->window();
    QVERIFY(logWindow->isVisible());
    QCOMPARE(logWindow->parentWidget(), m_dlg.get());
    QVERIFY(fakeDriver().calls.empty()); // starting talks to no adapter
}

void TestPomvaleDlg::logLineLogsACopy()
{
    CString &line = m_dlg->Commands().m_strLine;
    line = "first";
    LogLine(line);
    // The commands reuse this one string, so a log that kept a reference to it would now show
    // "changed" in place of "first".
    line = "changed";
    QCOMPARE(logText(), QByteArray("dlgMain: 0x1\r\nfirst"));
}

void TestPomvaleDlg::buttonsAsLaidOut()
{
    const QList<QPair<int, QString>> expected = {
        {1000, "Write Once"},      {1001, "Read Once"}, {1002, "Write&Read Multiple"},
        {1003, "Write&Read Once"}, {1004, "Init"},      {1005, "Scan Open Device"}};
    for (const auto &[id, caption] : expected) {
        // A missing button fails here under its caption; the next line would dereference null.
        QVERIFY2(button(m_dlg.get(), id), qPrintable(caption));
        QCOMPARE(button(m_dlg.get(), id)->text(), caption);
        QVERIFY(button(m_dlg.get(), id)->isVisible());
    }

    // Tab order is identifier order, then the page's OK and Cancel.
    QApplication::setActiveWindow(m_dlg.get());
    // QApplication::focusWidget() is null while no window of the program is active, and the loop
    // below uses it unchecked.
    QTRY_COMPARE(QApplication::activeWindow(), m_dlg.get());
    button(m_dlg.get(), 1000)->setFocus();
    QStringList order;
    // Eight rounds for six commands, OK and Cancel. The focus is noted before Tab is pressed, so
    // the first entry is the starting button, 1000, and the last Tab leads to nothing that is
    // checked.
    for (int i = 0; i < 8; ++i) {
        QWidget *focus = QApplication::focusWidget();
        // The command buttons are expected to have no object name and are noted by their
        // identifier; OK and Cancel are noted by name.
        order << (focus->objectName().isEmpty() ? focus->property("controlId").toString() : focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(order, QStringList({"1000", "1001", "1002", "1003", "1004", "1005", "ButtonOK", "ButtonCancel"}));

    // One column at the left, top to bottom; "Read Once" beside "Write Once".
    int top = -1;
    // The identifiers are listed in their order on screen. `top` carries the bottom edge of the
    // button before, so the buttons may not overlap either; its start of -1 lets the first one sit
    // at 0.
    for (int id : {1005, 1004, 1000, 1003, 1002}) {
        QCOMPARE(button(m_dlg.get(), id)->x(), button(m_dlg.get(), 1005)->x());
        QVERIFY(button(m_dlg.get(), id)->y() > top);
        top = button(m_dlg.get(), id)->geometry().bottom();
    }
    QVERIFY(button(m_dlg.get(), 1001)->x() > button(m_dlg.get(), 1000)->geometry().right());
    QVERIFY(qAbs(button(m_dlg.get(), 1001)->y() - button(m_dlg.get(), 1000)->y()) <= 2);

    // OK and Cancel at the bottom right of the grey page, 100 pixels wide.
    auto *ok = m_dlg->findChild<QPushButton *>("ButtonOK");
    auto *cancel = m_dlg->findChild<QPushButton *>("ButtonCancel");
    QCOMPARE(ok->width(), 100);
    QCOMPARE(cancel->width(), 100);
    QVERIFY(cancel->x() > ok->geometry().right());
    // A button's own position is relative to its parent, so it is mapped to the dialog before it
    // is compared with the dialog's size.
    QVERIFY(ok->mapTo(m_dlg.get(), QPoint()).y() > m_dlg->height() / 2);
    QVERIFY(cancel->mapTo(m_dlg.get(), QPoint(cancel->width(), 0)).x() > m_dlg->width() * 3 / 4);
    QWidget *page = m_dlg->findChild<QWidget *>("CpomvaleDlg");
    QCOMPARE(page->geometry(), m_dlg->rect());
    QCOMPARE(page->palette().color(QPalette::Window), QColor("#D3D3D3"));
}

void TestPomvaleDlg::dialogHasAFixedSize()
{
    QCOMPARE(m_dlg->windowTitle(), QStringLiteral("POMVALE"));
    QCOMPARE(m_dlg->minimumSize(), m_dlg->maximumSize());
    QVERIFY(!(m_dlg->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    const QSize size = m_dlg->size();
    // With equal minimum and maximum sizes Qt clamps the request, and the size stays as it was.
    m_dlg->resize(size + QSize(50, 50));
    QCOMPARE(m_dlg->size(), size);
}

void TestPomvaleDlg::systemCommands_data()
{
    QTest::addColumn<uint>("command");
    QTest::addColumn<bool>("opensAbout");
    // The low four bits of a command do not count: 0x10 to 0x1F all mean About. The higher bits
    // do: 0x110 also has 1 as its second-lowest digit, yet must open nothing.
    for (uint command = 0x10; command <= 0x1F; ++command)
        QTest::addRow("0x%x", command) << command << true;
    QTest::newRow("0x0") << 0x0u << false;
    QTest::newRow("0x20") << 0x20u << false;
    QTest::newRow("0x110") << 0x110u << false;
    QTest::newRow("move 0xF010") << 0xF010u << false;
}

void TestPomvaleDlg::systemCommands()
{
    QFETCH(uint, command);
    QFETCH(bool, opensAbout);
    const auto opened = whenAboutBoxOpens();
    m_dlg->OnSysCommand(command, 0);
    // A command that opens no box returns with the timer still waiting. It runs here, finds no box
    // and leaves the flag false, and so cannot fire in a later row.
    QCoreApplication::processEvents();
    QCOMPARE(*opened, opensAbout);
    QVERIFY(m_dlg->isVisible());
    QCOMPARE(logText(), QByteArray("dlgMain: 0x1"));
}

void TestPomvaleDlg::contextMenuOffersAbout_data()
{
    QTest::addColumn<bool>("fromKeyboard");
    QTest::newRow("right click") << false;
    QTest::newRow("Shift+F10") << true;
}

void TestPomvaleDlg::contextMenuOffersAbout()
{
    QFETCH(bool, fromKeyboard);
    auto opened = std::make_shared<bool>(false);
    QStringList entries;
    // Runs once the menu is up. A failed check in here leaves the lambda alone, not the test
    // function; `entries` then stays empty and the comparison below fails too.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *action : menu->actions())
            entries << (action->isSeparator() ? QStringLiteral("--") : action->text());
        // Set up before Return is pressed, because that key opens the About box.
        opened = whenAboutBoxOpens();
        menu->setActiveAction(menu->actions().last());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    if (fromKeyboard) {
        // The key goes to a button, so the menu has to open from a control inside the dialog as
        // well.
        QTest::keyClick(button(m_dlg.get(), 1000), Qt::Key_F10, Qt::ShiftModifier);
    } else {
        // A right click on the page, as the window system reports it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_dlg->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(m_dlg->findChild<QWidget *>("CpomvaleDlg"), &event);
    }
    QCoreApplication::processEvents();
    // Just the last two entries are compared; what the menu holds before the separator is left
    // open.
    QCOMPARE(entries.mid(entries.size() - 2), QStringList({"--", "&About pomvale..."}));
    QVERIFY(*opened);
    QVERIFY(m_dlg->isVisible());
}

void TestPomvaleDlg::endingTheDialog_data()
{
    // Either the object name of a button to click or one of the words that endingTheDialog() tests
    // for.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "ButtonOK" << 1;
    QTest::newRow("Cancel") << "ButtonCancel" << 2;
    QTest::newRow("close box") << "close" << 2;
    QTest::newRow("Escape") << "escape" << 2;
    QTest::newRow("close command 0xF060") << "sc_close" << 2;
}

void TestPomvaleDlg::endingTheDialog()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    // Queued before exec(), which returns when the dialog has ended; the timer fires in its event
    // loop.
    QTimer::singleShot(0, [&] {
        if (how == "close")
            m_dlg->close();
        else if (how == "escape")
            QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
        else if (how == "sc_close")
            m_dlg->OnSysCommand(0xF060, 0);
        else
            QTest::mouseClick(m_dlg->findChild<QPushButton *>(how), Qt::LeftButton);
    });
    QCOMPARE(m_dlg->exec(), result);
    QVERIFY(!m_dlg->isVisible());
}

void TestPomvaleDlg::startUpActivatesTheDialog()
{
    // The log window comes up while the dialog initialises and is activated
    // as it appears; then the dialog is the active window, focus on its first
    // control, so keys go to "Write Once" and not into the log.
    QVERIFY(logHistory());
    QWidget *logWindow = logHistory()->window();
    // Without this wait the dialog could be found active merely because the log window had not
    // come up yet.
    QVERIFY(QTest::qWaitForWindowExposed(logWindow));
    QTRY_COMPARE(QApplication::activeWindow(), m_dlg.get());
    QCOMPARE(QApplication::focusWidget(), button(m_dlg.get(), CpomvaleDlg::IDC_WRITE_ONCE));
    QVERIFY(logWindow->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The key reached "Write Once": its eight bytes rise by 3 in hexadecimal, so 09 is followed by
    // 0C, 0F and 12.
    QCOMPARE(logLines(), QStringList({"dlgMain: 0x1", "Write Data:", "00 03 06 09 0C 0F 12 15 "}));
}

void TestPomvaleDlg::noButtonIsTheDefault()
{
    // Neither with the focus on a button nor with the dialog inactive does a
    // button of the dialog become (or look like) its default.
    const auto noDefault = [this] {
        // Returns the caption of the first default button, so that a failed comparison names it;
        // an empty string means there is none.
        for (QPushButton *b : m_dlg->findChildren<QPushButton *>()) {
            if (b->isDefault())
                return b->text();
        }
        return QString();
    };
    QApplication::setActiveWindow(m_dlg.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_dlg.get());
    for (QPushButton *b : m_dlg->findChildren<QPushButton *>()) {
        // In a QDialog a button with autoDefault becomes the default as it takes the focus, so
        // each one is given the focus in turn.
        b->setFocus(Qt::TabFocusReason);
        QCOMPARE(noDefault(), QString());
    }
    QWidget *logWindow = logHistory()->window();
    // Activation moves the focus too, so the state is checked after the dialog loses it and again
    // after it comes back.
    QApplication::setActiveWindow(logWindow);
    QTRY_COMPARE(QApplication::activeWindow(), logWindow);
    QCOMPARE(noDefault(), QString());
    QApplication::setActiveWindow(m_dlg.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_dlg.get());
    QCOMPARE(noDefault(), QString());
}

void TestPomvaleDlg::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("line"); // the first line the command logs
    QTest::newRow("Write Once") << 1000 << "Write Data:";
    QTest::newRow("Read Once") << 1001 << "Read Data:";
    QTest::newRow("Write&Read Multiple") << 1002 << ""; // starts the timer, logs nothing
    QTest::newRow("Write&Read Once") << 1003 << "Write Data:";
    QTest::newRow("Init") << 1004 << "Initialize device sucessfully!";
    QTest::newRow("Scan Open Device") << 1005 << "Got dev num: 1";
}

void TestPomvaleDlg::enterPressesTheFocusedButton()
{
    QFETCH(int, id);
    QFETCH(QString, line);
    QApplication::setActiveWindow(m_dlg.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_dlg.get());
    // Return is the main key and Enter the one on the keypad. Both are pressed in the same dialog,
    // so the second round starts with the first round's lines in the log.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        const int before = int(logLines().size());
        button(m_dlg.get(), id)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), key);
        if (line.isEmpty()) {
            QVERIFY(m_dlg->Scheduler().IsRunning(CDeviceCommands::kRepeatTimerId));
            // Stopped so that the second key has to start the timer anew; left running, it would
            // satisfy the check by itself.
            m_dlg->Scheduler().KillTimer(CDeviceCommands::kRepeatTimerId);
        } else {
            // The index is the line count before the key: for "Write Once" 1 in the first round
            // and 3 in the second, as it logs two lines. value() yields an empty string if nothing
            // was logged, which fails the comparison without reading past the end.
            QCOMPARE(logLines().value(before), line);
        }
    }
    // Enter pressed the button and did not also accept the dialog.
    QVERIFY(m_dlg->isVisible());
}

void TestPomvaleDlg::aboutBoxLeavesTheLogWindowUsable()
{
    // Enough lines to give the log a scroll range; without one the wheel check below could not see
    // a movement.
    for (int i = 0; i < 100; ++i)
        LogLine("line " + std::to_string(i));
    QAbstractScrollArea *history = logHistory();
    QWidget *logWindow = history->window();
    QPushButton *writeOnce = button(m_dlg.get(), CpomvaleDlg::IDC_WRITE_ONCE);

    // A failed check inside the lambda returns from the lambda alone; this flag shows afterwards
    // that it ran to its end.
    bool checked = false;
    QTimer::singleShot(0, [&] {
        CAboutDlg *about = aboutBox();
        QVERIFY(about);
        const auto closeAbout = qScopeGuard([about] { about->accept(); }); // also when a check fails
        QCOMPARE(about->parentWidget(), m_dlg.get());                      // kept in front of the main dialog

        // The log window answers: scrolling, Clear, typing.
        const int bottom = history->verticalScrollBar()->value();
        systemWheel(history->viewport(), 1);
        QVERIFY(history->verticalScrollBar()->value() < bottom);
        systemClick(findControl<QPushButton>(logWindow, 6004)); // Clear
        QCOMPARE(logText(), QByteArray());
        systemClick(history->viewport());
        systemType(logWindow, "note");
        QCOMPARE(logText(), QByteArray("note"));

        // The main dialog does not: a click brings the About box forward,
        // keys and the close box do nothing.
        systemClick(writeOnce);
        systemType(m_dlg.get(), " ");
        systemClose(m_dlg.get());
        // Neither the click nor the space bar reached "Write Once": this test has run no command
        // so far, so one call would show.
        QVERIFY(fakeDriver().calls.empty());
        QVERIFY(m_dlg->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), about);
        checked = true;
    });
    m_dlg->OnSysCommand(CpomvaleDlg::IDM_ABOUTBOX, 0);
    QVERIFY(checked);
    QVERIFY(!aboutBox());

    // Closed, the main dialog answers again.
    systemClick(writeOnce);
    // The typed note stays as the first line and the command's output starts on a line of its own
    // after it.
    QCOMPARE(logLines(), QStringList({"note", "Write Data:", "00 03 06 09 0C 0F 12 15 "}));
}

QTEST_MAIN(TestPomvaleDlg)
#include "tst_pomvaledlg.moc"
