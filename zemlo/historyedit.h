// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"
#include "logstore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QHash>
#include <QTextLayout>

#include <memory>
#include <vector>

// The log window's history control. Its store is the log, and the only copy
// of it: the bytes exactly as appended plus what the user typed, CR LF
// between lines. Only the lines in view are laid out, so appending, drawing
// and saving cost the same however long the log grows.
//
// It edits like a plain multi-line edit control: the user may type, paste
// and delete anywhere, and what is typed becomes part of the log as UTF-8
// (a typed line break as CR LF). Positions (caret, selection) are byte
// offsets into the log; they always lie on a character of the display
// mapping, never between the CR and the LF of a break.
//
// Black-box readers (tests of programs using the library) find the text as
// the property "logText" (the bytes) and the line count as "lineCount".
class CHistoryEdit : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(QByteArray logText READ logTextBytes)
    Q_PROPERTY(qint64 lineCount READ lineCount)
    Q_PROPERTY(bool readOnly READ isReadOnly)

public:
    explicit CHistoryEdit(QWidget *parent = nullptr);
    ~CHistoryEdit() override;

    // Adds the line as the new last line (after CR LF unless the log is
    // empty) and scrolls to the end.
    void AppendString(CString line);
    // Adds the text to the end of the last line and scrolls to the end.
    void AppendToLine(CString text);

    // The whole log as bytes, exactly as appended plus what the user typed.
    CString GetLogText() const;
    // Replaces the whole log; the caret goes to the start.
    void SetLogText(const CString &text);
    // The log itself, for saving it without a copy.
    const LogStore &Store() const { return m_store; }

    qint64 lineCount() const { return m_store.lineCount(); }
    QByteArray logTextBytes() const;
    bool isReadOnly() const { return false; }
    // A line as shown: the display mapping of its bytes, without its break.
    QString lineText(qint64 line) const;
    // The line drawn at a point of the viewport (the last line below the text).
    qint64 lineAt(QPoint viewportPos) const;
    // The caret position nearest to a point of the viewport.
    qint64 positionAt(QPoint viewportPos) const;
    // The caret's rectangle in viewport coordinates, and where it would be
    // at `pos`.
    QRect caretRect() const { return caretRectAt(m_caret); }
    QRect caretRectAt(qint64 pos) const;

    qint64 caretPosition() const { return m_caret; }
    qint64 anchorPosition() const { return m_anchor; }
    bool hasSelection() const { return m_caret != m_anchor; }
    qint64 selectionStart() const { return std::min(m_caret, m_anchor); }
    qint64 selectionEnd() const { return std::max(m_caret, m_anchor); }
    // Selects from `anchor` to `caret` (snapped to characters) and shows the
    // caret.
    void setSelection(qint64 anchor, qint64 caret);
    // The selection as shown ('\n' between lines).
    QString selectedText() const;
    // The display text of a byte range (lines joined by '\n').
    QString textBetween(qint64 start, qint64 end) const;
    // Offsets in the display text (characters from the start of the log,
    // '\n' between lines), for assistive technology: the position where a
    // character starts, the character at a position, and the count.
    qint64 positionOfCharacter(qint64 character) const;
    qint64 characterOfPosition(qint64 pos) const;
    qint64 characterCount() const;

    // Replaces the selection (or inserts at the caret) with typed text.
    void insertTyped(const QString &text);
    // Replaces a range of the log with bytes, as an edit by the user.
    void replaceRange(qint64 start, qint64 end, const std::string &bytes);

public slots:
    void selectAll();
    void copy();
    void cut();
    void paste();
    void deleteSelection();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A laid-out line with the byte offset of each of its characters.
    struct LineView
    {
        QString text;
        std::vector<int> byteOffsets;
        QTextLayout layout;
    };
    enum class Move { PrevChar, NextChar, PrevWord, NextWord, Up, Down, PageUp, PageDown,
                      LineStart, LineEnd, Start, End };

    LineView &lineView(qint64 line) const;
    void forgetLines(qint64 fromLine) const;
    void forgetCharacters(qint64 fromLine) const;
    static int charIndexOf(const std::vector<int> &byteOffsets, qint64 offsetInLine);
    static int charIndexOf(const LineView &view, qint64 offsetInLine)
    {
        return charIndexOf(view.byteOffsets, offsetInLine);
    }
    qint64 charactersBeforeLine(qint64 line) const;
    void notifyEdit(qint64 start, const QString &removed, qint64 insertedBytes);
    qint64 positionInLine(qint64 line, int charIndex) const;
    int lineHeight() const;
    int pageLines() const;
    qint64 firstVisibleLine() const;

    void appendBytes(std::string_view bytes, bool newLine);
    void scheduleScrollToEnd();
    void updateScrollBars();
    void ensureCaretVisible();
    void moveCaret(Move move, bool select);
    qint64 movedPosition(Move move);
    qint64 wordBoundary(qint64 pos, bool forward) const;
    void selectWordAt(qint64 pos);
    void setCaret(qint64 pos, bool select);
    void selectionChanged();
    void restartBlink();
    void autoScroll();
    bool isEditKey(QKeyEvent *event) const;
    bool handleStandardKey(QKeyEvent *event);

    LogStore m_store;
    qint64 m_caret = 0;
    qint64 m_anchor = 0;
    int m_desiredX = -1;        // kept by Up/Down and PageUp/PageDown
    QString m_preedit;          // input method text being composed
    bool m_caretOn = false;
    bool m_scrollPending = false;
    bool m_selecting = false;   // a mouse drag is selecting
    QPoint m_dragPos;
    QBasicTimer m_blinkTimer;
    QBasicTimer m_dragTimer;
    QBasicTimer m_tripleClick;  // runs while a third click would select the line
    QPoint m_doubleClickPos;
    mutable int m_widest = 0;   // widest line laid out so far, in pixels
    mutable bool m_rangePending = false;
    mutable QHash<qint64, std::shared_ptr<LineView>> m_lines;
    // Display characters before every kLinesPerGroup-th line, filled on
    // demand for assistive technology and cut back from an edited line on.
    mutable std::vector<qint64> m_groupCharacters;
};
