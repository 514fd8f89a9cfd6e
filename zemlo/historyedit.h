// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"
#include "historylayout.h"
#include "historymodel.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include <string>

// The log window's history control. Its store is the log, and the only copy
// of it: the bytes exactly as appended plus what the user typed, CR LF
// between lines. Only the lines in view are laid out, so appending, drawing
// and saving cost the same however long the log grows.
//
// It edits like a plain multi-line edit control, with one level of undo:
// the user may type, paste and delete anywhere, and what is typed becomes
// part of the log as UTF-8 (a typed line break as CR LF). The text logic
// (caret, selection, moves, edits, undo) is HistoryModel's and the laid-out
// lines are HistoryLayout's; this class handles events and paints.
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
    // Replaces the whole log and gives the memory the old text held back to
    // the system; the caret goes to the start.
    void SetLogText(const CString &text);
    // The log itself, for saving it without a copy.
    const LogStore &Store() const { return m_model.store(); }
    // The text logic, for assistive technology.
    const HistoryModel &Model() const { return m_model; }

    qint64 lineCount() const { return m_model.lineCount(); }
    QByteArray logTextBytes() const;
    bool isReadOnly() const { return false; }
    // A line as shown: the display mapping of its bytes, without its break.
    QString lineText(qint64 line) const { return m_model.lineText(line); }
    // The line drawn at a point of the viewport (the last line below the text).
    qint64 lineAt(QPoint viewportPos) const;
    // The caret position nearest to a point of the viewport.
    qint64 positionAt(QPoint viewportPos) const;
    // The caret's rectangle in viewport coordinates, and where it would be
    // at `pos`.
    QRect caretRect() const { return caretRectAt(m_model.caret()); }
    QRect caretRectAt(qint64 pos) const;

    qint64 caretPosition() const { return m_model.caret(); }
    qint64 anchorPosition() const { return m_model.anchor(); }
    bool hasSelection() const { return m_model.hasSelection(); }
    qint64 selectionStart() const { return m_model.selectionStart(); }
    qint64 selectionEnd() const { return m_model.selectionEnd(); }
    // Selects from `anchor` to `caret` (snapped to characters) and shows the
    // caret.
    void setSelection(qint64 anchor, qint64 caret);
    // The selection as shown ('\n' between lines).
    QString selectedText() const;

    // Replaces a range of the log with bytes, as an edit by the user.
    void replaceRange(qint64 start, qint64 end, const std::string &bytes);
    // Laid-out pieces of lines kept for drawing; bounded, painted or not.
    std::size_t cachedLayouts() const { return m_layout.cachedPieces(); }

public slots:
    void selectAll();
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    void undo();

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
    void changed(const HistoryModel::Change &change);
    void insertTyped(const QString &text);
    void insertBytes(const std::string &bytes);
    int lineHeight() const;
    int pageLines() const;
    qint64 firstVisibleLine() const;
    qint64 verticalMove(qint64 lines);
    void doAction(int action, bool select);
    void scheduleScrollToEnd();
    void scheduleRangeUpdate();
    void updateScrollBars();
    void ensureCaretVisible();
    void setCaret(qint64 pos, bool select);
    void caretMoved();
    void selectionChanged();
    void restartBlink();
    void autoScroll();

    HistoryModel m_model;
    mutable HistoryLayout m_layout{m_model};
    int m_desiredX = -1; // kept by Up/Down and PageUp/PageDown
    QString m_preedit;   // input method text being composed
    bool m_caretOn = false;
    bool m_scrollPending = false;
    bool m_rangePending = false;
    bool m_selecting = false; // a mouse drag is selecting
    QPoint m_dragPos;
    QBasicTimer m_blinkTimer;
    QBasicTimer m_dragTimer;
    QBasicTimer m_tripleClick; // runs while a third click would select the line
    QPoint m_doubleClickPos;
};
