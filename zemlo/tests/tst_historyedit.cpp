// SPDX-License-Identifier: MIT
#include "historyedit.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>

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
            edit.moveCursor(QTextCursor::End);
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
        QVERIFY(edit.cursorForPosition(QPoint(2, edit.viewport()->height() - 4)).block().text()
                == QString("line %1").arg(burst * 100 + 99));
        bar->setValue(0); // the user scrolls up; the next line scrolls back
    }
}

void TestHistoryEdit::appendLeavesUserSelectionAlone()
{
    CHistoryEdit edit;
    edit.AppendString("first line");
    QTextCursor selection(edit.document());
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    edit.setTextCursor(selection);
    edit.AppendString("second line");
    QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("first"));
}

void TestHistoryEdit::enterIsLeftToTheDialog()
{
    CHistoryEdit edit;
    edit.AppendString("a");
    edit.moveCursor(QTextCursor::End);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(edit.GetLogText(), CString("a"));
}

QTEST_MAIN(TestHistoryEdit)
#include "tst_historyedit.moc"
