// SPDX-License-Identifier: MIT
#pragma once

#include "cstring.h"

#include <QPlainTextEdit>

// The log window's history control. Its text is the log, and the only copy
// of it: one paragraph per line, CR LF between lines when read as bytes.
// The user may type into it; what is typed becomes part of the log.
class CHistoryEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit CHistoryEdit(QWidget *parent = nullptr);

    // Adds the line as the new last line (after CR LF unless the log is
    // empty) and scrolls to the end.
    void AppendString(CString line);
    // Adds the text to the end of the last line and scrolls to the end.
    void AppendToLine(CString text);

    // The whole log as bytes, exactly as appended plus what the user typed.
    CString GetLogText() const;
    // Replaces the whole log.
    void SetLogText(const CString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void insertAtEnd(const QString &text);
    void scrollToEnd();

    bool m_scrollPending = false;
};
