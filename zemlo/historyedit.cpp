// SPDX-License-Identifier: MIT
#include "historyedit.h"

#include "logtext.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

CHistoryEdit::CHistoryEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log grows for days; an undo record for every appended line would
    // grow with it.
    setUndoRedoEnabled(false);
    // In a dialog, Tab moves on to the next control.
    setTabChangesFocus(true);
}

void CHistoryEdit::AppendString(CString line)
{
    QString text = LogText::toDisplay(line);
    if (!document()->isEmpty())
        text.prepend(QLatin1Char('\n'));
    insertAtEnd(text);
}

void CHistoryEdit::AppendToLine(CString text)
{
    insertAtEnd(LogText::toDisplay(text));
}

void CHistoryEdit::insertAtEnd(const QString &text)
{
    if (!text.isEmpty()) {
        // Inserting at the end costs the same however long the log is; a
        // cursor of our own leaves the user's caret and selection alone.
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    scrollToEnd();
}

void CHistoryEdit::scrollToEnd()
{
    // Lines often come in bursts. Moving the scroll bar copies the viewport
    // each time, so the move is made once, before the next paint: the last
    // line is in view whenever the log is drawn.
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_scrollPending = false;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }, Qt::QueuedConnection);
}

CString CHistoryEdit::GetLogText() const
{
    // The raw text keeps every character as stored, with U+2029 between
    // paragraphs; toPlainText() would change some characters.
    return LogText::fromDisplay(document()->toRawText());
}

void CHistoryEdit::SetLogText(const CString &text)
{
    setPlainText(LogText::toDisplay(text));
}

void CHistoryEdit::keyPressEvent(QKeyEvent *event)
{
    // As in a dialog's multi-line edit field, Enter belongs to the dialog
    // (which hides the log window); Ctrl+Enter starts a new line.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    if (enter) {
        QTextCursor cursor = textCursor();
        cursor.insertBlock();
        setTextCursor(cursor);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}
