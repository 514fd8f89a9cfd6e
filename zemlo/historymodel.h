// SPDX-License-Identifier: MIT
#pragma once

#include "logstore.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The history control's text logic, with no widget: the log (its LogStore),
// the caret and the selection, moves by character, word and line, edits
// with one level of undo, and the display-character offsets that assistive
// technology counts in. Positions are byte offsets into the log.
//
// Every change of the text goes through applyEdit(), and every position the
// model keeps goes through validPosition(): a position is never between the
// CR and the LF of a line break, and always where a character of the display
// mapping (logtext.h) starts, even after an edit has joined bytes around it
// into a new break or a new character.
//
// Lines are looked at through windows of a few hundred bytes around a
// position, so that moving and editing cost the same in a line of any length.
// Only the display-character offsets still convert whole lines; they are
// used only while assistive technology is active.
class HistoryModel
{
public:
    // What an edit changed, for views that keep something per line.
    struct Change
    {
        qint64 start = 0; // where the bytes changed
        qint64 insertedBytes = 0;
        LogStore::Snapshot removed; // the bytes that went
        qint64 firstLine = 0;       // first line whose bytes may have changed
        qint64 lastLineBefore = 0;  // last such line, as numbered before
        qint64 lineDelta = 0;       // lines after it moved by this many
    };
    // Where an edit came from: what undo keeps of it.
    enum class Edit {
        Typed,   // typed text; a run of it is undone at once
        Deleted, // a deletion or a cut
        Pasted,
        Appended, // the program's appends: forget the undo step
        Replaced, // the whole text replaced: forgets it too
        Undone,   // the undo itself: there is no redo
    };
    enum class Move { PrevChar, NextChar, PrevWord, NextWord, LineStart, LineEnd, Start, End };

    HistoryModel();
    ~HistoryModel();
    HistoryModel(const HistoryModel &) = delete;
    HistoryModel &operator=(const HistoryModel &) = delete;

    const LogStore &store() const { return m_store; }
    qint64 size() const { return m_store.size(); }
    qint64 lineCount() const { return m_store.lineCount(); }

    // Called after every change of the text, before the positions are
    // reported as moved.
    void setChangeObserver(std::function<void(const Change &)> observer) { m_observer = std::move(observer); }

    // The position nearest to `pos` that a caret may take: clamped to the
    // log, moved off the LF of a line break to its CR (the end of the line
    // before) and out of a multi-byte character to its end.
    qint64 validPosition(qint64 pos) const;

    qint64 caret() const { return m_caret; }
    qint64 anchor() const { return m_anchor; }
    bool hasSelection() const { return m_caret != m_anchor; }
    qint64 selectionStart() const { return std::min(m_caret, m_anchor); }
    qint64 selectionEnd() const { return std::max(m_caret, m_anchor); }
    void setSelection(qint64 anchor, qint64 caret);
    // Moves the caret; the anchor stays with `select`, else it follows.
    void setCaret(qint64 pos, bool select);
    void selectAll() { setSelection(0, size()); }

    // Where a move from the caret ends.
    qint64 moved(Move move) const;
    // The next word start (forward) or the word start before `pos`; across
    // a line break at the line's ends.
    qint64 wordBoundary(qint64 pos, bool forward) const;
    // The run of word characters, spaces or other characters at `pos` (the
    // last one of its line at the line's end); empty on an empty line.
    std::pair<qint64, qint64> wordAt(qint64 pos) const;

    // Replaces [start, end) with `bytes`. Positions after the range move
    // with the text, those inside it go to its end. Every edit below comes
    // here (or to applyEdit with the bytes in two parts).
    void replace(qint64 start, qint64 end, std::string_view bytes, Edit edit);
    // Replaces the selection (or inserts at the caret); the caret goes after
    // the new bytes.
    void replaceSelection(std::string_view bytes, Edit edit);
    void typeText(QStringView text);
    // Deletes the selection, or with none from the caret to where `move`
    // (PrevChar, NextChar, PrevWord, NextWord) would take it.
    void deleteBackOrForth(Move move);
    // The program's appends: a new line after CR LF (unless the log is
    // empty), or more of the last line.
    void append(std::string_view bytes, bool newLine);
    // Replaces the whole text; the caret goes to the start.
    void setText(std::string_view bytes);

    // One level of undo: the last typed run, deletion or paste.
    bool canUndo() const { return m_undo.valid; }
    void undo();

    // Display text of bytes [start, end) of one line, both on characters,
    // with each character's byte offset from `start`.
    struct Window
    {
        qint64 start = 0;
        qint64 end = 0;
        QString text;
        std::vector<int> offsets;
        // The character at a position, and the position of a character
        // (`end` past the last one).
        int indexOf(qint64 pos) const;
        qint64 positionOf(int index) const;
    };
    Window window(qint64 start, qint64 end) const;
    // The caret's line as a window of at most `reach` bytes on either side
    // of the caret.
    Window aroundCaret(qint64 reach) const;

    // A line as shown: the display mapping of its bytes, without its break.
    QString lineText(qint64 line) const;
    // The display text of a byte range (lines joined by '\n').
    QString textBetween(qint64 start, qint64 end) const;

    // Offsets in the display text (characters from the start of the log,
    // '\n' between lines), for assistive technology.
    qint64 positionOfCharacter(qint64 character) const;
    qint64 characterOfPosition(qint64 pos) const;
    qint64 characterCount() const;

private:
    struct UndoStep
    {
        bool valid = false;
        Edit edit = Edit::Typed;
        qint64 start = 0;
        qint64 insertedBytes = 0;
        LogStore::Snapshot removed;
    };
    void applyEdit(qint64 start, qint64 end, std::string_view first, std::string_view second, Edit edit);
    qint64 graphemeStep(qint64 pos, bool forward) const;
    qint64 charactersBeforeLine(qint64 line) const;
    void forgetCharacters(qint64 fromLine) const;
    void keepUndo(Edit edit, qint64 start, qint64 insertedBytes, LogStore::Snapshot removed);

    LogStore m_store;
    qint64 m_caret = 0;
    qint64 m_anchor = 0;
    UndoStep m_undo;
    std::function<void(const Change &)> m_observer;
    // Display characters before every kLinesPerGroup-th line, filled on
    // demand and cut back from an edited line on.
    mutable std::vector<qint64> m_groupCharacters;
};
