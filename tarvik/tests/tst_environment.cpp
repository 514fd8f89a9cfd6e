// SPDX-License-Identifier: MIT
// The one way every backend reads its TARVIK_* variables: blanks, numbers,
// lists, and how a diagnostic shows a value.

#include "environment.h"

#include <QTest>

using namespace tarvik;

// Covers the steps a setting passes through: fetching and trimming it, reading it as a number or a
// list, and escaping it for display. The tests of numbers, lists and escaping hand over text
// directly; only readsAValue touches the environment.
class TestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void readsAValue_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: unset
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("unset") << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
        QTest::newRow("blanks only") << QByteArray(" \t ") << QByteArray();
        QTest::newRow("blanks around") << QByteArray(" \t2 ") << QByteArray("2");
        QTest::newRow("blanks inside stay") << QByteArray(" a b ") << QByteArray("a b");
        // Only spaces and tabs are trimmed, so a stray line feed stays in the value and can be
        // refused and shown.
        QTest::newRow("a line feed is no blank") << QByteArray("2\n") << QByteArray("2\n");
    }

    void readsAValue()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, text);
        const char *name = "TARVIK_TEST_VALUE";
        // A null array stands for an unset variable and an empty one for a variable set to
        // nothing. QByteArray compares the two as equal, so isNull() is needed to tell them apart.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
        const EnvironmentValue read = environmentValue(name);
        QCOMPARE(QByteArray(read.text.data(), qsizetype(read.text.size())), text);
        // A variable that is empty or holds only blanks counts as not set, just like one that is
        // missing.
        QCOMPARE(read.isSet(), !text.isEmpty());
        // The raw value keeps the blanks that text lost: " \t2 " gives the text "2" but stays
        // whole here. An unset variable gives an empty raw value.
        QCOMPARE(QByteArray(read.raw.data(), qsizetype(read.raw.size())), value.isNull() ? QByteArray("") : value);
        // The quoted form is built from the raw value, so a diagnostic shows the blanks as they
        // were given.
        QCOMPARE(QByteArray::fromStdString(read.quoted()),
                 "TARVIK_TEST_VALUE=\"" + QByteArray::fromStdString(printable(read.raw)) + "\"");
    }

    void readsANumber_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("value"); // -999: refused
        QTest::newRow("zero") << QByteArray("0") << 0ll << 16ll << 0ll;
        // Both bounds are inclusive; the row with 17 is the first value past this one.
        QTest::newRow("top") << QByteArray("16") << 0ll << 16ll << 16ll;
        QTest::newRow("leading zeros") << QByteArray("007") << 0ll << 16ll << 7ll;
        QTest::newRow("negative allowed") << QByteArray("-1") << -10ll << 10ll << -1ll;
        // The lowest int32 must be read without overflow, although its digits without the sign
        // exceed the int32 maximum by one.
        QTest::newRow("int32 bottom") << QByteArray("-2147483648") << qint64(INT32_MIN) << qint64(INT32_MAX)
                                      << qint64(INT32_MIN);
        QTest::newRow("above") << QByteArray("17") << 0ll << 16ll << -999ll;
        QTest::newRow("negative refused") << QByteArray("-1") << 0ll << 16ll << -999ll;
        // A '-' only on a negative value: "-0" is refused where negatives
        // are not allowed, and where they are.
        QTest::newRow("minus zero") << QByteArray("-0") << 0ll << 16ll << -999ll;
        QTest::newRow("minus zeros") << QByteArray("-00") << 0ll << 16ll << -999ll;
        QTest::newRow("minus zero, negative allowed") << QByteArray("-0") << -10ll << 10ll << -999ll;
        // One more than the int32 maximum: it fits the 64-bit result, so the bound is what refuses
        // it.
        QTest::newRow("past int32") << QByteArray("2147483648") << qint64(INT32_MIN) << qint64(INT32_MAX) << -999ll;
        // Twenty digits do not fit 64 bits, and the value must not wrap round to something within
        // the bounds.
        QTest::newRow("past int64") << QByteArray("99999999999999999999") << 0ll << 16ll << -999ll;
        QTest::newRow("plus sign") << QByteArray("+2") << 0ll << 16ll << -999ll;
        // The maximum is 99, so 16 would be in range and it is the notation that is refused.
        QTest::newRow("hexadecimal") << QByteArray("0x10") << 0ll << 99ll << -999ll;
        QTest::newRow("fraction") << QByteArray("1.5") << 0ll << 16ll << -999ll;
        // Trimming is the work of environmentValue and listEntries; the number reader takes
        // nothing but the number.
        QTest::newRow("blank after") << QByteArray("2 ") << 0ll << 16ll << -999ll;
        QTest::newRow("empty") << QByteArray("") << 0ll << 16ll << -999ll;
        QTest::newRow("word") << QByteArray("two") << 0ll << 16ll << -999ll;
    }

    void readsANumber()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(qint64, value);
        const std::optional<int64_t> read =
            wholeNumber(std::string_view(text.constData(), size_t(text.size())), min, max);
        // A refusal gives no value and becomes -999 here. No row has that number as its text, so
        // it cannot be confused with a value read.
        QCOMPARE(read.value_or(-999), value);
    }

    void splitsAList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("entries");
        QTest::newRow("one") << QByteArray("3") << QByteArrayList{"3"};
        QTest::newRow("blanks around entries") << QByteArray(" 3 ,\t7 ") << QByteArrayList{"3", "7"};
        // Every comma separates, so the one at the end leaves a fourth, empty entry. Keeping empty
        // entries lets the caller refuse them instead of missing them.
        QTest::newRow("empty entries kept") << QByteArray("3,,7,") << QByteArrayList{"3", "", "7", ""};
        // Empty text is one empty entry, not an empty list.
        QTest::newRow("empty") << QByteArray("") << QByteArrayList{""};
    }

    void splitsAList()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, entries);
        QByteArrayList seen;
        for (std::string_view entry : listEntries(std::string_view(text.constData(), size_t(text.size()))))
            seen << QByteArray(entry.data(), qsizetype(entry.size()));
        QCOMPARE(seen, entries);
    }

    // A value shown in a diagnostic stays on its line and cannot steer the
    // terminal; printable ASCII shows as it is.
    void showsAValuePrintably_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("text") << QByteArray("open=1, read") << QByteArray("open=1, read");
        QTest::newRow("line feed") << QByteArray("2\nTarvik_Driver: fake") << QByteArray("2\\nTarvik_Driver: fake");
        QTest::newRow("carriage return, tab") << QByteArray("a\r\tb") << QByteArray("a\\r\\tb");
        QTest::newRow("escape sequence") << QByteArray("\x1b[2J") << QByteArray("\\x1b[2J");
        QTest::newRow("NUL-free controls") << QByteArray("\x01\x7f") << QByteArray("\\x01\\x7f");
        // The quote and the backslash are escaped as well, so the end of a value between quotes
        // stays clear and a real backslash differs from an escape.
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("a\\\"b\\\\c");
        // The literal is split because a hex escape takes every hex digit after it: unsplit,
        // "\x9b2" would be read as one character.
        QTest::newRow("C1 control U+009B") << QByteArray("\xc2\x9b"
                                                         "2J")
                                           << QByteArray("\\xc2\\x9b"
                                                         "2J");
        // Every byte outside ASCII is escaped on its own, so ä shows as its two UTF-8 bytes.
        QTest::newRow("non-ASCII") << QByteArray("/tmp/\xc3\xa4.bin") << QByteArray("/tmp/\\xc3\\xa4.bin");
        QTest::newRow("invalid UTF-8") << QByteArray("\xff") << QByteArray("\\xff");
    }

    void showsAValuePrintably()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(printable(std::string_view(bytes.constData(), size_t(bytes.size())))),
                 shown);
    }

    // Outside text shown as text (a USB product string in the board
    // information): only its control characters are escaped.
    void escapesOnlyControls_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");
        // Unlike printable(), this form leaves quotes and backslashes alone, so its result cannot
        // always be turned back into the original bytes.
        QTest::newRow("text, quote and backslash kept")
            << QByteArray("USB \"I2C\" 2.0 C:\\x") << QByteArray("USB \"I2C\" 2.0 C:\\x");
        QTest::newRow("line break planting a marker")
            << QByteArray("A\r\n=== RER_x ===") << QByteArray("A\\r\\n=== RER_x ===");
        // The length of 10 is given because the text holds a NUL, where a plain literal would end.
        QTest::newRow("tab, escape sequence, DEL, NUL")
            << QByteArray("a\tb\x1b[2J\x7f\0c", 10) << QByteArray("a\\tb\\x1b[2J\\x7f\\x00c");
        // Characters of two, three and four bytes, each of which must pass whole.
        QTest::newRow("UTF-8 kept") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")
                                    << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
        // U+00A0 is the first character after the C1 controls, and it shares its lead byte c2 with
        // them, so the second byte has to decide.
        QTest::newRow("U+00A0 kept") << QByteArray("a\xc2\xa0z") << QByteArray("a\xc2\xa0z");
        QTest::newRow("C1 controls U+0085, U+009B") << QByteArray("a\xc2\x85z\xc2\x9b"
                                                                  "2J")
                                                    << QByteArray("a\\xc2\\x85z\\xc2\\x9b"
                                                                  "2J");
        // A continuation byte with no lead, a byte that UTF-8 never uses, and a three-byte
        // character cut after two bytes. Each bad byte is escaped and the plain text between them
        // stays.
        QTest::newRow("not UTF-8") << QByteArray("\x9b"
                                                 "2J\xff\xe2\x82")
                                   << QByteArray("\\x9b"
                                                 "2J\\xff\\xe2\\x82");
        // The first pair is an overlong slash and the next three bytes encode the surrogate
        // U+D800. Both have the shape of UTF-8 but are not valid, so every byte is escaped.
        QTest::newRow("overlong, surrogate")
            << QByteArray("\xc0\xaf\xed\xa0\x80") << QByteArray("\\xc0\\xaf\\xed\\xa0\\x80");
    }

    void escapesOnlyControls()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        QCOMPARE(
            QByteArray::fromStdString(withControlsEscaped(std::string_view(bytes.constData(), size_t(bytes.size())))),
            shown);
    }
};

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
