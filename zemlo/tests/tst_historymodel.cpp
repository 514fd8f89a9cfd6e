// SPDX-License-Identifier: MIT
#include "historymodel.h"
#include "logtext.h"

#include <QRandomGenerator>
#include <QTest>

#include <set>

namespace {

// Splits at CR LF pairs only, so a lone CR or LF stays inside its line. The result has at least
// one line: empty bytes give one empty line, and "a\r\n" gives "a" and "". The random test counts
// lines this way when it checks lineDelta.
std::vector<std::string> linesOf(const std::string &bytes)
{
    std::vector<std::string> lines;
    for (std::size_t from = 0;;) {
        const std::size_t at = bytes.find("\r\n", from);
        lines.push_back(bytes.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return lines;
        from = at + 2;
    }
}

// Whether a caret may be at `pos`, judged by the display mapping of its
// whole line: at a character's first byte or at the line's end.
bool isValidPosition(const std::string &bytes, qint64 pos)
{
    qint64 start = 0;
    for (const std::string &line : linesOf(bytes)) {
        const qint64 end = start + qint64(line.size());
        if (pos >= start && pos <= end) {
            std::vector<int> offsets;
            LogText::toDisplay(line, &offsets);
            // The offsets count bytes from the start of the line, hence `pos - start`, and must
            // ascend for the binary search. The line's end is accepted apart from them.
            return pos == end || std::binary_search(offsets.begin(), offsets.end(), int(pos - start));
        }
        // Skips the two bytes of the break: in "ab\r\ncd" the second line starts at 4, and
        // position 3, between CR and LF, falls in no line.
        start = end + 2;
    }
    return false; // past the end, or between a CR and its LF
}

// The length runs from 0 to maxLength, so empty insertions occur too. The initial 'a's only give
// the string its size, each being overwritten.
std::string randomBytes(QRandomGenerator &random, int maxLength)
{
    // Bytes that join into breaks and characters across an edit.
    static const char alphabet[] = {'\r', '\n', '\xe2', '\x80', '\x81', '\xc3', '\xbc', 'a', ' ', '\xf0', '\x9f'};
    std::string bytes(std::size_t(random.bounded(maxLength + 1)), 'a');
    for (char &c : bytes)
        c = alphabet[random.bounded(int(sizeof alphabet))];
    return bytes;
}

} // namespace

// Tests the model without a widget. The random test checks it against a separate reading of the
// same bytes through linesOf() and isValidPosition(), the table pins single answers, and the last
// test pins what undo brings back and what makes it forget.
class TestHistoryModel : public QObject
{
    Q_OBJECT

private slots:
    void randomEditsKeepPositionsValid();
    void positionsAndMoves_data();
    void positionsAndMoves();
    void undoKeepsOneStep();
};

// All steps work on one model, so each starts from the text, selection and undo state the step
// before left. After each step the bytes are split anew and compared with the split taken before
// it.
void TestHistoryModel::randomEditsKeepPositionsValid()
{
    // Every kind of edit, with bytes that join across its ends: afterwards
    // caret and anchor are valid, and the lines the change says it left
    // alone have kept their bytes.
    QRandomGenerator random(22);
    HistoryModel model;
    std::vector<std::string> linesBefore;
    HistoryModel::Change last;
    bool changed = false;
    // The comparison below takes `last` as the whole difference from linesBefore, so a step has to
    // report its edit as one change.
    model.setChangeObserver([&](const HistoryModel::Change &change) {
        last = change;
        changed = true;
    });
    using Move = HistoryModel::Move;
    // The generator has a fixed seed, so the step number in a failure is enough to reach the same
    // state again.
    for (int step = 0; step < 40000; ++step) {
        const qint64 size = model.size();
        // The bound is one past the size, so the end of the text can be drawn. Positions inside a
        // character or a break are drawn as well, and the model has to bring them to valid ones.
        const auto anywhere = [&] { return qint64(random.bounded(int(size) + 1)); };
        linesBefore = linesOf(model.store().bytes());
        changed = false;
        const Move move = Move(random.bounded(4)); // the moves that delete
        switch (random.bounded(9)) {
        case 0:
            model.setCaret(anywhere(), random.bounded(2));
            break;
        case 1:
            // The two draws are independent: the selection may run backwards or be empty.
            model.setSelection(anywhere(), anywhere());
            break;
        case 2:
            model.typeText(QStringList{"a", "\n", u"ü"_qs, u"€"_qs, " "}.at(random.bounded(5)));
            break;
        case 3:
            model.replaceSelection(randomBytes(random, 3), HistoryModel::Edit::Pasted);
            break;
        case 4:
            model.deleteBackOrForth(move);
            break;
        case 5:
            model.append(randomBytes(random, 3), random.bounded(2));
            break;
        case 6:
            model.replace(anywhere(), anywhere(), randomBytes(random, 3), HistoryModel::Edit::Typed);
            break;
        case 7:
            model.undo();
            break;
        case 8:
            // Cuts a text of more than 200 bytes to its last 50, which keeps the splitting in each
            // step cheap. The cut may fall inside a character or between a CR and its LF.
            if (size > 200)
                model.setText(model.store().bytes(size - 50, 50));
            break;
        }
        const std::string bytes = model.store().bytes();
        // The bytes are printed as hex, since they hold control characters and broken sequences.
        if (!isValidPosition(bytes, model.caret()) || !isValidPosition(bytes, model.anchor()))
            QFAIL(qPrintable(QString("step %1: caret %2, anchor %3 in %4")
                                 .arg(step)
                                 .arg(model.caret())
                                 .arg(model.anchor())
                                 .arg(QString::fromLatin1(QByteArray::fromStdString(bytes).toHex(' ')))));
        // Holds at both ends of the text too, where a move has nothing left to step over.
        for (const Move to : {Move::PrevChar, Move::NextChar, Move::PrevWord, Move::NextWord})
            QVERIFY(isValidPosition(bytes, model.moved(to)));
        const auto [from, to] = model.wordAt(model.caret());
        QVERIFY(isValidPosition(bytes, from) && isValidPosition(bytes, to) && from <= to);
        // Without a report in this step, `last` still describes an earlier one and says nothing
        // about these lines.
        if (!changed)
            continue;
        const std::vector<std::string> lines = linesOf(bytes);
        QCOMPARE(qint64(lines.size()), qint64(linesBefore.size()) + last.lineDelta);
        for (qint64 line = 0; line < qint64(linesBefore.size()); ++line) {
            if (line >= last.firstLine && line <= last.lastLineBefore)
                continue;
            const qint64 now = line < last.firstLine ? line : line + last.lineDelta;
            QCOMPARE(QByteArray::fromStdString(lines[std::size_t(now)]),
                     QByteArray::fromStdString(linesBefore[std::size_t(line)]));
        }
    }
}

// Each row asks one question, named by `what`, about one position; positions and answers are byte
// offsets into the whole text.
void TestHistoryModel::positionsAndMoves_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("what");
    QTest::addColumn<qint64>("pos");
    QTest::addColumn<qint64>("expected");

    // The long word takes bytes 2 to 1001, so it ends at 1002 and "y" starts at 1003.
    const QByteArray longWord = "x " + QByteArray(1000, 'a') + " y";
    QTest::newRow("inside a character, to its end") << QByteArray("a\xe2\x80\x81") << "valid" << qint64(2) << qint64(4);
    // Inside a break the position goes back to the CR, whereas inside a character, as in the row
    // above, it goes forward to the end.
    QTest::newRow("between CR and LF, to the CR") << QByteArray("a\r\nb") << "valid" << qint64(2) << qint64(1);
    QTest::newRow("a lone CR is a character") << QByteArray("a\rb") << "valid" << qint64(2) << qint64(2);
    // These bytes are well-formed UTF-8 for U+2028, yet position 1 stays where it is, unlike
    // position 2 in the first row.
    QTest::newRow("an escaped sequence is one byte a character")
        << QByteArray("\xe2\x80\xa8") << "valid" << qint64(1) << qint64(1);
    QTest::newRow("a stray continuation byte is a character")
        << QByteArray("a\x80\x80") << "valid" << qint64(2) << qint64(2);
    QTest::newRow("past the end, to the end") << QByteArray("ab") << "valid" << qint64(9) << qint64(2);
    // The mark takes bytes 1 and 2, so one step from 0 lands on 3, not between the letter and its
    // mark.
    QTest::newRow("next over a combining mark") << QByteArray("e\xcc\x81x") << "next" << qint64(0) << qint64(3);
    QTest::newRow("previous over a combining mark") << QByteArray("e\xcc\x81x") << "previous" << qint64(3) << qint64(0);
    QTest::newRow("next over four bytes") << QByteArray("\xf0\x9f\x94\x8c!") << "next" << qint64(0) << qint64(4);
    QTest::newRow("next over a line break") << QByteArray("ab\r\ncd") << "next" << qint64(2) << qint64(4);
    QTest::newRow("previous over a line break") << QByteArray("ab\r\ncd") << "previous" << qint64(4) << qint64(2);
    QTest::newRow("next word past a long word") << longWord << "nextWord" << qint64(2) << qint64(1003);
    QTest::newRow("previous word before a long word") << longWord << "previousWord" << qint64(1002) << qint64(2);
    QTest::newRow("word at, start of a long word") << longWord << "wordStart" << qint64(600) << qint64(2);
    QTest::newRow("word at, end of a long word") << longWord << "wordEnd" << qint64(600) << qint64(1002);
    // Position 5 is behind "cd" and ahead of the break: the word is the one that starts at 3, not
    // the "x" of the next line.
    QTest::newRow("word at the line's end is its last")
        << QByteArray("ab cd\r\nx") << "wordStart" << qint64(5) << qint64(3);
}

void TestHistoryModel::positionsAndMoves()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, what);
    QFETCH(qint64, pos);
    QFETCH(qint64, expected);
    HistoryModel model;
    model.setText(bytes.toStdString());
    using Move = HistoryModel::Move;
    qint64 got = -1;
    if (what == "valid") {
        got = model.validPosition(pos);
    } else if (what.endsWith("Word") && what != "wordStart" && what != "wordEnd") {
        got = model.wordBoundary(pos, what == "nextWord");
    } else if (what.startsWith("word")) {
        const auto [from, to] = model.wordAt(pos);
        got = what == "wordStart" ? from : to;
    } else {
        // moved() starts from the caret, so the row's position has to be set as the caret first.
        model.setCaret(pos, false);
        got = model.moved(what == "next" ? Move::NextChar : Move::PrevChar);
    }
    QCOMPARE(got, expected);
}

void TestHistoryModel::undoKeepsOneStep()
{
    HistoryModel model;
    model.setText("ab");
    QVERIFY(!model.canUndo());
    model.setCaret(2, false);
    // Two characters typed in a row make one step: a single undo takes back both and returns the
    // caret to 2.
    model.typeText(u"x");
    model.typeText(u"y");
    model.undo();
    QCOMPARE(model.store().bytes(), std::string("ab"));
    QCOMPARE(model.caret(), qint64(2));
    QVERIFY(!model.canUndo());

    // A deletion of everything comes back whole, the bytes it held intact.
    std::string all;
    // The byte \xff is not valid UTF-8, so an undo that kept the text as decoded characters would
    // not bring it back.
    for (int i = 0; i < 20000; ++i)
        all += (i ? "\r\n" : "") + std::to_string(i) + " \xff";
    model.setText(all);
    model.selectAll();
    // With everything selected the selection is deleted, not just the one character the move
    // names.
    model.deleteBackOrForth(HistoryModel::Move::NextChar);
    QCOMPARE(model.size(), qint64(0));
    model.undo();
    QCOMPARE(model.store().bytes(), all);

    // Appends and replacing the text forget the step.
    model.typeText(u"z");
    // The typing before each of the two calls gives it a step to forget; without it canUndo()
    // would be false already.
    model.append("line", true);
    QVERIFY(!model.canUndo());
    model.typeText(u"z");
    model.setText("new");
    QVERIFY(!model.canUndo());
}

// The model needs no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestHistoryModel)
#include "tst_historymodel.moc"
