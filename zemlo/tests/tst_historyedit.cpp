// SPDX-License-Identifier: MIT
#include "historyedit.h"
#include "logmimedata.h"
#include "logtext.h"

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTimer>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <string>

// Each step is an operation on the control: "+line" appends a line,
// "&text" adds to the last line, "typed:text" types at the end as a user
// would, "clear" empties the log.
using Steps = QStringList;

class TestHistoryEdit : public QObject
{
    Q_OBJECT

private slots:
    void separators_data();
    void separators();
    void widgetKeepsEveryByte();
    void lastLineInViewAfterEveryAppend();
    void appendLeavesUserSelectionAlone();
    void enterIsLeftToTheDialog();
    void editingKeys_data();
    void editingKeys();
    void copyAndPasteAcrossManyLines();
    void copiedTextOutlivesTheLog();
    void mouseSelectsAndDragScrolls();
    void doubleClickSelectsAWordAndTripleClickTheLine();
    void clickBelowTheTextGoesToTheEnd();
    void inputMethodCommitsUtf8();
    void contextMenuHasTheStandardEntries();
    void accessibleTextIsTheStoredBytes_data();
    void accessibleTextIsTheStoredBytes();
    void accessibleCharactersAreWhole();
    void accessibleEditsAreTyped();
    void positionsStayOnCharacters_data();
    void positionsStayOnCharacters();
    void caretAndPointerAgreeAcrossPieces();
    void layoutsStayBoundedWithoutPaints();
    void appendShowsTheNewLineFromColumnZero();
    void appendAndClearForgetTheUndo();
    void scrollBarsDrawnAgainOnlyWhenTheyChange_data();
    void scrollBarsDrawnAgainOnlyWhenTheyChange();

private:
    static void run(CHistoryEdit &edit, const Steps &steps);
};

void TestHistoryEdit::run(CHistoryEdit &edit, const Steps &steps)
{
    for (const QString &step : steps) {
        if (step.startsWith(u'+')) {
            edit.AppendString(step.mid(1).toStdString());
        } else if (step.startsWith(u'&')) {
            edit.AppendToLine(step.mid(1).toStdString());
        } else if (step.startsWith(u"typed:")) {
            QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
            for (const QChar c : step.mid(6)) {
                if (c == u'\n')
                    QTest::keyClick(&edit, Qt::Key_Return, Qt::ControlModifier);
                else
                    QTest::keyClicks(&edit, QString(c));
            }
        } else if (step == u"clear") {
            edit.SetLogText(CString());
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

void TestHistoryEdit::separators_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("first line has no separator") << Steps{"+L"} << QByteArray("L");
    QTest::newRow("later lines follow CR LF") << Steps{"+T", "+L"} << QByteArray("T\r\nL");
    QTest::newRow("no separator at the end") << Steps{"+a", "+b", "+c"} << QByteArray("a\r\nb\r\nc");
    QTest::newRow("empty line on empty log") << Steps{"+", "+x"} << QByteArray("x");
    QTest::newRow("empty line on non-empty log") << Steps{"+a", "+"} << QByteArray("a\r\n");
    QTest::newRow("line after empty line") << Steps{"+a", "+", "+b"} << QByteArray("a\r\n\r\nb");
    QTest::newRow("after clear") << Steps{"+a", "+b", "clear", "+x"} << QByteArray("x");
    QTest::newRow("typed text stays") << Steps{"+a", "typed:note", "+b"} << QByteArray("anote\r\nb");
    QTest::newRow("typed line break still gets a separator")
        << Steps{"+a", "typed:\n", "+b"} << QByteArray("a\r\n\r\nb");
    QTest::newRow("typed into empty log") << Steps{"typed:hi", "+b"} << QByteArray("hi\r\nb");
    QTest::newRow("line holding CR LF is several lines") << Steps{"+a\r\nb", "+c"} << QByteArray("a\r\nb\r\nc");
    QTest::newRow("lone LF stored unchanged") << Steps{"+a\nb", "+c"} << QByteArray("a\nb\r\nc");
    QTest::newRow("append to line") << Steps{"+T", "&S"} << QByteArray("TS");
    QTest::newRow("append to empty log") << Steps{"&S"} << QByteArray("S");
    QTest::newRow("append to line then line") << Steps{"+T", "&S", "+L"} << QByteArray("TS\r\nL");
}

void TestHistoryEdit::separators()
{
    QFETCH(Steps, steps);
    QFETCH(QByteArray, text);
    CHistoryEdit edit;
    run(edit, steps);
    QCOMPARE(QByteArray::fromStdString(edit.GetLogText()), text);
}

void TestHistoryEdit::widgetKeepsEveryByte()
{
    // The mapping's round trip must also hold through the real document:
    // whatever the widget does to characters it is given.
    QRandomGenerator random(7);
    CHistoryEdit edit;
    std::string expected;
    for (int line = 0; line < 2000; ++line) {
        std::string bytes(random.bounded(12), '\0');
        for (char &c : bytes)
            c = char(random.bounded(256));
        edit.AppendString(bytes);
        expected += (line ? "\r\n" : "") + bytes;
    }
    QCOMPARE(QByteArray::fromStdString(edit.GetLogText()), QByteArray::fromStdString(expected));

    // Every byte value, and every character the widget is known to alter.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    all += "\xe2\x80\xa8 \xe2\x80\xa9 \xc2\xa0 \xef\xb7\x90 \xef\xb7\x91 \xef\xbf\xbc \xef\xbb\xbf \r\r\n\n\r";
    edit.SetLogText(all);
    QCOMPARE(QByteArray::fromStdString(edit.GetLogText()), QByteArray::fromStdString(all));
}

void TestHistoryEdit::lastLineInViewAfterEveryAppend()
{
    CHistoryEdit edit;
    edit.resize(200, 120);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QScrollBar *bar = edit.verticalScrollBar();
    for (int burst = 0; burst < 5; ++burst) {
        for (int i = 0; i < 100; ++i)
            edit.AppendString("line " + std::to_string(burst * 100 + i));
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QVERIFY(edit.lineText(edit.lineAt(QPoint(2, edit.viewport()->height() - 4)))
                == QString("line %1").arg(burst * 100 + 99));
        bar->setValue(0); // the user scrolls up; the next line scrolls back
    }
}

void TestHistoryEdit::appendLeavesUserSelectionAlone()
{
    CHistoryEdit edit;
    edit.AppendString("first line");
    edit.setSelection(0, 5);
    edit.AppendString("second line");
    QCOMPARE(edit.selectedText(), QStringLiteral("first"));
}

void TestHistoryEdit::enterIsLeftToTheDialog()
{
    CHistoryEdit edit;
    edit.AppendString("a");
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(edit.GetLogText(), CString("a"));
}

// Keys as written in the tables: "C+" Control, "S+" Shift, then a key name
// or "text:" followed by characters typed one by one.
static void press(QWidget *target, const QString &keys)
{
    static const QHash<QString, Qt::Key> names = {
        {"Left", Qt::Key_Left},    {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},        {"Down", Qt::Key_Down},
        {"Home", Qt::Key_Home},    {"End", Qt::Key_End},     {"PgUp", Qt::Key_PageUp},  {"PgDown", Qt::Key_PageDown},
        {"BS", Qt::Key_Backspace}, {"Del", Qt::Key_Delete},  {"Enter", Qt::Key_Return}, {"A", Qt::Key_A},
        {"V", Qt::Key_V},          {"X", Qt::Key_X},         {"Z", Qt::Key_Z}};
    for (const QString &key : keys.split(u' ', Qt::SkipEmptyParts)) {
        if (key.startsWith(u"text:")) {
            for (const QChar c : key.mid(5)) {
                // Characters no key of a test keyboard makes come as a key
                // event carrying only their text, as from a keyboard layout.
                QKeyEvent typed(QEvent::KeyPress, c.unicode() < 0x80 ? QChar(c.toUpper()).unicode() : 0, Qt::NoModifier,
                                QString(c));
                QApplication::sendEvent(target, &typed);
            }
            continue;
        }
        QString name = key;
        Qt::KeyboardModifiers modifiers;
        while (name.size() > 2 && name[1] == u'+') {
            modifiers |= name[0] == u'C' ? Qt::ControlModifier : Qt::ShiftModifier;
            name = name.mid(2);
        }
        QVERIFY2(names.contains(name), qPrintable("unknown key " + key));
        QTest::keyClick(target, names[name], modifiers);
    }
}

void TestHistoryEdit::editingKeys_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<qint64>("caretAfter");

    QTest::newRow("typing in the middle")
        << QByteArray("ab\r\ncd") << qint64(1) << "text:X" << QByteArray("aXb\r\ncd") << qint64(2);
    QTest::newRow("Ctrl+Enter inserts CR LF")
        << QByteArray("abcd") << qint64(2) << "C+Enter" << QByteArray("ab\r\ncd") << qint64(4);
    QTest::newRow("Backspace at a line start deletes the break")
        << QByteArray("ab\r\ncd") << qint64(4) << "BS" << QByteArray("abcd") << qint64(2);
    QTest::newRow("Delete at a line end deletes the break")
        << QByteArray("ab\r\ncd") << qint64(2) << "Del" << QByteArray("abcd") << qint64(2);
    QTest::newRow("Backspace deletes a whole UTF-8 character")
        << QByteArray("a\xc3\xbc") << qint64(3) << "BS" << QByteArray("a") << qint64(1);
    QTest::newRow("Delete deletes a 4-byte character") << QByteArray("a\xf0\x9f\x94\x8c"
                                                                     "b")
                                                       << qint64(1) << "Del" << QByteArray("ab") << qint64(1);
    QTest::newRow("Backspace deletes a placeholder's byte") << QByteArray("a\xff"
                                                                          "b")
                                                            << qint64(2) << "BS" << QByteArray("ab") << qint64(1);
    QTest::newRow("Backspace deletes a lone CR")
        << QByteArray("a\rb") << qint64(2) << "BS" << QByteArray("ab") << qint64(1);
    QTest::newRow("Right steps over a character")
        << QByteArray("\xc3\xbc!") << qint64(0) << "Right text:X" << QByteArray("\xc3\xbcX!") << qint64(3);
    QTest::newRow("Right at a line end goes to the next line")
        << QByteArray("ab\r\ncd") << qint64(2) << "Right text:X" << QByteArray("ab\r\nXcd") << qint64(5);
    QTest::newRow("Left at a line start goes to the line before")
        << QByteArray("ab\r\ncd") << qint64(4) << "Left text:X" << QByteArray("abX\r\ncd") << qint64(3);
    QTest::newRow("Up and Down keep the column")
        << QByteArray("abcdef\r\nx\r\nabcdef") << qint64(5) << "Down Down text:X"
        << QByteArray("abcdef\r\nx\r\nabcdeXf") << qint64(17);
    QTest::newRow("Up from a short line")
        << QByteArray("abcdef\r\nx") << qint64(9) << "Up text:X" << QByteArray("aXbcdef\r\nx") << qint64(2);
    QTest::newRow("Home and End") << QByteArray("ab\r\ncde") << qint64(5) << "Home text:< End text:>"
                                  << QByteArray("ab\r\n<cde>") << qint64(9);
    QTest::newRow("Ctrl+Home and Ctrl+End")
        << QByteArray("ab\r\ncd") << qint64(3) << "C+Home text:< C+End text:>" << QByteArray("<ab\r\ncd>") << qint64(8);
    QTest::newRow("typing replaces a Shift selection")
        << QByteArray("abcd") << qint64(1) << "S+Right S+Right text:X" << QByteArray("aXd") << qint64(2);
    QTest::newRow("Shift selection across lines, deleted")
        << QByteArray("ab\r\ncd\r\nef") << qint64(1) << "S+Down S+Down Del" << QByteArray("af") << qint64(1);
    QTest::newRow("Ctrl+Shift+End then Backspace")
        << QByteArray("ab\r\ncd") << qint64(1) << "C+S+End BS" << QByteArray("a") << qint64(1);
    QTest::newRow("Ctrl+A then typing") << QByteArray("ab\r\ncd") << qint64(1) << "C+A text:z" << QByteArray("z")
                                        << qint64(1);
    QTest::newRow("Ctrl+Right moves by words") << QByteArray("one two three") << qint64(0) << "C+Right C+Right text:X"
                                               << QByteArray("one two Xthree") << qint64(9);
    QTest::newRow("Ctrl+Left moves by words")
        << QByteArray("one two three") << qint64(13) << "C+Left text:X" << QByteArray("one two Xthree") << qint64(9);
    QTest::newRow("Ctrl+Backspace deletes a word")
        << QByteArray("one two") << qint64(7) << "C+BS" << QByteArray("one ") << qint64(4);
    QTest::newRow("an arrow ends a selection at its side")
        << QByteArray("abcd") << qint64(1) << "S+Right S+Right Left text:X" << QByteArray("aXbcd") << qint64(2);
    QTest::newRow("typed U+F700 is saved as UTF-8")
        << QByteArray("a") << qint64(1) << QStringLiteral(u"text:\uF700") << QByteArray("a\xef\x9c\x80") << qint64(4);
    QTest::newRow("typed U+F72F is saved as UTF-8, not '/'")
        << QByteArray() << qint64(0) << QStringLiteral(u"text:\uF72F") << QByteArray("\xef\x9c\xaf") << qint64(3);
    QTest::newRow("typed non-ASCII is UTF-8") << QByteArray("\xff") << qint64(1) << QStringLiteral(u"text:ü€")
                                              << QByteArray("\xff\xc3\xbc\xe2\x82\xac") << qint64(6);
    QTest::newRow("PageDown moves a page of lines") << QByteArray(
        "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n17\r\n18\r\n19")
                                                    << qint64(0) << "PgDown PgDown PgDown PgDown PgDown text:X"
                                                    << QByteArray(
                                                           "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11"
                                                           "\r\n12\r\n13\r\n14\r\n15\r\n16\r\n17\r\n18\r\nX19")
                                                    << qint64(67);
    // One level of undo: the last typed run, deletion or paste.
    QTest::newRow("Ctrl+Z undoes a typed run")
        << QByteArray("ab") << qint64(2) << "text:xyz C+Z" << QByteArray("ab") << qint64(2);
    QTest::newRow("Ctrl+Z undoes typing over a selection")
        << QByteArray("abcd") << qint64(1) << "S+Right S+Right text:X C+Z" << QByteArray("abcd") << qint64(3);
    QTest::newRow("Ctrl+Z undoes a Backspace")
        << QByteArray("a\xc3\xbc") << qint64(3) << "BS C+Z" << QByteArray("a\xc3\xbc") << qint64(3);
    QTest::newRow("Ctrl+Z undoes a deleted line break")
        << QByteArray("ab\r\ncd") << qint64(2) << "Del C+Z" << QByteArray("ab\r\ncd") << qint64(4);
    QTest::newRow("Ctrl+Z undoes a cut") << QByteArray("abcd") << qint64(0) << "S+Right S+Right C+X C+Z"
                                         << QByteArray("abcd") << qint64(2);
    QTest::newRow("Ctrl+Z undoes the last paste")
        << QByteArray("abcd") << qint64(0) << "S+Right C+X C+V C+V C+Z" << QByteArray("abcd") << qint64(1);
    QTest::newRow("a move ends the typed run")
        << QByteArray("ab") << qint64(2) << "text:x Left text:y C+Z" << QByteArray("abx") << qint64(2);
    QTest::newRow("one level of undo only")
        << QByteArray("ab") << qint64(2) << "text:x BS C+Z C+Z" << QByteArray("abx") << qint64(3);
    QTest::newRow("Ctrl+Z with nothing to undo")
        << QByteArray("ab") << qint64(1) << "C+Z" << QByteArray("ab") << qint64(1);
}

void TestHistoryEdit::editingKeys()
{
    QFETCH(QByteArray, before);
    QFETCH(qint64, caret);
    QFETCH(QString, keys);
    QFETCH(QByteArray, after);
    QFETCH(qint64, caretAfter);
    CHistoryEdit edit;
    edit.resize(200, 100);
    edit.SetLogText(before.toStdString());
    edit.setSelection(caret, caret);
    press(&edit, keys);
    QCOMPARE(QByteArray::fromStdString(edit.GetLogText()), after);
    QCOMPARE(edit.caretPosition(), caretAfter);
    QCOMPARE(edit.anchorPosition(), caretAfter);
    // The view's lines agree with the bytes after the edit.
    QList<QByteArray> lines;
    for (qsizetype from = 0;;) {
        const qsizetype at = after.indexOf("\r\n", from);
        lines << after.mid(from, at < 0 ? -1 : at - from);
        if (at < 0)
            break;
        from = at + 2;
    }
    QCOMPARE(edit.lineCount(), qint64(lines.size()));
    for (qsizetype line = 0; line < lines.size(); ++line)
        QCOMPARE(edit.lineText(line), LogText::toDisplay(lines[line].toStdString()));
}

void TestHistoryEdit::copyAndPasteAcrossManyLines()
{
    CHistoryEdit edit;
    edit.resize(300, 200);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string line = "line " + std::to_string(i) + (i % 7 ? "" : " \xff\xfe raw");
        edit.AppendString(line);
        expected += (i ? "\r\n" : "") + line;
    }
    const qint64 from = qint64(expected.find("line 10")) + 3;
    const qint64 to = qint64(expected.find("line 900")) + 6;
    edit.setSelection(from, to);
    const std::string selected = expected.substr(size_t(from), size_t(to - from));
    QCOMPARE(edit.selectedText(), LogText::toDisplay(selected));
    QCOMPARE(edit.selectedText().count(u'\n'), 890);

    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), LogText::toDisplay(selected));

    // Pasted into the log, the copied bytes come back as they were, the
    // bytes shown as placeholders included.
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(QByteArray::fromStdString(edit.GetLogText()), QByteArray::fromStdString(expected + selected));
    QCOMPARE(edit.caretPosition(), edit.Store().size());

    // Text from elsewhere is typed text: UTF-8, its line breaks CR LF.
    auto *foreign = new QMimeData;
    foreign->setText(QStringLiteral(u"x\ny\uF700"));
    QGuiApplication::clipboard()->setMimeData(foreign);
    edit.setSelection(0, 4);
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(edit.GetLogText().starts_with("x\r\ny\xef\x9c\x80 0 \xff\xfe raw\r\nline 1\r\n"));

    // Cut takes the selection out and onto the clipboard.
    edit.setSelection(0, 4);
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("x\ny"));
    QVERIFY(edit.GetLogText().starts_with("\xef\x9c\x80 0 \xff\xfe raw\r\n"));
}

void TestHistoryEdit::copiedTextOutlivesTheLog()
{
    CHistoryEdit edit;
    for (int i = 0; i < 20000; ++i)
        edit.AppendString("Read Data: " + std::to_string(i));
    const QByteArray all = QByteArray::fromStdString(edit.GetLogText());
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
    // The clipboard holds what was copied, not what the log holds later.
    edit.AppendString("after the copy");
    edit.SetLogText(CString());
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text().toLatin1(), QByteArray(all).replace("\r\n", "\n"));
}

void TestHistoryEdit::mouseSelectsAndDragScrolls()
{
    CHistoryEdit edit;
    edit.resize(240, 120);
    for (int i = 0; i < 200; ++i)
        edit.AppendString("line " + std::to_string(i));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QTRY_VERIFY(edit.verticalScrollBar()->value() > 0);
    edit.verticalScrollBar()->setValue(0);

    // A click places the caret at the character under the pointer.
    const qint64 target = edit.Store().lineStart(2) + 3; // "lin|e 2"
    edit.setSelection(target, target);
    const QPoint at = edit.caretRect().center() + QPoint(1, 0);
    edit.setSelection(0, 0);
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(edit.caretPosition(), target);

    // Dragging below the view selects on while the view scrolls down.
    QTest::mousePress(edit.viewport(), Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at.x(), edit.viewport()->height() + 30),
                     edit.viewport()->mapToGlobal(QPointF(at.x(), edit.viewport()->height() + 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &move);
    QTRY_VERIFY(edit.verticalScrollBar()->value() > 20);
    QTest::mouseRelease(edit.viewport(), Qt::LeftButton, {}, QPoint(at.x(), edit.viewport()->height() + 30));
    const int scrolled = edit.verticalScrollBar()->value();
    QTest::qWait(120);
    QCOMPARE(edit.verticalScrollBar()->value(), scrolled); // stops with the button
    QCOMPARE(edit.anchorPosition(), target);
    QVERIFY(edit.Store().lineOf(edit.caretPosition()) > 20);
    QVERIFY(edit.selectedText().startsWith(QStringLiteral("e 2\nline 3\n")));
}

void TestHistoryEdit::doubleClickSelectsAWordAndTripleClickTheLine()
{
    CHistoryEdit edit;
    edit.resize(300, 100);
    edit.AppendString("alpha beta_2 gamma");
    edit.AppendString("next");
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.setSelection(8, 8); // inside "beta_2"
    const QPoint at = edit.caretRect().center();
    QTest::mouseDClick(edit.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(edit.selectedText(), QStringLiteral("beta_2"));
    QCOMPARE(edit.GetLogText(), CString("alpha beta_2 gamma\r\nnext"));
    // A third click soon after selects the whole line, without its break.
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(edit.selectedText(), QStringLiteral("alpha beta_2 gamma"));
}

void TestHistoryEdit::clickBelowTheTextGoesToTheEnd()
{
    CHistoryEdit edit;
    edit.resize(300, 150);
    edit.AppendString("first");
    edit.AppendString("second line");
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(12, edit.viewport()->height() - 5));
    QCOMPARE(edit.caretPosition(), edit.Store().size());
    QVERIFY(!edit.hasSelection());
}

void TestHistoryEdit::inputMethodCommitsUtf8()
{
    CHistoryEdit edit;
    edit.AppendString("ab");
    edit.setSelection(1, 1);
    QInputMethodEvent compose(QStringLiteral("u"), {});
    QApplication::sendEvent(&edit, &compose);
    QCOMPARE(edit.GetLogText(), CString("ab")); // being composed is not yet typed
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral(u"ü"));
    QApplication::sendEvent(&edit, &commit);
    QCOMPARE(edit.GetLogText(), CString("a\xc3\xbc"
                                        "b"));
    QCOMPARE(static_cast<QWidget &>(edit).inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral(u"aüb"));
    QCOMPARE(static_cast<QWidget &>(edit).inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
}

// Opens the context menu and hands it to `use` while it is open.
static void withContextMenu(CHistoryEdit &edit, const std::function<void(QMenu *)> &use)
{
    QTimer::singleShot(0, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            use(menu);
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit.viewport(), &event);
}

// The context menu's entries, "(off)" after those disabled.
static QStringList menuEntries(CHistoryEdit &edit)
{
    QStringList entries;
    withContextMenu(edit, [&](QMenu *menu) {
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                entries << action->text() + (action->isEnabled() ? "" : " (off)");
        }
    });
    return entries;
}

void TestHistoryEdit::contextMenuHasTheStandardEntries()
{
    CHistoryEdit edit;
    edit.resize(200, 100);
    edit.AppendString("text");
    edit.setSelection(0, 2);
    QGuiApplication::clipboard()->setText(QStringLiteral("to paste"));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    const QStringList entries = menuEntries(edit);
    QCOMPARE(entries, QStringList({"&Undo (off)", "&Redo (off)", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"}));
}

void TestHistoryEdit::accessibleTextIsTheStoredBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("two lines") << QByteArray("Write Data:\r\n00 01 02");
    QTest::newRow("empty lines") << QByteArray("\r\n\r\na\r\n");
    QTest::newRow("multi-byte and placeholders")
        << QByteArray("gr\xc3\xbc\xc3\x9f\r\n\xf0\x9f\x94\x8c \xff\xfe\r\nlone\rCR\nLF\r\r\n");
    QByteArray many;
    for (int i = 0; i < 3000; ++i) // past several groups of the character map
        many += (i ? "\r\n" : "") + QByteArray::number(i) + (i % 5 ? " \xc3\xa4" : " \xff");
    QTest::newRow("3000 lines") << many;
}

void TestHistoryEdit::accessibleTextIsTheStoredBytes()
{
    QFETCH(QByteArray, bytes);
    CHistoryEdit edit;
    edit.resize(300, 200);
    edit.SetLogText(bytes.toStdString());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&edit);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().editable && accessible->state().multiLine);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    QVERIFY(accessible->editableTextInterface());

    const QString shown = LogText::toDisplay(bytes.toStdString());
    QCOMPARE(text->characterCount(), int(shown.size()));
    QCOMPARE(text->text(0, text->characterCount()), shown);
    QRandomGenerator random(3);
    for (int i = 0; i < 50 && !shown.isEmpty(); ++i) {
        int from = int(random.bounded(quint32(shown.size())));
        int to = int(random.bounded(quint32(shown.size() + 1)));
        if (from > to)
            std::swap(from, to);
        if ((from > 0 && shown[from].isLowSurrogate()) || (to < shown.size() && shown[to].isLowSurrogate()))
            continue; // not a character boundary
        QCOMPARE(text->text(from, to), shown.mid(from, to - from));
    }

    // Each line, with its break, as a screen reader reads it line by line.
    const QStringList lines = shown.split(u'\n');
    int offset = 0;
    for (qsizetype line = 0; line < lines.size(); line += (lines.size() > 50 ? 97 : 1)) {
        offset = 0;
        for (qsizetype k = 0; k < line; ++k)
            offset += int(lines[k].size()) + 1;
        int start = -1, end = -1;
        const QString got = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(got, lines[line] + (line + 1 < lines.size() ? "\n" : ""));
        QCOMPARE(start, offset);
    }

    // Caret and selection, in characters.
    if (lines.size() > 1) {
        const qint64 secondLine = edit.Store().lineStart(1);
        edit.setSelection(0, secondLine);
        QCOMPARE(text->cursorPosition(), int(lines[0].size()) + 1);
        int start = -1, end = -1;
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, int(lines[0].size()) + 1);
        text->setCursorPosition(1);
        QCOMPARE(text->cursorPosition(), 1);
        QCOMPARE(text->selectionCount(), 0);
    }
}

// A screen reader stepping through the text by character gets whole
// characters: a character outside the Basic Multilingual Plane is two UTF-16
// units, and every range given for it covers both, whichever unit was asked.
void TestHistoryEdit::accessibleCharactersAreWhole()
{
    CHistoryEdit edit;
    edit.SetLogText("a\xf0\x9f\x94\x8c"
                    "b\r\n\xf0\x9f\x98\x80");
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&edit)->textInterface();
    const QString shown = LogText::toDisplay(edit.GetLogText());
    QCOMPARE(text->characterCount(), int(shown.size()));

    // What is wrong with a unit the interface gave, or nothing.
    const auto fault = [&](const char *what, int offset, const QString &got, int start, int end) -> QByteArray {
        const QByteArray unit = QByteArray(what) + " " + QByteArray::number(offset) + ": [" + QByteArray::number(start)
                                + ", " + QByteArray::number(end) + ") ";
        if (start < 0 || start > end || end > shown.size())
            return unit + "is not a range of the text";
        if ((start < shown.size() && shown[start].isLowSurrogate())
            || (end < shown.size() && shown[end].isLowSurrogate()))
            return unit + "splits a character";
        if (got != shown.mid(start, end - start))
            return unit + "is not the text given for it";
        return {};
    };
    for (int offset = 0; offset <= shown.size(); ++offset) {
        int start = -1, end = -1;
        QString got = text->textAtOffset(offset, QAccessible::CharBoundary, &start, &end);
        QByteArray wrong = fault("at", offset, got, start, end);
        QVERIFY2(wrong.isEmpty(), wrong);
        if (offset < shown.size())
            QVERIFY(start <= offset && offset < end);
        got = text->textBeforeOffset(offset, QAccessible::CharBoundary, &start, &end);
        wrong = fault("before", offset, got, start, end);
        QVERIFY2(wrong.isEmpty(), wrong);
        got = text->textAfterOffset(offset, QAccessible::CharBoundary, &start, &end);
        wrong = fault("after", offset, got, start, end);
        QVERIFY2(wrong.isEmpty(), wrong);
    }
}

void TestHistoryEdit::accessibleEditsAreTyped()
{
    CHistoryEdit edit;
    edit.SetLogText("ab\r\ncd");
    QAccessibleEditableTextInterface *editable = QAccessible::queryAccessibleInterface(&edit)->editableTextInterface();
    editable->insertText(4, QStringLiteral(u"\uF700\n")); // after "ab\nc"
    QCOMPARE(edit.GetLogText(), CString("ab\r\nc\xef\x9c\x80\r\nd"));
    editable->deleteText(1, 3); // "b\n"
    QCOMPARE(edit.GetLogText(), CString("ac\xef\x9c\x80\r\nd"));
    editable->replaceText(0, 1, QStringLiteral(u"ü"));
    QCOMPARE(edit.GetLogText(), CString("\xc3\xbc"
                                        "c\xef\x9c\x80\r\nd"));
}

// Steps: "append:<bytes>" adds to the last line, "select:<anchor>,<caret>",
// "key:<keys>" as in press(), "paste:<bytes>" pastes bytes copied from a
// log, "im:<start>,<length>,<commit>" sends an input method event.
void TestHistoryEdit::positionsStayOnCharacters_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArrayList>("steps");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<qint64>("lines");

    QTest::newRow("LF appended after a CR at the caret")
        << QByteArray("ab\r") << QByteArrayList{"select:3,3", "append:\ncd", "key:text:X"} << QByteArray("abX\r\ncd")
        << qint64(2);
    QTest::newRow("deletion joins a CR and an LF at the caret")
        << QByteArray("x\ry\nz") << QByteArrayList{"select:2,3", "key:Del", "key:text:X"} << QByteArray("xX\r\nz")
        << qint64(2);
    QTest::newRow("pasted bytes complete a character at the caret")
        << QByteArray("a\x81"
                      "b")
        << QByteArrayList{"select:1,1", "paste:\xe2\x80", "key:text:X"}
        << QByteArray("a\xe2\x80\x81X"
                      "b")
        << qint64(1);
    QTest::newRow("input method replacement near INT_MAX")
        << QByteArray("ab") << QByteArrayList{"select:1,1", "im:2147483647,2147483647,X"} << QByteArray("abX")
        << qint64(1);
}

void TestHistoryEdit::positionsStayOnCharacters()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArray, after);
    QFETCH(qint64, lines);
    CHistoryEdit edit;
    edit.resize(200, 100);
    edit.SetLogText(before.toStdString());
    for (const QByteArray &step : steps) {
        const qsizetype colon = step.indexOf(':');
        const QByteArray kind = step.left(colon), arg = step.mid(colon + 1);
        const QList<QByteArray> parts = arg.split(',');
        if (kind == "append") {
            edit.AppendToLine(arg.toStdString());
        } else if (kind == "select") {
            edit.setSelection(parts[0].toLongLong(), parts[1].toLongLong());
        } else if (kind == "key") {
            press(&edit, QString::fromUtf8(arg));
        } else if (kind == "paste") {
            auto *data = new QMimeData;
            data->setData(QLatin1String(CLogMimeData::kBytesFormat), arg);
            data->setText(QString::fromLatin1(arg));
            QGuiApplication::clipboard()->setMimeData(data);
            QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        } else if (kind == "im") {
            QInputMethodEvent event;
            event.setCommitString(QString::fromUtf8(parts[2]), parts[0].toInt(), parts[1].toInt());
            QApplication::sendEvent(&edit, &event);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCOMPARE(QByteArray::fromStdString(edit.GetLogText()), after);
    QCOMPARE(edit.lineCount(), lines);
    QCOMPARE(edit.caretPosition(), qint64(after.indexOf('X')) + 1);
}

void TestHistoryEdit::caretAndPointerAgreeAcrossPieces()
{
    // A long line is laid out in pieces; across their seams the caret and
    // the pointer agree.
    CHistoryEdit edit;
    edit.resize(300, 150);
    edit.AppendString("before");
    edit.AppendString(std::string(300000, 'w') + "\xc3\xbc" + std::string(3000, 'i'));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    const qint64 start = edit.Store().lineStart(1);
    for (const qint64 offset : {2046, 2047, 2048, 2049, 4097, 100000, 300001, 300002, 301000}) {
        const qint64 pos = edit.Store().lineStart(1) + offset;
        edit.setSelection(pos, pos);
        QCOMPARE(edit.positionAt(edit.caretRect().center() + QPoint(1, 0)), edit.caretPosition());
    }
    // Inside the two-byte character the caret goes to its end.
    QCOMPARE(edit.caretPosition(), start + 301000);
    edit.setSelection(start + 300001, start + 300001);
    QCOMPARE(edit.caretPosition(), start + 300002);
    // Typing deep into it keeps the caret where the pointer finds it.
    QTest::keyClicks(&edit, "x");
    QCOMPARE(edit.positionAt(edit.caretRect().center() + QPoint(1, 0)), start + 300003);
}

void TestHistoryEdit::layoutsStayBoundedWithoutPaints()
{
    // Never shown, so never painted: a screen reader asking where each
    // character is must not lay out and keep every line.
    CHistoryEdit edit;
    edit.resize(300, 150);
    for (int i = 0; i < 5000; ++i)
        edit.AppendString("Read Data: " + std::to_string(i) + " 00 03 06 09 0C 0F 12 15");
    for (qint64 line = 0; line < edit.lineCount(); ++line)
        QVERIFY(edit.caretRectAt(edit.Store().lineStart(line) + 3).height() > 0);
    QVERIFY(edit.cachedLayouts() <= HistoryLayout::kMaxPieces);
}

void TestHistoryEdit::appendShowsTheNewLineFromColumnZero()
{
    CHistoryEdit edit;
    edit.resize(200, 120);
    edit.AppendString(std::string(300, 'w'));
    edit.AppendString("short");
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QScrollBar *sideways = edit.horizontalScrollBar();
    QTRY_VERIFY(sideways->maximum() > 0);
    edit.setSelection(2, 5);
    sideways->setValue(sideways->maximum());
    edit.AppendString("new last line");
    QTRY_COMPARE(sideways->value(), 0);
    QCOMPARE(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());
    QCOMPARE(edit.anchorPosition(), qint64(2));
    QCOMPARE(edit.caretPosition(), qint64(5));
}

void TestHistoryEdit::appendAndClearForgetTheUndo()
{
    CHistoryEdit edit;
    edit.resize(200, 100);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.AppendString("line");
    press(&edit, "C+End text:typed");
    QCOMPARE(menuEntries(edit).value(0), QStringLiteral("&Undo"));
    QCOMPARE(menuEntries(edit).value(1), QStringLiteral("&Redo (off)"));
    edit.AppendString("appended");
    QCOMPARE(menuEntries(edit).value(0), QStringLiteral("&Undo (off)"));
    press(&edit, "C+Z");
    QCOMPARE(edit.GetLogText(), CString("linetyped\r\nappended"));

    press(&edit, "C+End text:more");
    edit.SetLogText(CString());
    edit.AppendString("after clear");
    press(&edit, "C+Z");
    QCOMPARE(edit.GetLogText(), CString("after clear"));

    // Undone from the menu, once.
    press(&edit, "C+End BS");
    withContextMenu(edit, [](QMenu *menu) { menu->actions().value(0)->trigger(); });
    QCOMPARE(edit.GetLogText(), CString("after clear"));
    QCOMPARE(menuEntries(edit).value(0), QStringLiteral("&Undo (off)"));
}

namespace {
// Counts the paint events each watched widget gets, and keeps the value a
// scroll bar had when it was last drawn.
struct PaintCounter : QObject
{
    QHash<QObject *, int> paints, valueDrawn;
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints[watched];
            if (auto *bar = qobject_cast<QScrollBar *>(watched))
                valueDrawn[bar] = bar->value();
        }
        return false;
    }
};
} // namespace

void TestHistoryEdit::scrollBarsDrawnAgainOnlyWhenTheyChange_data()
{
    QTest::addColumn<int>("lines");         // in the log before the bursts
    QTest::addColumn<int>("appendedWidth"); // characters of each appended line
    QTest::addColumn<bool>("verticalMoves");
    QTest::addColumn<bool>("sidewaysMoves");
    QTest::newRow("long log: both handles stay") << 100000 << 20 << false << false;
    QTest::newRow("short log: the handle shrinks") << 20 << 20 << true << false;
    QTest::newRow("wider lines: the sideways handle shrinks") << 100000 << 400 << false << true;
}

void TestHistoryEdit::scrollBarsDrawnAgainOnlyWhenTheyChange()
{
    QFETCH(int, lines);
    QFETCH(int, appendedWidth);
    QFETCH(bool, verticalMoves);
    QFETCH(bool, sidewaysMoves);
    CHistoryEdit edit;
    edit.resize(300, 150);
    for (int i = 0; i < lines; ++i)
        edit.AppendString("Read Data: " + std::to_string(i));
    PaintCounter counter;
    QScrollBar *vertical = edit.verticalScrollBar(), *sideways = edit.horizontalScrollBar();
    for (QWidget *widget : {edit.viewport(), static_cast<QWidget *>(vertical), static_cast<QWidget *>(sideways)})
        counter.watch(widget);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // Drawn at the end of the log first (the move there waits for the event loop).
    QTRY_VERIFY(vertical->maximum() > 0 && counter.valueDrawn.value(vertical, -1) == vertical->maximum());
    counter.paints.clear();

    for (int burst = 0; burst < 5; ++burst) {
        const int painted = counter.paints[edit.viewport()];
        for (int i = 0; i < 20; ++i)
            edit.AppendString(std::string(std::size_t(appendedWidth), 'w'));
        QTRY_VERIFY(counter.paints[edit.viewport()] > painted);
        QCOMPARE(vertical->value(), vertical->maximum());
    }
    QCOMPARE(counter.paints[vertical] > 0, verticalMoves);
    QCOMPARE(counter.paints[sideways] > 0, sidewaysMoves);

    // Scrolled to the top by the user: the handle moves, and is drawn there.
    const int drawn = counter.paints[vertical];
    vertical->setValue(0);
    QTRY_VERIFY(counter.paints[vertical] > drawn);
}

QTEST_MAIN(TestHistoryEdit)
#include "tst_historyedit.moc"
