// SPDX-License-Identifier: MIT
#include "historymodel.h"

#include "logtext.h"

#include <QTextBoundaryFinder>

namespace {

// Bytes of a line looked at around a position at first; a word or a
// character cluster longer than that widens the window.
constexpr qint64 kWindowBytes = 256;
// Lines counted per entry of the display-character map.
constexpr qint64 kLinesPerGroup = 1024;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

int charClass(QChar c)
{
    return c.isSpace() ? 0 : isWordChar(c) ? 1 : 2;
}

} // namespace

HistoryModel::HistoryModel() = default;
HistoryModel::~HistoryModel() = default;

// ------------------------------------------------------------- positions

qint64 HistoryModel::validPosition(qint64 pos) const
{
    const qint64 size = m_store.size();
    pos = std::clamp<qint64>(pos, 0, size);
    if (pos == 0 || pos == size)
        return pos;
    // A character is at most four bytes and never spans a line break, so
    // the bytes around the position decide.
    const qint64 from = std::max<qint64>(0, pos - 3);
    const std::string around = m_store.bytes(from, std::min(size, pos + 3) - from);
    const std::size_t at = std::size_t(pos - from);
    if (around[at - 1] == '\r' && around[at] == '\n')
        return pos - 1;
    return from + qint64(LogText::characterEnd(around, at));
}

void HistoryModel::setSelection(qint64 anchor, qint64 caret)
{
    m_anchor = validPosition(anchor);
    m_caret = validPosition(caret);
}

void HistoryModel::setCaret(qint64 pos, bool select)
{
    m_caret = validPosition(pos);
    if (!select)
        m_anchor = m_caret;
}

int HistoryModel::Window::indexOf(qint64 pos) const
{
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), pos - start,
                                     [](int byte, qint64 offset) { return byte < offset; });
    return int(it - offsets.begin());
}

qint64 HistoryModel::Window::positionOf(int index) const
{
    return index >= int(offsets.size()) ? end : start + offsets[std::size_t(std::max(0, index))];
}

HistoryModel::Window HistoryModel::window(qint64 start, qint64 end) const
{
    Window w;
    w.start = start;
    w.end = end;
    w.text = LogText::toDisplay(m_store.bytes(start, end - start), &w.offsets);
    return w;
}

HistoryModel::Window HistoryModel::aroundCaret(qint64 reach) const
{
    const qint64 line = m_store.lineOf(m_caret);
    return window(validPosition(std::max(m_store.lineStart(line), m_caret - reach)),
                  validPosition(std::min(m_store.lineEnd(line), m_caret + reach)));
}

qint64 HistoryModel::graphemeStep(qint64 pos, bool forward) const
{
    const qint64 line = m_store.lineOf(pos);
    const qint64 lineStart = m_store.lineStart(line), lineEnd = m_store.lineEnd(line);
    if (forward) {
        if (pos >= lineEnd)
            return line + 1 < lineCount() ? m_store.lineStart(line + 1) : pos;
        const Window w = window(pos, validPosition(std::min(lineEnd, pos + kWindowBytes)));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
        const qsizetype next = finder.toNextBoundary();
        return w.positionOf(next < 0 ? int(w.text.size()) : int(next));
    }
    if (pos <= lineStart)
        return line > 0 ? m_store.lineEnd(line - 1) : pos;
    const Window w = window(std::max(lineStart, validPosition(pos - kWindowBytes)), pos);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return w.positionOf(previous < 0 ? 0 : int(previous));
}

qint64 HistoryModel::moved(Move move) const
{
    switch (move) {
    case Move::PrevChar:
        return graphemeStep(m_caret, false);
    case Move::NextChar:
        return graphemeStep(m_caret, true);
    case Move::PrevWord:
        return wordBoundary(m_caret, false);
    case Move::NextWord:
        return wordBoundary(m_caret, true);
    case Move::LineStart:
        return m_store.lineStart(m_store.lineOf(m_caret));
    case Move::LineEnd:
        return m_store.lineEnd(m_store.lineOf(m_caret));
    case Move::Start:
        return 0;
    case Move::End:
        return size();
    }
    return m_caret;
}

qint64 HistoryModel::wordBoundary(qint64 pos, bool forward) const
{
    pos = validPosition(pos);
    const qint64 line = m_store.lineOf(pos);
    const qint64 lineStart = m_store.lineStart(line), lineEnd = m_store.lineEnd(line);
    if (forward) {
        if (pos >= lineEnd)
            return line + 1 < lineCount() ? m_store.lineStart(line + 1) : pos;
        for (qint64 span = kWindowBytes;; span *= 2) {
            const Window w = window(pos, validPosition(std::min(lineEnd, pos + span)));
            const QString &text = w.text;
            int index = 0;
            const int cls = charClass(text[0]);
            while (cls != 0 && index < text.size() && charClass(text[index]) == cls)
                ++index;
            while (index < text.size() && text[index].isSpace())
                ++index;
            if (index < text.size() || w.end >= lineEnd)
                return w.positionOf(index);
        }
    }
    if (pos <= lineStart)
        return line > 0 ? m_store.lineEnd(line - 1) : pos;
    for (qint64 span = kWindowBytes;; span *= 2) {
        const Window w = window(std::max(lineStart, validPosition(pos - span)), pos);
        const QString &text = w.text;
        int index = int(text.size());
        while (index > 0 && text[index - 1].isSpace())
            --index;
        if (index > 0) {
            const int cls = charClass(text[index - 1]);
            while (index > 0 && charClass(text[index - 1]) == cls)
                --index;
        }
        if (index > 0 || w.start <= lineStart)
            return w.positionOf(index);
    }
}

std::pair<qint64, qint64> HistoryModel::wordAt(qint64 pos) const
{
    pos = validPosition(pos);
    const qint64 line = m_store.lineOf(pos);
    const qint64 lineStart = m_store.lineStart(line), lineEnd = m_store.lineEnd(line);
    if (lineStart == lineEnd)
        return {pos, pos};
    for (qint64 span = kWindowBytes;; span *= 2) {
        const Window w =
            window(std::max(lineStart, validPosition(pos - span)), validPosition(std::min(lineEnd, pos + span)));
        const QString &text = w.text;
        const int index = std::min(w.indexOf(std::min(pos, lineEnd)), int(text.size()) - 1);
        const int cls = charClass(text[index]);
        int from = index, to = index + 1;
        while (from > 0 && charClass(text[from - 1]) == cls)
            --from;
        while (to < text.size() && charClass(text[to]) == cls)
            ++to;
        if ((from > 0 || w.start <= lineStart) && (to < text.size() || w.end >= lineEnd))
            return {w.positionOf(from), w.positionOf(to)};
    }
}

// --------------------------------------------------------------- editing

void HistoryModel::applyEdit(qint64 start, qint64 end, std::string_view first, std::string_view second, Edit edit)
{
    start = validPosition(start);
    end = std::max(start, validPosition(end));
    const qint64 inserted = qint64(first.size() + second.size());
    if (start == end && inserted == 0)
        return;
    Change change;
    change.start = start;
    change.insertedBytes = inserted;
    change.firstLine = m_store.lineOf(start);
    const qint64 linesBefore = m_store.lineCount();
    // Valid ends never split a break, so the lines after the one holding
    // the range's end keep their bytes (new breaks fall inside the range's
    // lines).
    change.lastLineBefore = m_store.lineOf(end);
    change.removed = m_store.snapshot(start, end - start);
    if (start == 0 && end == m_store.size())
        m_store.clear();
    else
        m_store.remove(start, end - start);
    m_store.insert(start, first);
    m_store.insert(start + qint64(first.size()), second);
    change.lineDelta = m_store.lineCount() - linesBefore;

    const auto shift = [&](qint64 pos) {
        return pos <= start ? pos : pos >= end ? pos - (end - start) + inserted : start + inserted;
    };
    // The bytes around an edit may have joined into a break or a character
    // that a kept position now falls into.
    m_caret = validPosition(shift(m_caret));
    m_anchor = validPosition(shift(m_anchor));
    forgetCharacters(change.firstLine);
    if (edit == Edit::Appended || edit == Edit::Replaced || edit == Edit::Undone)
        m_undo = UndoStep();
    else
        keepUndo(edit, start, inserted, change.removed);
    if (m_observer)
        m_observer(change);
}

void HistoryModel::replace(qint64 start, qint64 end, std::string_view bytes, Edit edit)
{
    applyEdit(start, end, bytes, {}, edit);
}

void HistoryModel::keepUndo(Edit edit, qint64 start, qint64 insertedBytes, LogStore::Snapshot removed)
{
    // Typing on where the last typed run ended makes that run longer.
    if (edit == Edit::Typed && m_undo.valid && m_undo.edit == Edit::Typed && removed.size() == 0
        && start == m_undo.start + m_undo.insertedBytes) {
        m_undo.insertedBytes += insertedBytes;
        return;
    }
    m_undo = UndoStep{true, edit, start, insertedBytes, std::move(removed)};
}

void HistoryModel::undo()
{
    if (!m_undo.valid)
        return;
    const UndoStep step = std::move(m_undo);
    m_undo = UndoStep();
    const std::string restored = step.removed.bytes();
    replace(step.start, step.start + step.insertedBytes, restored, Edit::Undone);
    setCaret(step.start + qint64(restored.size()), false);
}

void HistoryModel::replaceSelection(std::string_view bytes, Edit edit)
{
    const qint64 start = selectionStart();
    replace(start, selectionEnd(), bytes, edit);
    setCaret(start + qint64(bytes.size()), false);
}

void HistoryModel::typeText(QStringView text)
{
    replaceSelection(LogText::fromTyped(text), Edit::Typed);
}

void HistoryModel::deleteBackOrForth(Move move)
{
    if (hasSelection()) {
        replaceSelection({}, Edit::Deleted);
        return;
    }
    const qint64 to = moved(move);
    const qint64 start = std::min(m_caret, to);
    replace(start, std::max(m_caret, to), {}, Edit::Deleted);
    setCaret(start, false);
}

void HistoryModel::append(std::string_view bytes, bool newLine)
{
    // Only emptiness decides the separator, never what the log ends with.
    const bool separate = newLine && !m_store.isEmpty();
    applyEdit(size(), size(), separate ? std::string_view("\r\n") : std::string_view(), bytes, Edit::Appended);
}

void HistoryModel::setText(std::string_view bytes)
{
    applyEdit(0, size(), bytes, {}, Edit::Replaced);
    m_undo = UndoStep();
    setSelection(0, 0);
}

// ---------------------------------------------------------- display text

QString HistoryModel::lineText(qint64 line) const
{
    return LogText::toDisplay(m_store.lineBytes(line));
}

QString HistoryModel::textBetween(qint64 start, qint64 end) const
{
    return LogText::toDisplay(m_store.bytes(start, end - start));
}

void HistoryModel::forgetCharacters(qint64 fromLine) const
{
    const std::size_t keptGroups = std::size_t(fromLine / kLinesPerGroup + 1);
    if (m_groupCharacters.size() > keptGroups)
        m_groupCharacters.resize(keptGroups);
}

qint64 HistoryModel::charactersBeforeLine(qint64 line) const
{
    // Ranges that start and end at line starts map to display text on their
    // own: no character of the mapping spans a line break.
    const auto charactersBetween = [this](qint64 fromLine, qint64 toLine) {
        const qint64 from = m_store.lineStart(fromLine);
        return qint64(LogText::toDisplay(m_store.bytes(from, m_store.lineStart(toLine) - from)).size());
    };
    const qint64 group = line / kLinesPerGroup;
    if (m_groupCharacters.empty())
        m_groupCharacters.push_back(0);
    while (qint64(m_groupCharacters.size()) <= group) {
        const qint64 next = qint64(m_groupCharacters.size());
        m_groupCharacters.push_back(m_groupCharacters.back()
                                    + charactersBetween((next - 1) * kLinesPerGroup, next * kLinesPerGroup));
    }
    return m_groupCharacters[std::size_t(group)] + charactersBetween(group * kLinesPerGroup, line);
}

qint64 HistoryModel::characterOfPosition(qint64 pos) const
{
    pos = validPosition(pos);
    const qint64 line = m_store.lineOf(pos);
    // The line's bytes before a valid position map to its characters before
    // it on their own.
    const qint64 start = m_store.lineStart(line);
    const qint64 end = std::min(pos, m_store.lineEnd(line));
    return charactersBeforeLine(line) + LogText::toDisplay(m_store.bytes(start, end - start)).size();
}

qint64 HistoryModel::characterCount() const
{
    const qint64 last = m_store.lineCount() - 1;
    return charactersBeforeLine(last) + lineText(last).size();
}

qint64 HistoryModel::positionOfCharacter(qint64 character) const
{
    if (character <= 0)
        return 0;
    // The group holding the character, then its line.
    const qint64 lastGroup = (m_store.lineCount() - 1) / kLinesPerGroup;
    charactersBeforeLine(0);
    while (m_groupCharacters.back() <= character && qint64(m_groupCharacters.size()) <= lastGroup)
        charactersBeforeLine(qint64(m_groupCharacters.size()) * kLinesPerGroup);
    const auto group = std::upper_bound(m_groupCharacters.begin(), m_groupCharacters.end(), character) - 1;
    qint64 line = qint64(group - m_groupCharacters.begin()) * kLinesPerGroup;
    qint64 before = *group;
    for (;; ++line) {
        std::vector<int> offsets;
        const qint64 length = LogText::toDisplay(m_store.lineBytes(line), &offsets).size();
        if (character <= before + length || line + 1 >= m_store.lineCount()) {
            const qint64 index = character - before;
            return index < length ? m_store.lineStart(line) + offsets[std::size_t(index)] : m_store.lineEnd(line);
        }
        before += length + 1; // the line and its break
    }
}
