// SPDX-License-Identifier: MIT
#include "logtext.h"

#include <QRandomGenerator>
#include <QTest>

using namespace LogText;

// Checks the LogText conversions between raw log bytes and the text a control shows. Rows of
// display_data() go through toDisplay() and back through fromDisplay(), while rows of
// typedText_data() go through fromTyped() first and then the same round trip. Bytes that are not
// shown as text appear as placeholder characters, one per byte, which lets the reverse step give
// the exact bytes back. Random strings and a list of byte offsets extend this beyond the fixed
// rows. The tests share no state, so their order does not matter.
class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void display_data();
    void display();
    void roundTripsArbitraryBytes();
    void userTextBecomesUtf8();
    void typedText_data();
    void typedText();
    void byteOffsetsOfCharacters();
};

// Builds the expected character from kPlaceholderBase, so the rows below need not repeat its
// value.
static QString placeholder(unsigned char byte)
{
    return QString(QChar(char16_t(kPlaceholderBase + byte)));
}

void TestLogText::display_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("display");

    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ascii") << QByteArray("Write Data:") << QStringLiteral("Write Data:");
    QTest::newRow("crlf is a break") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("lone cr") << QByteArray("a\rb") << "a" + placeholder('\r') + "b";
    QTest::newRow("lone lf") << QByteArray("a\nb") << "a" + placeholder('\n') + "b";
    // Only a CR directly before an LF joins it into a break: the first CR stays a placeholder, the
    // remaining pair becomes one newline.
    QTest::newRow("cr cr lf") << QByteArray("\r\r\n") << placeholder('\r') + "\n";
    QTest::newRow("lf cr") << QByteArray("\n\r") << placeholder('\n') + placeholder('\r');
    // The length 4 is given on both sides because the NUL would otherwise end the string after the
    // a.
    QTest::newRow("nul and tab") << QByteArray("a\0\tb", 4) << QString::fromUtf16(u"a\0\tb", 4);
    QTest::newRow("utf-8") << QByteArray("gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x8c")
                           << QStringLiteral(u"grüß € 🔌");
    QTest::newRow("0xff") << QByteArray("\xff") << placeholder(0xFF);
    QTest::newRow("truncated") << QByteArray("\xe2\x82") << placeholder(0xE2) + placeholder(0x82);
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << placeholder(0xC0) + placeholder(0xAF);
    // These bytes would decode to U+D800, which UTF-8 does not allow, so each of the three gets
    // its own placeholder.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80")
                               << placeholder(0xED) + placeholder(0xA0) + placeholder(0x80);
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                   << placeholder(0xF4) + placeholder(0x90) + placeholder(0x80) + placeholder(0x80);
    // Well-formed UTF-8 for U+2028, but fromDisplay() turns that character into CR LF, so showing
    // it as itself would lose the three bytes.
    QTest::newRow("line separator") << QByteArray("\xe2\x80\xa8")
                                    << placeholder(0xE2) + placeholder(0x80) + placeholder(0xA8);
    QTest::newRow("no-break space") << QByteArray("\xc2\xa0") << placeholder(0xC2) + placeholder(0xA0);
    // The bytes encode U+F700, itself a placeholder character. Shown unchanged, it would read back
    // as one raw byte instead of three.
    QTest::newRow("a placeholder's own bytes")
        << QByteArray("\xef\x9c\x80") << placeholder(0xEF) + placeholder(0x9C) + placeholder(0x80);
}

void TestLogText::display()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, display);
    // The explicit size keeps embedded NULs in the view.
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    QCOMPARE(toDisplay(view), display);
    QCOMPARE(QByteArray::fromStdString(fromDisplay(display)), bytes);
}

void TestLogText::roundTripsArbitraryBytes()
{
    // Random strings drawn mostly from the bytes that need care.
    static const unsigned char interesting[] = {'\r', '\n', 0x00, 'a',  0x7F, 0x80, 0xA0, 0xA8, 0xBF, 0xC0, 0xC2, 0xDF,
                                                0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9C, 0x90, 0x8F};
    // The fixed seed repeats the same strings on every run, so a failure can be reproduced.
    QRandomGenerator random(20261222);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 23, so the empty string is covered too.
        std::string bytes(random.bounded(24), '\0');
        for (char &c : bytes) {
            // One byte in three is drawn from the full range; the others come from the list above.
            c = random.bounded(3) == 0 ? char(random.bounded(256))
                                       : char(interesting[random.bounded(int(sizeof interesting))]);
        }
        const std::string back = fromDisplay(toDisplay(bytes));
        if (back != bytes)
            QFAIL(qPrintable("lost bytes: " + QByteArray::fromStdString(bytes).toHex(' ')));
    }
}

void TestLogText::userTextBecomesUtf8()
{
    // Text typed into the control: a paragraph break, a soft line break and
    // a no-break space all come back as the bytes a user would expect.
    QCOMPARE(fromDisplay(QStringLiteral(u"a\u2029b\u2028c\u00a0d")), std::string("a\r\nb\r\nc\xc2\xa0"
                                                                                 "d"));
}

void TestLogText::typedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << QStringLiteral("note") << QByteArray("note");
    QTest::newRow("umlaut") << QStringLiteral(u"grüß") << QByteArray("gr\xc3\xbc\xc3\x9f");
    QTest::newRow("astral") << QStringLiteral(u"🔌") << QByteArray("\xf0\x9f\x94\x8c");
    QTest::newRow("LF is a break") << QStringLiteral("a\nb") << QByteArray("a\r\nb");
    QTest::newRow("CR LF is one break") << QStringLiteral("a\r\nb") << QByteArray("a\r\nb");
    QTest::newRow("lone CR is a break") << QStringLiteral("a\rb") << QByteArray("a\r\nb");
    QTest::newRow("paragraph separator") << QStringLiteral(u"a\u2029b") << QByteArray("a\r\nb");
    // Half of a surrogate pair has no UTF-8 form, so it becomes U+FFFD, the replacement character.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("\xef\xbf\xbd");
    // Typed placeholder characters are text like any other, never raw bytes.
    QTest::newRow("U+F700") << QString(QChar(0xF700)) << QByteArray("\xef\x9c\x80");
    QTest::newRow("U+F72F") << QString(QChar(0xF72F)) << QByteArray("\xef\x9c\xaf");
    QTest::newRow("U+F7FF") << QString(QChar(0xF7FF)) << QByteArray("\xef\x9f\xbf");
}

void TestLogText::typedText()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    const std::string got = fromTyped(typed);
    QCOMPARE(QByteArray::fromStdString(got), bytes);
    // Shown again, typed text reads as typed; typed placeholders show as the
    // placeholders of their own UTF-8 bytes, which save as those bytes.
    QCOMPARE(QByteArray::fromStdString(fromDisplay(toDisplay(got))), bytes);
}

void TestLogText::byteOffsetsOfCharacters()
{
    // a, 2-byte ü, a 4-byte character (two UTF-16 units), a stray byte, a
    // line separator shown as three placeholders, a CR LF break.
    const std::string bytes = "a\xc3\xbc\xf0\x9f\x94\x8c\xff\xe2\x80\xa8\r\nz";
    std::vector<int> offsets;
    const QString shown = toDisplay(bytes, &offsets);
    QCOMPARE(shown, toDisplay(bytes));
    // One entry per UTF-16 unit, holding the byte where its character starts. Both units of the
    // 4-byte character say 3, and the newline at 11 stands for two bytes, which puts z at 13.
    QCOMPARE(offsets, (std::vector<int>{0, 1, 3, 3, 7, 8, 9, 10, 11, 13}));
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
